// What the reader answers through each driver: control code forms, the
// generic CCID driver's escape switch, attributes, the descriptor query, and
// the description's own checks.
#include <gtest/gtest.h>

#include <cstring>

#include "ReaderKit.h"

namespace rigtest {
namespace {

using rig::Mode;

std::string Text(const Bytes& value) {
  return value.empty() || value.back() != 0 ? "<no terminator>" : std::string(value.begin(), value.end() - 1);
}

uint32_t Dword(const Bytes& value) {
  return value.size() != 4 ? 0xFFFFFFFF : static_cast<uint32_t>(value[0] | value[1] << 8 | value[2] << 16 | value[3] << 24);
}

struct CodeCase {
  uint32_t code;
  bool escape;
};

class ControlCodeForms : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ControlCodeForms, WindowsAndNativeFormsAreAccepted) {
  auto r = MakeReader({{"firmware", "1.07"}, {"driverVersion", "4.2"}});
  Bytes out;
  if (GetParam().escape) {
    ASSERT_EQ(r->Control(GetParam().code, Hex("12 01"), 264, &out), IFD_SUCCESS);
    EXPECT_EQ(out, Hex("10 3B A9 F1 07 01"));
  } else {
    ASSERT_EQ(r->Control(GetParam().code, {}, 12, &out), IFD_SUCCESS);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), Hex("04 02 01 07"));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, ControlCodeForms,
                         ::testing::Values(CodeCase{0x003136B0, true}, CodeCase{0x42000001, true},
                                           CodeCase{0x42000DAC, true}, CodeCase{0x00312004, false},
                                           CodeCase{0x42000801, false}));

TEST(GenericCcidDriver, RefusesEscapesUntilEnabled) {
  auto r = MakeReader({{"driver", "msccid"}});
  Bytes out;
  for (const char* escape : {"12 01", "1E", "09"}) {
    EXPECT_EQ(r->Control(rig::kCtlEscapeWindows, Hex(escape), 264, &out), IFD_ERROR_NOT_SUPPORTED) << escape;
  }
  EXPECT_EQ(r->CurrentMode(), Mode::Normal) << "a refused detach does not reach the device";
  EXPECT_EQ(r->Control(rig::kCtlDriverVersionWindows, {}, 12, &out), IFD_ERROR_NOT_SUPPORTED);
  Bytes version;
  ASSERT_EQ(r->GetCapability(rig::kAttrVendorIfdVersion, &version), IFD_SUCCESS);
  EXPECT_EQ(Dword(version), 0u);

  r->SetEscapeEnabled(true);
  EXPECT_EQ(Escape(*r, Hex("12 01")).data, Hex("10 3B A9 F1 00 01"));
  EXPECT_EQ(r->Control(rig::kCtlDriverVersionWindows, {}, 12, &out), IFD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(r->State()["escapeEnabled"], true);
}

TEST(GenericCcidDriver, EscapeSwitchComesFromTheDescription) {
  auto r = MakeReader({{"driver", "msccid"}, {"escapeEnabled", true}});
  EXPECT_EQ(Escape(*r, Hex("FF 70 F1 A9 01 03")).data, Hex("07 00"));
}

TEST(DriverPersonality, IfdVersionPerDriver) {
  struct Case {
    const char* driver;
    uint32_t normal;
    uint32_t dfu;
  };
  // Firmware 1.21, release number 0x0121; boot loader 1.3.
  for (const Case& c : {Case{"vendor", 0x01210000, 0x01030000}, Case{"msccid", 0, 0},
                        Case{"linuxccid", 0x01210000, 0x01030000}}) {
    auto r = MakeReader({{"driver", c.driver}, {"firmware", "1.21"}});
    Bytes value;
    ASSERT_EQ(r->GetCapability(rig::kAttrVendorIfdVersion, &value), IFD_SUCCESS);
    EXPECT_EQ(Dword(value), c.normal) << c.driver;
    r->Arrived(Mode::Dfu);
    ASSERT_EQ(r->GetCapability(rig::kAttrVendorIfdVersion, &value), IFD_SUCCESS);
    EXPECT_EQ(Dword(value), c.dfu) << c.driver;
  }
  auto linux = MakeReader({{"driver", "linuxccid"}, {"bcdDevice", "0200"}});
  Bytes value;
  ASSERT_EQ(linux->GetCapability(rig::kAttrVendorIfdVersion, &value), IFD_SUCCESS);
  EXPECT_EQ(Dword(value), 0x02000000u) << "the Linux driver reports the release number";
  // The driver refuses the escape until its Info.plist allows it.
  EXPECT_EQ(Escape(*linux, Hex("12 01")).rv, IFD_COMMUNICATION_ERROR);
  linux->SetDriverOptions(rig::kDriverOptionEscape);
  EXPECT_EQ(Escape(*linux, Hex("12 01")).rv, IFD_SUCCESS);
  Bytes out;
  EXPECT_EQ(linux->Control(rig::kCtlDriverVersionNative, {}, 12, &out), IFD_ERROR_NOT_SUPPORTED);
}

TEST(Attributes, TextsCarryTheirTerminatorAndMissingOnesAreLeftToPcscd) {
  auto r = MakeReader({{"vendorName", "KLV Microsystems Inc."}, {"serial", ""}});
  Bytes value;
  ASSERT_EQ(r->GetCapability(rig::kAttrVendorName, &value), IFD_SUCCESS);
  EXPECT_EQ(Text(value), "KLV Microsystems Inc.");
  EXPECT_EQ(r->GetCapability(rig::kAttrVendorIfdSerialNo, &value), IFD_ERROR_TAG);
  EXPECT_EQ(r->GetCapability(rig::kAttrDeviceFriendlyNameA, &value), IFD_ERROR_TAG);
  EXPECT_EQ(r->GetCapability(0x00010101, &value), IFD_ERROR_TAG);

  auto named = MakeReader({{"friendlyName", "Corvanex VELDA 310 R"}, {"dfu", {{"friendlyName", "DLA7 DFU Adapter"}}}});
  ASSERT_EQ(named->GetCapability(rig::kAttrDeviceFriendlyNameA, &value), IFD_SUCCESS);
  EXPECT_EQ(Text(value), "Corvanex VELDA 310 R");
  ASSERT_EQ(named->GetCapability(rig::kAttrVendorIfdSerialNo, &value), IFD_SUCCESS);
  EXPECT_EQ(Text(value), "RF0042");
  named->Arrived(Mode::Dfu);
  ASSERT_EQ(named->GetCapability(rig::kAttrDeviceFriendlyNameA, &value), IFD_SUCCESS);
  EXPECT_EQ(Text(value), "DLA7 DFU Adapter");
}

TEST(DescriptorQuery, AnswersTheUsbDeviceDescriptorWhenThePersonalityDoes) {
  Bytes in(18, 0x00);
  in[2] = 0x01;
  auto r = MakeReader({{"pid", "3A20"}, {"firmware", "1.07"}});
  Bytes out;
  ASSERT_EQ(r->Control(rig::kCtlGetDescriptor, in, 18, &out), IFD_SUCCESS);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 14), Hex("A9 F1 20 3A 07 01"));
  EXPECT_EQ(r->Control(rig::kCtlGetDescriptor, Bytes(18, 0x00), 18, &out), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(r->Control(rig::kCtlGetDescriptor, in, 17, &out), IFD_ERROR_INSUFFICIENT_BUFFER);

  auto generic = MakeReader({{"driver", "msccid"}});
  EXPECT_EQ(generic->Control(rig::kCtlGetDescriptor, in, 18, &out), IFD_ERROR_NOT_SUPPORTED);
  auto told = MakeReader({{"driver", "msccid"}, {"answersDescriptor", true}});
  EXPECT_EQ(told->Control(rig::kCtlGetDescriptor, in, 18, &out), IFD_SUCCESS);
}

TEST(NormalMode, EscapeRepliesFollowTheDescription) {
  auto kind1 = MakeReader({{"updateKind", 1}});
  EXPECT_EQ(Escape(*kind1, Hex("FF 70 F1 A9 01 03")).data, Hex("07 01"));
  EXPECT_NE(Escape(*kind1, Hex("FF 70 A9 F1 01 03")).data[0], 0x07) << "vendor id bytes in the wrong order";
  auto unknown = MakeReader({{"updateKind", 0}});
  EXPECT_NE(Escape(*unknown, Hex("FF 70 F1 A9 01 03")).data[0], 0x07);

  auto r = MakeReader();
  Bytes out;
  EXPECT_EQ(r->Control(rig::kCtlEscapeWindows, Hex("12 01"), 4, &out), IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(r->Control(0x42000D48, {}, 264, &out), IFD_ERROR_NOT_SUPPORTED);
}

// An escape the firmware cannot take is answered with a status word as the
// whole reply, and the reader does nothing with it: no detach, no record
// stored; the next well-formed escape is answered as usual.
struct MalformedCase {
  const char* name;
  const char* hex;
  const char* text;  // ASCII appended to the hex bytes
  uint16_t sw;
};

class MalformedEscape : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedEscape, IsRefusedWithAStatusAndNotActedOn) {
  const MalformedCase c = GetParam();
  auto r = MakeReader({{"firmware", "1.07"}});
  Bytes in = Hex(c.hex);
  in.insert(in.end(), c.text, c.text + std::strlen(c.text));

  const Reply reply = Escape(*r, in);
  ASSERT_EQ(reply.rv, IFD_SUCCESS);
  EXPECT_EQ(reply.data, (Bytes{static_cast<uint8_t>(c.sw >> 8), static_cast<uint8_t>(c.sw)}));
  EXPECT_EQ(r->CurrentMode(), Mode::Normal);
  EXPECT_FALSE(r->TakeTransition().pending);
  const json state = r->State();
  EXPECT_TRUE(state["eeprom"].empty());
  if (!in.empty() && in[0] == 0xA2) {
    ASSERT_EQ(state["eepromWrites"].size(), 1u);
    EXPECT_EQ(state["eepromWrites"][0]["status"], "6700");
  }
  EXPECT_EQ(Escape(*r, Hex("12 01")).data, Hex("10 3B A9 F1 07 01"));
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, MalformedEscape,
    ::testing::Values(
        MalformedCase{"Empty", "", "", 0x6700},
        MalformedCase{"UnknownCommand", "55", "", 0x6D00},
        MalformedCase{"BootLoaderApduAsEscape", "E0 F0 00 00 00", "", 0x6D00},
        MalformedCase{"DeviceClassTruncated", "12", "", 0x6700},
        MalformedCase{"DeviceClassOverlong", "12 01 00", "", 0x6700},
        MalformedCase{"DeviceClassOtherParameter", "12 02", "", 0x6A86},
        MalformedCase{"UpdateQueryCommandByteOnly", "FF", "", 0x6700},
        MalformedCase{"UpdateQueryTruncated", "FF 70 F1 A9 01", "", 0x6700},
        MalformedCase{"UpdateQueryOverlong", "FF 70 F1 A9 01 03 00", "", 0x6700},
        MalformedCase{"UpdateQueryOtherSubcommand", "FF 71 F1 A9 01 03", "", 0x6D00},
        MalformedCase{"UpdateQueryOtherParameters", "FF 70 F1 A9 01 04", "", 0x6A86},
        MalformedCase{"VersionQueryOverlong", "1E 00", "", 0x6700},
        MalformedCase{"EepromWithoutRecord", "A2", "", 0x6700},
        MalformedCase{"EepromHeaderTruncated", "A2 53 45 52 4E 55 4D 00 00 0A 00", "", 0x6700},
        MalformedCase{"EepromRecordTruncated", "A2 53 45 52 4E 55 4D 00 00 20 00 00", "", 0x6700},
        MalformedCase{"EepromRecordOverlong", "A2 53 45 52 4E 55 4D 00 00 0B 00 00 41", "", 0x6700},
        MalformedCase{"DetachTwoBytes", "09 00", "", 0x6700},
        MalformedCase{"DetachTextTruncated", "09", "KMX9_LDR_ENGAG", 0x6700},
        MalformedCase{"DetachTextOverlong", "09", "KMX9_LDR_ENGAGE!", 0x6700},
        MalformedCase{"DetachOtherText", "09", "KMX9_LDR_ENGAGF", 0x6A80}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(UpdateQuery, FirmwareWithoutItKnowsNoFfCommand) {
  auto r = MakeReader({{"updateKind", 0}});
  for (const char* escape : {"FF 70 F1 A9 01 03", "FF 70 F1 A9 01", "FF 71", "FF"}) {
    EXPECT_EQ(Escape(*r, Hex(escape)).data, Hex("6D 00")) << escape;
  }
}

TEST(NormalMode, CardAndPower) {
  auto r = MakeReader();
  Bytes atr;
  EXPECT_FALSE(r->IconPresent());
  EXPECT_EQ(r->PowerUp(&atr), IFD_ERROR_POWER_ACTION);
  r->SetCardPresent(true);
  EXPECT_TRUE(r->IconPresent());
  ASSERT_EQ(r->PowerUp(&atr), IFD_SUCCESS);
  EXPECT_EQ(atr.front(), 0x3B);
  EXPECT_EQ(Apdu(*r, Hex("E0 F0 00 00 00")).data, Hex("6E 00")) << "the card, not a boot loader";
  r->SetCardPresent(false);
  EXPECT_EQ(Apdu(*r, Hex("00 A4 04 00 00")).rv, IFD_COMMUNICATION_ERROR);
}

TEST(DfuMode, BootLoaderTakesNoEscapesAndNeedsPower) {
  auto r = MakeReader({{"startMode", "dfu"}});
  EXPECT_EQ(r->CurrentMode(), Mode::Dfu);
  EXPECT_EQ(r->BootMode(), Mode::Dfu);
  EXPECT_EQ(Escape(*r, Hex("12 01")).rv, IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(Apdu(*r, Hex("E0 FE 00 00 00")).rv, IFD_COMMUNICATION_ERROR) << "not powered";
  Bytes atr;
  ASSERT_EQ(r->PowerUp(&atr), IFD_SUCCESS);
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  EXPECT_EQ(tck, 0) << "a T=1 ATR needs a check byte";
  EXPECT_EQ(Apdu(*r, Hex("E0 FE 00 00 00")).Sw(), 0x9000);
}

TEST(Description, IdentityDefaultsAndDfuFace) {
  auto r = MakeReader({{"vid", 0x1234}, {"dfu", {{"pid", "0xDF00"}, {"interfaceName", "DFU Interface"}}}});
  const rig::UsbIdentity dfu = r->IdentityIn(Mode::Dfu);
  EXPECT_EQ(dfu.vid, 0x1234) << "the DFU interface takes the vendor id unless told";
  EXPECT_EQ(dfu.pid, 0xDF00);
  EXPECT_EQ(dfu.bcdDevice, 0x0103);
  EXPECT_EQ(dfu.interfaceName, "DFU Interface");
  r->Unplugged();
  EXPECT_EQ(r->CurrentMode(), Mode::Gone);
  EXPECT_EQ(r->Identity().pid, 0x3B10) << "while gone: the identity it last had";
  EXPECT_FALSE(r->IconPresent());
}

// The boot loader's serial number: the reader's, one shared by every boot
// loader, or none; told per device or for the whole rig (RIG_BOOT_SERIAL,
// default "other"); an explicit dfu.serial wins.
TEST(Description, BootLoaderSerialNumber) {
  struct Case {
    const char* env;
    json extra;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, json::object(), rig::kOtherBootSerial},
      {"other", json::object(), rig::kOtherBootSerial},
      {"reader", json::object(), "RF0042"},
      {"none", json::object(), ""},
      {"none", {{"bootSerial", "reader"}}, "RF0042"},
      {"reader", {{"bootSerial", "none"}}, ""},
      {"reader", {{"dfu", {{"serial", "B7"}}}}, "B7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + c.extra.dump());
    if (c.env)
      ::setenv("RIG_BOOT_SERIAL", c.env, 1);
    else
      ::unsetenv("RIG_BOOT_SERIAL");
    auto r = MakeReader(c.extra);
    EXPECT_EQ(r->IdentityIn(Mode::Dfu).serial, c.expected);
    EXPECT_EQ(r->IdentityIn(Mode::Normal).serial, "RF0042");
  }
  ::unsetenv("RIG_BOOT_SERIAL");
}

TEST(Description, ErrorsAreReturnedNotThrown) {
  const json bad[] = {
      {{"serial", "x"}},                                      // no id
      {{"id", "r1"}, {"colour", "red"}},                      // unknown key
      {{"id", "r1"}, {"vid", 70000}},                         // out of range
      {{"id", "r1"}, {"key", "0011"}},                        // short key
      {{"id", "r1"}, {"driver", "winusb"}},
      {{"id", "r1"}, {"bootSerial", "same"}},
      {{"id", "r1"}, {"firmware", "one"}},
      {{"id", "r1"}, {"eeprom", {"53 45 52 4E 55 4D 00 00 20 00 00"}}},
      {{"id", "r1"}, {"faults", {{{"kind", "unplug"}}}}},
      {{"id", "r 1"}},
      {{"id", "r1"}, {"dfu", {{"product", 5}}}},
      json::array(),
  };
  for (const json& config : bad) {
    std::string error;
    EXPECT_EQ(rig::SimReader::FromJson(config, &error), nullptr) << config.dump();
    EXPECT_FALSE(error.empty()) << config.dump();
  }
  std::string error;
  auto fine = rig::SimReader::FromJson({{"id", "r1"}}, &error);
  ASSERT_TRUE(fine) << error;
  const json state = fine->State();
  EXPECT_EQ(state["identity"]["vid"], "F1A9");
  EXPECT_EQ(state["driver"], "vendor");
  EXPECT_EQ(state["bootloader"]["text"], "1.3");
}

}  // namespace
}  // namespace rigtest
