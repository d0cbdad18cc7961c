// Hand-made containers for the parser tests. They are built byte by byte
// here, independently of the container tools, so a fault shared by the tools
// and the parser cannot hide.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FW_Firmware.h"

namespace fwtest {

using rf::TBytes;

// Writes that fall outside the data are dropped, so layouts that push the
// trailer past the end can be built.
inline void Set(TBytes& data, size_t pos, uint8_t value) {
  if (pos < data.size()) data[pos] = value;
}

inline void PutText(TBytes& data, size_t pos, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) Set(data, pos + i, static_cast<uint8_t>(text[i]));
}

inline void PutLe16(TBytes& data, size_t pos, uint16_t value) {
  Set(data, pos, static_cast<uint8_t>(value & 0xFF));
  Set(data, pos + 1, static_cast<uint8_t>(value >> 8));
}

// Filler that holds no upper-case letters, so no magic appears by chance.
inline TBytes Filler(size_t size) {
  TBytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0x1F);
  return data;
}

// An update container laid out like the ones the program carries: E at
// size - 138, version 1.21, vendor F1A9, products bytes 10 3A 00 00, and two
// EEPROM records (20 and 31 bytes) followed by FF filler.
struct UpdateLayout {
  size_t size = 61568;
  size_t e = 61430;
  TBytes productBytes = {0x10, 0x3A, 0x00, 0x00};
  uint8_t minor = 0x21;
  uint8_t major = 0x01;
  uint16_t vendor = 0xF1A9;
};

inline TBytes UpdateContainer(const UpdateLayout& layout = {}) {
  TBytes data = Filler(layout.size);
  for (size_t i = rf::kEepromBlockOffset; i < layout.e; ++i) data[i] = 0xFF;
  // Two records: "RECONE" of 20 bytes and "RECTWO" of 31 bytes.
  PutText(data, rf::kEepromBlockOffset, "RECONE");
  PutLe16(data, rf::kEepromBlockOffset + 8, 20);
  PutText(data, rf::kEepromBlockOffset + 20, "RECTWO");
  PutLe16(data, rf::kEepromBlockOffset + 28, 31);
  PutText(data, layout.e, "EPROMVALID");
  for (size_t i = 0; i < 16; ++i) {
    Set(data, layout.e + 10 + i, static_cast<uint8_t>(0xC0 + i));
    Set(data, layout.e + 26 + i, static_cast<uint8_t>(0xD0 + i));
  }
  Set(data, layout.e + 42, layout.minor);
  Set(data, layout.e + 43, layout.major);
  PutLe16(data, layout.e + 58, layout.vendor);
  for (size_t i = 0; i < layout.productBytes.size(); ++i) Set(data, layout.e + 74 + i, layout.productBytes[i]);
  PutText(data, layout.size - 8, "SECVALID");
  return data;
}

// A DFU image with its parts at chosen positions and correct checksums.
struct DfuLayout {
  size_t tag = 0x0000;  // "DFU_0B"
  size_t c = 0x0010;    // "CSED"
  size_t s = 0x0030;    // "DESC"
  size_t v = 0x0040;    // vendor string descriptor
  size_t p = 0x0080;    // product string descriptor
  size_t d = 0xE102;    // "DFUVALID"
  size_t e = 0xEF00;    // "EPROMVALID"
  TBytes csed = {0xA9, 0xF1, 0x10, 0x3A, 0x21, 0x01, 0x00, 0x00};  // written at C + 13
  std::u16string vendorText = u"Vantor";
  std::u16string productText = u"Vantor 310 F";
};

inline void PutStringDescriptor(TBytes& data, size_t pos, const std::u16string& text) {
  Set(data, pos, static_cast<uint8_t>(2 + text.size() * 2));
  Set(data, pos + 1, 0x03);
  for (size_t i = 0; i < text.size(); ++i) PutLe16(data, pos + 2 + i * 2, text[i]);
}

// Recomputes both checksums of a DFU image whose D and E are given (a
// checksum that would stand before the first byte is left out).
inline void SealDfu(TBytes& data, size_t d, size_t e) {
  if (d >= 2) PutLe16(data, d - 2, rf::ContainerCrc(data, 0, static_cast<int>(d) - 3));
  if (e >= 2) PutLe16(data, e - 2, rf::ContainerCrc(data, static_cast<int>(d) + 8, static_cast<int>(e) - 3));
}

inline TBytes DfuImage(const DfuLayout& layout = {}) {
  TBytes data = Filler(rf::kDfuImageSize);
  PutText(data, layout.tag, "DFU_0B");
  PutText(data, layout.c, "CSED");
  for (size_t i = 0; i < layout.csed.size(); ++i) Set(data, layout.c + 13 + i, layout.csed[i]);
  PutText(data, layout.s, "DESC");
  PutLe16(data, layout.s + 7, static_cast<uint16_t>(layout.v));
  PutLe16(data, layout.s + 9, static_cast<uint16_t>(layout.p));
  PutStringDescriptor(data, layout.v, layout.vendorText);
  PutStringDescriptor(data, layout.p, layout.productText);
  PutText(data, layout.d, "DFUVALID");
  PutText(data, layout.e, "EPROMVALID");
  SealDfu(data, layout.d, layout.e);
  return data;
}

// Parses bytes as if loaded from a file.
inline bool ParseBytes(rf::TFirmware& firmware, const TBytes& data) {
  firmware.Data = data;
  firmware.Status = rf::kFwStatusOk;
  return firmware.Parse();
}

}  // namespace fwtest
