#include "ReaderTable.h"

#include <fstream>
#include <sstream>

namespace rig {
namespace {

// The <string> values of the <array> that follows <key>NAME</key>.
bool ArrayAfterKey(const std::string& text, const std::string& name, std::vector<std::string>* out) {
  size_t pos = text.find("<key>" + name + "</key>");
  if (pos == std::string::npos) return false;
  size_t open = text.find("<array>", pos);
  size_t close = text.find("</array>", pos);
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out->clear();
  size_t at = open;
  for (;;) {
    size_t s = text.find("<string>", at);
    if (s == std::string::npos || s > close) break;
    size_t e = text.find("</string>", s);
    if (e == std::string::npos || e > close) return false;
    out->push_back(text.substr(s + 8, e - s - 8));
    at = e;
  }
  return true;
}

bool ParseHex16(const std::string& text, uint16_t* value) {
  try {
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 16);
    if (used != text.size() || v > 0xFFFF) return false;
    *value = static_cast<uint16_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool ReaderTable::Load(const std::string& plistPath, ReaderTable* out, std::string* error) {
  std::ifstream in(plistPath);
  if (!in) {
    if (error) *error = "cannot read " + plistPath;
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::vector<std::string> vids, pids, names;
  if (!ArrayAfterKey(buf.str(), "ifdVendorID", &vids) || !ArrayAfterKey(buf.str(), "ifdProductID", &pids) ||
      !ArrayAfterKey(buf.str(), "ifdFriendlyName", &names) || vids.size() != pids.size() ||
      vids.size() != names.size()) {
    if (error) *error = plistPath + ": the reader lists are missing or of different lengths";
    return false;
  }
  ReaderTable table;
  for (size_t i = 0; i < vids.size(); ++i) {
    ReaderEntry e;
    if (!ParseHex16(vids[i], &e.vid) || !ParseHex16(pids[i], &e.pid)) {
      if (error) *error = plistPath + ": bad id " + vids[i] + ":" + pids[i];
      return false;
    }
    e.friendlyName = names[i];
    table.entries_.push_back(e);
  }
  *out = std::move(table);
  return true;
}

std::optional<ReaderEntry> ReaderTable::Find(uint16_t vid, uint16_t pid) const {
  for (const auto& e : entries_)
    if (e.vid == vid && e.pid == pid) return e;
  return std::nullopt;
}

std::string ReaderTable::NameStem(const std::string& friendlyName, const std::string& interfaceName,
                                  const std::string& serial) {
  std::string name = friendlyName;
  if (!interfaceName.empty()) {
    // pcscd shows only ASCII of the interface name.
    std::string shown = interfaceName;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) > 0x7F) c = '.';
    name += " [" + shown + "]";
  }
  // pcscd leaves the serial out when the interface name already holds it.
  if (!serial.empty() && (interfaceName.empty() || interfaceName.find(serial) == std::string::npos))
    name += " (" + serial + ")";
  // and cuts the name so that " NN 00" fits in its 128 bytes.
  constexpr size_t kMaxStem = 128 - sizeof(" 00 00");
  if (name.size() > kMaxStem) name.resize(kMaxStem);
  return name;
}

}  // namespace rig
