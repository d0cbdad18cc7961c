#include "driver/PcscDriverBundle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace rf {
namespace fs = std::filesystem;
namespace {

// The text with every XML comment ("<!-- ... -->", an unterminated one to the
// end) turned into blanks: searches in it find no key or value that is only
// commented out, at the positions of the text itself.
std::string Masked(const std::string& plist) {
  std::string masked = plist;
  for (size_t open = masked.find("<!--"); open != std::string::npos; open = masked.find("<!--", open)) {
    const size_t close = masked.find("-->", open + 4);
    const size_t end = close == std::string::npos ? masked.size() : close + 3;
    for (size_t i = open; i < end; ++i)
      if (masked[i] != '\n') masked[i] = ' ';
    open = end;
  }
  return masked;
}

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
  const std::string masked = Masked(plist);
  size_t begin = 0, end = 0;
  if (!ValueSpan(masked, begin, end)) return std::nullopt;
  return HexNumber(Trim(masked.substr(begin, end - begin)));
}

std::string DriverOptionsText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

std::string WithDriverOptions(const std::string& plist, uint32_t value) {
  const std::string masked = Masked(plist);
  size_t begin = 0, end = 0;
  if (ValueSpan(masked, begin, end)) return plist.substr(0, begin) + DriverOptionsText(value) + plist.substr(end);
  if (AfterKey(masked, kDriverOptionsKey) != std::string::npos) return "";  // a key without a text value
  // The top-level dictionary ends with the last </dict>.
  const size_t close = masked.rfind("</dict>");
  if (close == std::string::npos) return "";
  const std::string entry = std::string("\t<key>") + kDriverOptionsKey + "</key>\n\t<string>" +
                            DriverOptionsText(value) + "</string>\n";
  return plist.substr(0, close) + entry + plist.substr(close);
}

bool PlistListsDevice(const std::string& plist, uint16_t vendorId, uint16_t productId) {
  const std::string masked = Masked(plist);
  const std::vector<std::string> vendors = ArrayOf(masked, "ifdVendorID");
  const std::vector<std::string> products = ArrayOf(masked, "ifdProductID");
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
  change.Changed = plistPath;
  change.Backup = plistPath + kPlistBackupSuffix;
  std::error_code ec;
  if (!fs::exists(plistPath, ec)) {
    change.Kind = TEscapeChange::TKind::Missing;
    return change;
  }
  // Root writes here: only in a bundle nobody else can change.
  const fs::path contents = fs::path(plistPath).parent_path();
  for (const fs::path& folder : {contents.parent_path(), contents}) {
    if (!FolderIsRootOnly(folder.string())) {
      change.Error = folder.string() + " is not root's alone (owner or mode): nothing was changed";
      return change;
    }
  }
  // A link (Debian's points to the conffile /etc/libccid_Info.plist) stays a
  // link: its target is changed, in its own folder.
  if (fs::is_symlink(plistPath, ec)) {
    change.Changed = fs::canonical(plistPath, ec).string();
    if (ec) {
      change.Error = "cannot follow the link " + plistPath + ": " + ec.message();
      return change;
    }
  }
  std::string text;
  if (!ReadText(change.Changed, text)) {
    change.Error = "cannot read " + change.Changed;
    return change;
  }
  size_t begin = 0, end = 0;
  const bool hasKey = ValueSpan(Masked(text), begin, end);
  const std::optional<uint32_t> old = ReadDriverOptions(text);
  if (hasKey && !old) {
    change.Error = change.Changed + ": the value of " + kDriverOptionsKey + " is not a hexadecimal number";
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
    change.Error = change.Changed + ": no property list dictionary";
    return change;
  }

  // The backup is made new: whatever stands at its name is an earlier backup
  // and is never written through.
  if (!fs::exists(fs::symlink_status(change.Backup, ec))) {
    TNewFile backup;
    if (!backup.Create(change.Backup) || !backup.Write(text.data(), text.size()) || !backup.Close()) {
      RemoveFile(change.Backup);
      change.Error = "cannot write " + change.Backup;
      return change;
    }
    change.BackupMade = true;
  }

  std::string error;
  if (!ReplaceSystemFile(change.Changed, changed, error)) {
    change.Error = "cannot replace " + change.Changed + ": " + error;
    return change;
  }
  change.Kind = TEscapeChange::TKind::Changed;
  return change;
}

}  // namespace rf
