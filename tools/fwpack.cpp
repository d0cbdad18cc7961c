// fwpack: builds an update container (kind 2) or a DFU image (kind 1) from a
// plaintext flash image (or a generated one), the firmware key, the version,
// the vendor and product ids and the EEPROM records. See tools/README.md.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fwlib/FwBuild.h"
#include "fwlib/FwCli.h"

namespace {

using namespace rf::fwtools;

// Printed to stderr by Usage after any reported problem; nothing in this file checks arguments
// against the limits it describes.
const char kUsage[] =
    "usage: fwpack [--dfu] --key-file FILE --version M.mm --vendor VID --product PID[,PID...]\n"
    "              [--record TAG:VALUE:LENGTH | --record TAG:VALUE:=HEX]... [--image FILE]\n"
    "              [--size BYTES] [--vendor-text TEXT] [--product-text TEXT] -o OUT\n"
    "  --dfu           build a DFU image (61440 bytes, one product id) instead of an update container\n"
    "  --key-file      file holding the 16-byte AES key as 32 hex digits ('#' starts a comment line)\n"
    "  --version       firmware version, major decimal and minor as two hex digits (1.21)\n"
    "  --vendor        USB vendor id, hex\n"
    "  --product       USB product id(s), hex; repeatable\n"
    "  --record        EEPROM record: tag (up to 6 characters), header value, whole length or =body hex\n"
    "  --image         plaintext flash image of 57344 bytes; its first 8 bytes become the image header\n"
    "  --size          update container size, 61441..61568 (default 61568)\n"
    "  --vendor-text   DFU image vendor string (default \"Vantor\")\n"
    "  --product-text  DFU image product string (default: the product name of the id)\n";

// Exit status 2 marks a malformed command line. An empty problem prints only the usage text, which
// is how -h and --help end.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "fwpack: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Exit status 1 marks a failed file or build step rather than bad syntax, including an unreadable
// key file found while the arguments are still being read.
int Fail(const std::string& problem) {
  std::fprintf(stderr, "fwpack: %s\n", problem.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  TPackOptions options;
  bool dfu = false;
  bool haveKey = false;
  bool haveVersion = false;
  bool haveVendor = false;
  std::string imagePath;
  std::string outPath;
  std::string error;

  // Options are taken in order, and later ones overwrite earlier ones, except --product and
  // --record, which accumulate. value() advances i to consume the next argument, and hasValue is
  // checked first so it never reads past argv.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto value = [&]() { return std::string(argv[++i]); };
    if (arg == "--dfu") {
      dfu = true;
    } else if (!hasValue) {
      // Any option other than --dfu with nothing after it lands here. This makes -h and --help
      // work only as the last argument; elsewhere they fall through to "unknown option".
      return Usage(arg == "-h" || arg == "--help" ? "" : "missing value or unknown option: " + arg);
    } else if (arg == "--key-file") {
      // The key is read at once, so a bad path fails before later options are looked at.
      if (!ReadKeyFile(value(), &options.Key, &error)) return Fail(error);
      haveKey = true;
    } else if (arg == "--version") {
      const std::string text = value();
      if (!ParseVersionText(text, &options.VersionMajor, &options.VersionMinor)) return Usage("bad version: " + text);
      haveVersion = true;
    } else if (arg == "--vendor") {
      const std::string text = value();
      if (!ParseHexId(text, &options.VendorId)) return Usage("bad vendor id: " + text);
      haveVendor = true;
    } else if (arg == "--product") {
      std::string list = value();
      size_t start = 0;
      // The loop runs while start <= size, so a trailing or doubled comma yields an empty piece
      // that still goes to ParseHexId. For example, "1a2b,3c4d" yields "1a2b" and then "3c4d".
      while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint16_t id = 0;
        if (!ParseHexId(one, &id)) return Usage("bad product id: " + one);
        options.ProductIds.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--record") {
      TRecordSpec record;
      if (!ParseRecordText(value(), &record, &error)) return Usage(error);
      options.Records.push_back(record);
    } else if (arg == "--image") {
      imagePath = value();
    } else if (arg == "--size") {
      const std::string text = value();
      char* end = nullptr;
      // Base 10 only. The *end test rejects trailing text such as "61568k", while the value itself
      // is passed on unchecked.
      const unsigned long size = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') return Usage("bad size: " + text);
      options.ContainerSize = size;
    } else if (arg == "--vendor-text") {
      options.VendorText = value();
    } else if (arg == "--product-text") {
      options.ProductText = value();
    } else if (arg == "-o") {
      outPath = value();
    } else {
      return Usage("unknown option: " + arg);
    }
  }
  // These are checked after the loop so that option order does not matter.
  if (!haveKey || !haveVersion || !haveVendor || options.ProductIds.empty() || outPath.empty())
    return Usage("--key-file, --version, --vendor, --product and -o are required");

  // PlainImage is filled only when --image was given, and is otherwise left as TPackOptions builds
  // it.
  if (!imagePath.empty() && !ReadFileBytes(imagePath, &options.PlainImage, &error)) return Fail(error);
  Bytes container;
  // Both builders fill container and error, and --dfu picks the DFU form.
  const bool built = dfu ? BuildDfuImage(options, &container, &error) : BuildUpdateContainer(options, &container, &error);
  if (!built) return Fail(error);
  // Nothing is written when parsing or building failed.
  if (!WriteFileBytes(outPath, container, &error)) return Fail(error);
  return 0;
}
