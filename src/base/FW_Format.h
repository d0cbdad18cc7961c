// Number and version texts shared by the log, the list and the dialogs.
#pragma once
#include <cstdint>
#include <string>

namespace rf {

// value as `digits` upper-case hex digits (more when the value needs them).
inline std::string IntToHex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
  return s;
}

// Firmware version: major in decimal, ".", minor as two upper-case hex digits (1.21).
inline std::string FirmwareVersionText(unsigned major, unsigned minor) {
  return std::to_string(major) + "." + IntToHex(minor & 0xFF, 2);
}

// Driver and boot loader versions: two decimal numbers (1.7).
inline std::string DecimalVersionText(unsigned major, unsigned minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace rf
