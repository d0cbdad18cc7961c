// Readers of the scripted PC/SC library (tests/pcsc/fake) as the maker's
// readers answer: on the maker's driver, on Microsoft's generic CCID driver
// (escapes refused until enabled), and devices in DFU mode.
#pragma once
#include <cstdint>
#include <string>

#include "FormFixture.h"
#include "fake/FakePcsc.h"
#include "pcsc/FW_SimplePCSCRaw.h"

namespace rf::test {

inline constexpr uint32_t kFakeEscape = 0x42000001;   // pcsc-lite's code for the CCID escape
inline constexpr uint32_t kFakeVersion = 0x42000801;  // control 2049

struct TFakeReader {
  std::string Name;
  uint16_t Vid = 0xF1A9;
  uint16_t Pid = 0x3A10;
  uint8_t FwMajor = 1;
  uint8_t FwMinor = 0;
  std::string Serial = "SN0001";
  int UpdateKind = 2;          // the reply to FF 70: 2 → 07 00, 1 → 07 01, 0 → refused
  bool GenericDriver = false;  // Microsoft's generic CCID driver: vendor version 0, no control 2049
  bool EscapesEnabled = true;  // generic driver only
  bool CardPresent = false;
};

inline fakepcsc::Bytes Le16(uint16_t value) {
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

// The escapes the reader's firmware answers.
inline void ScriptEscapes(fakepcsc::Reader& r, const TFakeReader& fake) {
  fakepcsc::Bytes ids = Le16(fake.Pid);
  const fakepcsc::Bytes vid = Le16(fake.Vid);
  ids.insert(ids.end(), vid.begin(), vid.end());
  r.Escape({0x12, 0x01}, {0, ids});
  const fakepcsc::Bytes config{0xFF, 0x70, static_cast<uint8_t>(fake.Vid >> 8), static_cast<uint8_t>(fake.Vid & 0xFF),
                               0x01, 0x03};
  if (fake.UpdateKind == 2) r.Escape(config, {0, {0x07, 0x00}});
  if (fake.UpdateKind == 1) r.Escape(config, {0, {0x07, 0x01}});
  fakepcsc::Bytes version{fake.FwMajor, fake.FwMinor, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(fake.Serial.size() * 2)};
  for (char c : fake.Serial) {
    version.push_back(static_cast<uint8_t>(c));
    version.push_back(0);
  }
  r.Escape({0x1E}, {0, version});
}

inline fakepcsc::Reader& AddFakeReader(const TFakeReader& fake) {
  fakepcsc::Reader& r = fakepcsc::Fake().Add(fake.Name);
  r.cardPresent = fake.CardPresent;
  r.TextAttribute(kScardAttrVendorName, "Corvanex");
  if (fake.GenericDriver) {
    r.DwordAttribute(kScardAttrVendorIfdVersion, 0);
    if (fake.EscapesEnabled) ScriptEscapes(r, fake);
    return r;
  }
  ScriptEscapes(r, fake);
  r.Control(kFakeVersion, {}, {0, {0, 0, 0, 0, 4, 2, fake.FwMajor, fake.FwMinor, 0, 0, 0, 0}});
  r.DwordAttribute(kScardAttrVendorIfdVersion, (uint32_t{fake.FwMajor} << 24) | (uint32_t{fake.FwMinor} << 16));
  if (!fake.Serial.empty()) r.TextAttribute(kScardAttrVendorIfdSerialNo, fake.Serial);
  return r;
}

// A device in DFU mode; its boot loader answers the version query unless told not to.
inline fakepcsc::Reader& AddFakeDfuDevice(const std::string& name, uint8_t major = 1, uint8_t minor = 3,
                                          bool answers = true) {
  fakepcsc::Reader& r = fakepcsc::Fake().Add(name);
  fakepcsc::Bytes reply(17, 0);
  reply[0] = 1;
  reply[1] = major;
  reply[2] = minor;
  reply.push_back(0x90);
  reply.push_back(0x00);
  if (answers) r.Apdu({0xE0, 0xFE, 0x00, 0x00, 0x00}, {0, reply});
  return r;
}

// The main window's logic over the scripted PC/SC library, for everything
// that can be decided without real readers.
class TFakeFormTest : public TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    fakepcsc::Reset();
  }
  std::unique_ptr<TPCSC> NewReaderList() override { return std::make_unique<TPCSC>(FAKE_PCSC_LIBRARY); }
};

}  // namespace rf::test
