// fwattach: appends a firmware container to an executable so the program
// finds it as its attached container (see FW_AttachMarker.h for the layout).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "firmware/FW_AttachMarker.h"
#include "firmware/FW_Firmware.h"
#include "fwlib/FwBuild.h"
#include "fwlib/FwCli.h"

namespace {

using namespace rf::fwtools;

const char kUsage[] =
    "usage: fwattach EXE CONTAINER [--kind 0|1] [--product NAME] [--mode N] [-o OUT]\n"
    "  --kind     0: container only; 1: with information record (default 1 when --product or --mode is given)\n"
    "  --product  product name shown by the program, at most 47 characters\n"
    "  --mode     interface mode for the CCID escape enabler, 0..255 (default 255)\n"
    "  -o         output file (default: EXE is replaced)\n";

// Exit status 2 marks a command-line problem, while Fail returns 1 for file or content problems.
// An empty problem, as for -h, prints only the usage text.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "fwattach: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "fwattach: %s\n", problem.c_str());
  return 1;
}

// At most three decimal digits are accepted, so strtoul cannot overflow and the range check alone
// decides. "255" passes, while "256" and "0255" fail, and signs or blanks fail the digit check.
bool ParseByte(const std::string& text, uint8_t* value) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  if (n > 255) return false;
  *value = static_cast<uint8_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exePath;
  std::string containerPath;
  std::string outPath;
  std::string productName;
  // A value of -1 means --kind was not given; the default is picked after all options are read.
  int kind = -1;
  bool haveProduct = false;
  bool haveMode = false;
  // This value is kept when --mode is absent. It is still passed to AttachContainer, which stores
  // it only for kind 1.
  uint8_t mode = rf::kAttachNoInterfaceMode;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each of these options takes the next argument as its value, even one that starts with '-'.
    if (arg == "--kind" || arg == "--product" || arg == "--mode" || arg == "-o") {
      if (i + 1 >= argc) return Usage("missing value for " + arg);
      const std::string value = argv[++i];
      if (arg == "--kind") {
        if (value != "0" && value != "1") return Usage("--kind must be 0 or 1");
        kind = value == "1" ? 1 : 0;
      } else if (arg == "--product") {
        productName = value;
        haveProduct = true;
      } else if (arg == "--mode") {
        if (!ParseByte(value, &mode)) return Usage("--mode must be 0 to 255");
        haveMode = true;
      } else {
        outPath = value;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(arg == "-h" || arg == "--help" ? "" : "unknown option: " + arg);
    } else if (exePath.empty()) {
      exePath = arg;
    } else if (containerPath.empty()) {
      containerPath = arg;
    } else {
      return Usage("too many arguments");
    }
  }
  if (exePath.empty() || containerPath.empty()) return Usage("EXE and CONTAINER are required");
  // The default kind is 1 as soon as --product or --mode appears, else 0. An explicit --kind 0
  // together with either option is rejected next.
  if (kind < 0) kind = (haveProduct || haveMode) ? 1 : 0;
  if (kind == 0 && (haveProduct || haveMode)) return Usage("--product and --mode need header kind 1");
  if (outPath.empty()) outPath = exePath;

  Bytes executable;
  Bytes container;
  std::string error;
  if (!ReadFileBytes(exePath, &executable, &error) || !ReadFileBytes(containerPath, &container, &error))
    return Fail(error);

  {
    // The check runs on an in-memory copy of the executable, so appending twice is refused before
    // anything is written.
    std::istringstream stream(std::string(executable.begin(), executable.end()));
    uint32_t length = 0;
    std::string name;
    uint8_t oldMode = 0;
    if (rf::FindAttachedFirmware(stream, &length, &name, &oldMode))
      return Fail(exePath + " already carries an attached container");
  }
  if (container.size() < rf::kMinContainerSize || container.size() > rf::kMaxContainerSize)
    return Fail(containerPath + " is not a container file (61440 to 61568 bytes)");
  {
    rf::TFirmware firmware;
    firmware.Data = container;
    // A container that does not parse as an update container only draws a warning and is still
    // attached.
    if (!firmware.Parse() || firmware.Kind != rf::kFwKindUpdate)
      std::fprintf(stderr, "fwattach: warning: %s is not a valid update container\n", containerPath.c_str());
  }

  std::error_code ec;
  // Permissions are read before writing because WriteFileBytes renames a newly created file over
  // the target, which would otherwise lose the original mode bits.
  const auto permissions = std::filesystem::status(exePath, ec).permissions();
  const bool havePermissions = !ec;
  Bytes out;
  if (!AttachContainer(executable, container, static_cast<uint8_t>(kind), productName, mode, &out, &error))
    return Fail(error);
  if (!WriteFileBytes(outPath, out, &error)) return Fail(error);
  // The error code is not checked, so failing to restore permissions does not fail the run.
  if (havePermissions) std::filesystem::permissions(outPath, permissions, ec);
  return 0;
}
