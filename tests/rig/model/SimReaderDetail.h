// Helpers shared by the reader's source files (not part of its interface).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "SimConfig.h"

namespace rig::detail {

// A reply that carries only a status word (the way the reader's firmware
// refuses an escape, and the way the boot loader answers most APDUs).
inline Bytes StatusBytes(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// Header bytes 0..5 of an EEPROM record as text; anything unprintable shows as '.'.
inline std::string RecordTag(const Bytes& record) {
  std::string tag;
  for (size_t i = 0; i < 6 && i < record.size(); ++i) {
    char c = static_cast<char>(record[i]);
    tag += (c >= 0x20 && c <= 0x7E) ? c : '.';
  }
  return tag;
}

inline nlohmann::json RecordJson(const Bytes& record) {
  return {
      {"tag", RecordTag(record)},
      {"value", record.size() >= 8 ? (record[6] << 8 | record[7]) : 0},
      {"length", static_cast<int>(record.size())},
      {"flags", record.size() >= 11 ? record[10] : 0},
      {"hex", HexText(record)},
  };
}

}  // namespace rig::detail
