#include "driver/PcscDriverBundle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace rf {
namespace fs = std::filesystem;
namespace {

// The position just after "<key>name</key>", npos when the key is not there.
size_t AfterKey(const std::string& plist, const std::string& name) {
  const std::string key = "<key>" + name + "</key>";
  const size_t at = plist.find(key);
  return at == std::string::npos ? at : at + key.size();
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The <string> values of the array that follows the key.
std::vector<std::string> ArrayOf(const std::string& plist, const std::string& name) {
  std::vector<std::string> values;
  size_t at = AfterKey(plist, name);
  if (at == std::string::npos) return values;
  const size_t open = plist.find("<array>", at);
  const size_t close = plist.find("</array>", at);
  if (open == std::string::npos || close == std::string::npos || close < open) return values;
  at = open;
  while (true) {
    const size_t begin = plist.find("<string>", at);
    if (begin == std::string::npos || begin > close) break;
    const size_t end = plist.find("</string>", begin);
    if (end == std::string::npos || end > close) break;
    values.push_back(Trim(plist.substr(begin + 8, end - begin - 8)));
    at = end;
  }
  return values;
}

std::optional<uint32_t> HexNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Where the value of ifdDriverOptions stands: [begin, end) inside <string>.
bool ValueSpan(const std::string& plist, size_t& begin, size_t& end) {
  const size_t at = AfterKey(plist, kDriverOptionsKey);
  if (at == std::string::npos) return false;
  const size_t open = plist.find("<string>", at);
  // Only blanks may stand between the key and its value.
  if (open == std::string::npos || !Trim(plist.substr(at, open - at)).empty()) return false;
  begin = open + 8;
  end = plist.find("</string>", begin);
  return end != std::string::npos;
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = buffer.str();
  return true;
}

}  // namespace

std::optional<uint32_t> ReadDriverOptions(const std::string& plist) {
  size_t begin = 0, end = 0;
  if (!ValueSpan(plist, begin, end)) return std::nullopt;
  return HexNumber(Trim(plist.substr(begin, end - begin)));
}

std::string DriverOptionsText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

std::string WithDriverOptions(const std::string& plist, uint32_t value) {
  size_t begin = 0, end = 0;
  if (ValueSpan(plist, begin, end)) return plist.substr(0, begin) + DriverOptionsText(value) + plist.substr(end);
  if (AfterKey(plist, kDriverOptionsKey) != std::string::npos) return "";  // a key without a text value
  // The top-level dictionary ends with the last </dict>.
  const size_t close = plist.rfind("</dict>");
  if (close == std::string::npos) return "";
  const std::string entry = std::string("\t<key>") + kDriverOptionsKey + "</key>\n\t<string>" +
                            DriverOptionsText(value) + "</string>\n";
  return plist.substr(0, close) + entry + plist.substr(close);
}

bool PlistListsDevice(const std::string& plist, uint16_t vendorId, uint16_t productId) {
  const std::vector<std::string> vendors = ArrayOf(plist, "ifdVendorID");
  const std::vector<std::string> products = ArrayOf(plist, "ifdProductID");
  for (size_t i = 0; i < vendors.size() && i < products.size(); ++i) {
    const std::optional<uint32_t> vendor = HexNumber(vendors[i]);
    const std::optional<uint32_t> product = HexNumber(products[i]);
    if (!vendor || !product || *vendor != vendorId) continue;
    if (productId == 0 || *product == productId) return true;
  }
  return false;
}

std::string DriverPlistFor(const std::string& driverFolder, uint16_t vendorId, uint16_t productId) {
  const fs::path folder(driverFolder);
  const std::string ccid = (folder / kCcidBundleName / "Contents" / "Info.plist").string();
  std::string text;
  if (ReadText(ccid, text) && PlistListsDevice(text, vendorId, productId)) return ccid;

  std::vector<std::string> bundles;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), last; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".bundle") == 0) bundles.push_back(name);
  }
  std::sort(bundles.begin(), bundles.end());
  for (const std::string& bundle : bundles) {
    const std::string plist = (folder / bundle / "Contents" / "Info.plist").string();
    if (ReadText(plist, text) && PlistListsDevice(text, vendorId, productId)) return plist;
  }
  return ccid;
}

TEscapeChange AllowEscapeInPlist(const std::string& plistPath) {
  TEscapeChange change;
  change.Plist = plistPath;
  change.Backup = plistPath + kPlistBackupSuffix;
  std::error_code ec;
  if (!fs::exists(plistPath, ec)) {
    change.Kind = TEscapeChange::TKind::Missing;
    return change;
  }
  std::string text;
  if (!ReadText(plistPath, text)) {
    change.Error = "cannot read " + plistPath;
    return change;
  }
  size_t begin = 0, end = 0;
  const bool hasKey = ValueSpan(text, begin, end);
  const std::optional<uint32_t> old = ReadDriverOptions(text);
  if (hasKey && !old) {
    change.Error = plistPath + ": the value of " + kDriverOptionsKey + " is not a hexadecimal number";
    return change;
  }
  change.OldValue = old.value_or(0);
  change.NewValue = change.OldValue | kDriverOptionEscape;
  if (change.NewValue == change.OldValue) {
    change.Kind = TEscapeChange::TKind::AlreadyAllowed;
    return change;
  }
  const std::string changed = WithDriverOptions(text, change.NewValue);
  if (changed.empty()) {
    change.Error = plistPath + ": no property list dictionary";
    return change;
  }

  if (!fs::exists(change.Backup, ec)) {
    if (!fs::copy_file(plistPath, change.Backup, fs::copy_options::none, ec)) {
      change.Error = "cannot write " + change.Backup + ": " + ec.message();
      return change;
    }
    change.BackupMade = true;
  }

  // A new file beside it takes the name in one step.
  const std::string next = plistPath + ".reflasher-new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << changed;
    out.close();
    if (!out) {
      fs::remove(next, ec);
      change.Error = "cannot write " + next;
      return change;
    }
  }
  const fs::perms mode = fs::status(plistPath, ec).permissions();
  if (!ec) fs::permissions(next, mode, ec);
  fs::rename(next, plistPath, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(next, ignored);
    change.Error = "cannot replace " + plistPath + ": " + ec.message();
    return change;
  }
  change.Kind = TEscapeChange::TKind::Changed;
  return change;
}

}  // namespace rf
