#include "UdevLine.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

namespace rig {
namespace {

bool Plain(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c == ':';
}

std::string Encode(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (Plain(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Decode(const std::string& v, std::string* out) {
  out->clear();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      *out += v[i];
      continue;
    }
    if (i + 2 >= v.size()) return false;
    int hi = HexValue(v[i + 1]), lo = HexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

bool IsSafeName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

bool UdevLine::IsInterfaceKey(const std::string& key) {
  return key == "bInterfaceNumber" || key == "interface" || key == "bInterfaceClass";
}

std::string UdevLine::Format() const {
  std::string out;
  if (!action.empty()) out = action + " ";
  out += sysname;
  for (const auto& [k, v] : attrs) out += " " + k + "=" + Encode(v);
  return out;
}

bool UdevLine::Parse(const std::string& text, UdevLine* out) {
  std::istringstream in(text);
  std::string word;
  std::vector<std::string> words;
  while (in >> word) words.push_back(word);
  if (words.empty()) return false;
  UdevLine line;
  size_t i = 0;
  if (words[0] == "add" || words[0] == "remove") line.action = words[i++];
  if (i >= words.size() || !IsSafeName(words[i])) return false;
  line.sysname = words[i++];
  for (; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string value;
    if (!Decode(words[i].substr(eq + 1), &value)) return false;
    line.attrs[words[i].substr(0, eq)] = value;
  }
  *out = std::move(line);
  return true;
}

}  // namespace rig
