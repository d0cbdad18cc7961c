#include "Container.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace rigtest {
namespace {

constexpr size_t kImageSize = 57344;
constexpr size_t kEepromStart = 57424;

}  // namespace

bool Container::Load(const std::string& path, Container* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 61441 || data.size() > 61568 || std::memcmp(data.data() + data.size() - 8, "SECVALID", 8) != 0) {
    *error = path + " is not an update container";
    return false;
  }
  const char magic[] = "EPROMVALID";
  size_t e = std::string::npos;
  for (size_t p = data.size() - 10 + 1; p-- > 0;)
    if (std::memcmp(data.data() + p, magic, 10) == 0) {
      e = p;
      break;
    }
  if (e == std::string::npos || e + 44 > data.size()) {
    *error = path + " has no EPROMVALID";
    return false;
  }
  Container c;
  c.image.assign(data.begin(), data.begin() + kImageSize);
  c.cmac1.assign(data.begin() + e + 10, data.begin() + e + 26);
  c.cmac2.assign(data.begin() + e + 26, data.begin() + e + 42);
  c.minor = data[e + 42];
  c.major = data[e + 43];
  // The EEPROM records: each one's length (header bytes 8-9, LE) leads to
  // the next; 0000 or FFFF, a record past the end, or < 11 bytes end the walk.
  for (size_t at = kEepromStart; at + 11 <= data.size();) {
    size_t length = data[at + 8] | data[at + 9] << 8;
    if (length == 0 || length == 0xFFFF || at + length > data.size()) break;
    c.records.emplace_back(data.begin() + at, data.begin() + at + length);
    at += length;
  }
  *out = std::move(c);
  return true;
}

}  // namespace rigtest
