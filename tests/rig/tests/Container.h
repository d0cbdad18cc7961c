// The pieces of an update container the rig tests send to a reader: the
// flash image, the two authentication blocks and the EEPROM records, cut out
// as the program cuts them (positions of the container format).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rigtest {

struct Container {
  std::vector<uint8_t> image;  // 57,344 bytes: 448 pages of 128
  std::vector<uint8_t> cmac1;  // 16 bytes
  std::vector<uint8_t> cmac2;  // 16 bytes
  uint8_t major = 0, minor = 0;
  std::vector<std::vector<uint8_t>> records;  // whole EEPROM records

  static bool Load(const std::string& path, Container* out, std::string* error);
};

}  // namespace rigtest
