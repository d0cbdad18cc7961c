// Reader personalities and control codes shared by the reader and reader list tests.
#pragma once
#include <string>

#include "fake/FakePcsc.h"
#include "pcsc/FW_SimplePCSCRaw.h"

namespace rf {

inline TBytes H(const std::string& hex) { return HexToBytes(hex); }

// Control codes as they reach pcsc-lite.
inline constexpr uint32_t kEscapeCode = 0x42000001;
inline constexpr uint32_t kVersionCode = 0x42000801;
inline constexpr uint32_t kDescriptorCode = 0x00221808;

inline const TBytes kDescriptorRequest = ConcatBytes(HexToBytes("00 00 01 00"), FilledBytes(14, 0));

// An 18-byte USB device descriptor with the given ids.
inline TBytes Descriptor(uint16_t vid, uint16_t pid) {
  TBytes d = H("12 01 00 02 00 00 00 40");
  d.push_back(vid & 0xFF);
  d.push_back(vid >> 8);
  d.push_back(pid & 0xFF);
  d.push_back(pid >> 8);
  return ConcatBytes(d, H("00 01 01 02 03 01"));
}

// A reader of the maker on its own driver that answers every query: product
// 3A10, firmware 1.21, driver 2.3, serial number SN0001, update kind 2.
inline fakepcsc::Reader& AddMakerReader(const std::string& name) {
  return fakepcsc::Fake()
      .Add(name)
      .Escape(H("12 01"), {0, H("10 3A A9 F1")})
      .Escape(H("FF 70 F1 A9 01 03"), {0, H("07 00")})
      .TextAttribute(kScardAttrVendorName, "Corvanex GmbH")
      .TextAttribute(kScardAttrDeviceFriendlyNameA, "Corvanex VELDA 310 F")
      .Control(kVersionCode, {}, {0, H("00 00 00 00 02 03 01 20 00 00 00 00")})
      .DwordAttribute(kScardAttrVendorIfdVersion, 0x01210000)
      .TextAttribute(kScardAttrVendorIfdSerialNo, "SN0001");
}

// The same reader behind Microsoft's generic CCID driver before escapes are
// enabled: escapes are refused and the vendor version reads 0.
inline fakepcsc::Reader& AddGenericDriverReader(const std::string& name) {
  return fakepcsc::Fake()
      .Add(name)
      .TextAttribute(kScardAttrDeviceFriendlyNameA, "Corvanex VELDA 310 F")
      .DwordAttribute(kScardAttrVendorIfdVersion, 0)
      .TextAttribute(kScardAttrVendorIfdSerialNo, "SN0002");
}

// What enabling escapes for the generic driver makes the reader answer.
inline void EnableEscapes(fakepcsc::Reader& r) {
  r.Escape(H("12 01"), {0, H("10 3A A9 F1")})
      .Escape(H("FF 70 F1 A9 01 03"), {0, H("07 00")})
      .Escape(H("1E"), {0, H("01 21 00 00 00 00 00 00 00 00")});
}

}  // namespace rf
