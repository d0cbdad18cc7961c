// Identification of every kind of reader the rig simulates, through the real
// pcscd: TPCSC::Refresh creates the reader and QueryInfo fills its record.
#include <gtest/gtest.h>

#include <string>

#include "RigSupport.h"

namespace rftest {
namespace {

// What one kind of reader must be identified as.
struct IdentityCase {
  const char* label;
  json description;
  const char* name;         // the PC/SC name pcscd gives the device
  const char* displayName;
  const char* vendorName;
  uint16_t productId;
  uint16_t vendorId;
  const char* serialNumber;
  int updateKind;
  bool isDfu;
  int dfuState;
  bool escapeFailed;
  bool usesMsCcid;
  uint32_t ifdVersion;
  uint32_t firmwareMajor, firmwareMinor;
  uint32_t driverMajor, driverMinor;
  bool cardPresent;         // a boot loader presents itself as a card
  bool descriptorAsked;  // whether the USB device descriptor query reached the device
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.label; }

const IdentityCase kCases[] = {
    {"VendorDriver",
     {{"pid", "3A10"}, {"serial", "RF0042"}, {"firmware", "1.00"}, {"driverVersion", "4.2"}},
     "Corvanex VELDA 310 F (RF0042) 00 00", "VELDA 310 F (RF0042) 00 00", "Corvanex", 0x3A10, 0xF1A9, "RF0042", 2,
     false, 0, false, false, 0x01000000, 1, 0x00, 4, 2, false, false},
    // A friendly name of the device's own with a vendor prefix and trailing
    // blanks; the reader answers the class query with 07 01.
    {"VendorDriverPrefixedFriendlyName",
     {{"pid", "3A11"},
      {"serial", "RF0043"},
      {"firmware", "1.21"},
      {"updateKind", 1},
      {"driverVersion", "5.10"},
      {"friendlyName", "KLV Microsystems Inc. VELDA 330 F  "},
      {"vendorName", "KLV Microsystems Inc."}},
     "Corvanex VELDA 330 F (RF0043) 00 00", "VELDA 330 F", "KLV Microsystems", 0x3A11, 0xF1A9, "RF0043", 1, false,
     0, false, false, 0x01210000, 1, 0x21, 5, 10, false, false},
    // The Linux CCID driver: escapes pass, control 2049 is refused, the
    // vendor version is the USB release number.
    {"LinuxCcidDriver",
     {{"pid", "3B10"}, {"serial", "RF0044"}, {"firmware", "1.09"}, {"driver", "linuxccid"}},
     "Corvanex VELDA 310 R (RF0044) 00 00", "VELDA 310 R (RF0044) 00 00", "Corvanex", 0x3B10, 0xF1A9, "RF0044", 2,
     false, 0, false, false, 0x01090000, 1, 0x09, 0, 0, false, false},
    // Microsoft's generic CCID driver refusing escapes: no class answer, no
    // version, ids from the model-name table and the vendor-name rule.
    {"GenericCcidEscapesRefused",
     {{"pid", "3B11"}, {"serial", "RF0045"}, {"driver", "msccid"}},
     "Corvanex VELDA 330 R (RF0045) 00 00", "VELDA 330 R (RF0045) 00 00", "Corvanex", 0x3B11, 0xF1A9, "RF0045", 0,
     false, 0, true, true, 0, 0, 0, 0, 0, false, true},
    // The model text decides, not the USB product id (3A12): the table gives
    // 3A10 for "VELDA 310 F"; the vendor comes from the name's prefix.
    {"GenericCcidModelNameTable",
     {{"pid", "3A12"}, {"serial", "RF0046"}, {"driver", "msccid"}, {"vendorName", "Acme"}},
     "KLV Microsystems Inc. VELDA 310 F (RF0046) 00 00", "VELDA 310 F (RF0046) 00 00", "KLV Microsystems", 0x3A10,
     0xF1A9, "RF0046", 0, false, 0, true, true, 0, 0, 0, 0, 0, false, true},
    // A model the table does not know and a vendor the rule does not know.
    {"GenericCcidUnknownModel",
     {{"pid", "3A23"}, {"serial", "RF0047"}, {"driver", "msccid"}, {"vendorName", "Acme"}},
     "TESSOR VELDA 500 F (RF0047) 00 00", "VELDA 500 F (RF0047) 00 00", "Tessor", 0, 0, "RF0047", 0, false, 0, true,
     true, 0, 0, 0, 0, 0, false, true},
    // The same model, but the driver answers the device-descriptor query.
    {"GenericCcidDescriptorAnswered",
     {{"pid", "3A23"}, {"serial", "RF0048"}, {"driver", "msccid"}, {"vendorName", "Acme"}, {"answersDescriptor", true}},
     "TESSOR VELDA 500 F (RF0048) 00 00", "VELDA 500 F (RF0048) 00 00", "Tessor", 0x3A23, 0xF1A9, "RF0048", 0, false,
     0, true, true, 0, 0, 0, 0, 0, false, true},
    // A KP500 name: the descriptor query is never sent, and neither the table
    // nor the vendor-name rule applies, although both would give ids.
    {"Kp500Name",
     {{"pid", "3A60"}, {"serial", "RF0049"}, {"driver", "msccid"}, {"answersDescriptor", true}},
     "KLV Microsystems Inc. KP500 Keyboard (RF0049) 00 00", "KP500 Keyboard (RF0049) 00 00", "KLV Microsystems", 0, 0,
     "RF0049", 0, false, 0, true, true, 0, 0, 0, 0, 0, false, false},
    // No serial number anywhere: the attribute fails, the version escape
    // answers with an empty serial number.
    {"NoSerialNumber",
     {{"pid", "3A10"}, {"serial", ""}, {"firmware", "1.00"}},
     "Corvanex VELDA 310 F 00 00", "VELDA 310 F 00 00", "Corvanex", 0x3A10, 0xF1A9, "", 2, false, 0, false, false,
     0x01000000, 1, 0x00, 4, 2, false, false},
    {"CardInReader",
     {{"pid", "3A10"}, {"serial", "RF0051"}, {"cardPresent", true}},
     "Corvanex VELDA 310 F (RF0051) 00 00", "VELDA 310 F (RF0051) 00 00", "Corvanex", 0x3A10, 0xF1A9, "RF0051", 2,
     false, 0, false, false, 0x01000000, 1, 0x00, 4, 2, true, false},
    // Devices in DFU mode: the friendly name, the USB serial number (an
    // attribute, no escape; here boot loaders that report the reader's) and
    // the boot loader's version query count.
    {"DfuAnsweringBootLoader",
     {{"pid", "3A10"}, {"serial", "RF0052"}, {"startMode", "dfu"}, {"bootSerial", "reader"}, {"bootloader", "2.5"}},
     "Corvanex DLA7 DFU Adapter (RF0052) 00 00", "DLA7 DFU Adapter (RF0052) 00 00", "Corvanex", 0, 0xF1A9, "RF0052", 3,
     true, 2, false, false, 0, 2, 5, 0, 0, true, false},
    {"DfuOldBootLoader",
     {{"pid", "3A10"}, {"serial", "RF0053"}, {"startMode", "dfu"}, {"bootSerial", "reader"}, {"bootloader", "1.2"}},
     "Corvanex DLA7 DFU Adapter (RF0053) 00 00", "DLA7 DFU Adapter (RF0053) 00 00", "Corvanex", 0, 0xF1A9, "RF0053", 3,
     true, 2, false, false, 0, 1, 2, 0, 0, true, false},
    {"DfuSilentBootLoader",
     {{"pid", "3A10"},
      {"serial", "RF0054"},
      {"startMode", "dfu"}, {"bootSerial", "reader"},
      {"faults", json::array({{{"kind", "noVersionQuery"}, {"times", 0}}})}},
     "Corvanex DLA7 DFU Adapter (RF0054) 00 00", "DLA7 DFU Adapter (RF0054) 00 00", "Corvanex", 0, 0, "RF0054", 0, true, 1,
     false, false, 0, 0, 0, 0, 0, true, false},
    // A boot loader that answers the version query in another layout
    // (byte 3 not 0): it answered, but this program cannot update it.
    {"DfuBootLoaderOtherLayout",
     {{"pid", "3A10"},
      {"serial", "RF0055"},
      {"startMode", "dfu"}, {"bootSerial", "reader"},
      {"faults",
       json::array({{{"kind", "reply"},
                     {"at", "bootVersion"},
                     {"times", 0},
                     {"hex", "0102050100000000000000000000000000" "9000"}}})}},
     "Corvanex DLA7 DFU Adapter (RF0055) 00 00", "DLA7 DFU Adapter (RF0055) 00 00", "Corvanex", 0, 0xF1A9, "RF0055", 0,
     true, 2, false, false, 0, 0, 0, 0, 0, true, false},
};

class ReaderIdentity : public testing::TestWithParam<IdentityCase> {
protected:
  RigDevices devices_;
};

bool DescriptorQuerySeen(const json& state) {
  for (const json& command : state["commands"])
    if (command.value("type", "") == "control" && command.value("code", "") == "00221808") return true;
  return false;
}

TEST_P(ReaderIdentity, RefreshIdentifiesTheNewReader) {
  const IdentityCase& c = GetParam();
  // The Linux CCID driver takes escapes once its Info.plist allows them.
  if (c.description.value("driver", "") == "linuxccid") {
    std::string error;
    ASSERT_TRUE(rftest::Rig().SetDriverOptions(0x0001, &error)) << error;
  }
  rig::Plugged device;
  ASSERT_TRUE(devices_.Plug(c.description, &device));
  ASSERT_EQ(device.reader, c.name);

  rf::TPCSC pcsc;
  ASSERT_EQ(pcsc.InitStatus(), rf::kScardSuccess);
  EXPECT_TRUE(pcsc.Refresh(false));
  ASSERT_EQ(pcsc.Readers().Count(), 1u);
  rf::TPCSCReader* reader = pcsc.FindReader(c.name);
  ASSERT_NE(reader, nullptr);

  EXPECT_EQ(reader->Name, c.name);
  EXPECT_EQ(reader->DisplayName, c.displayName);
  EXPECT_EQ(reader->VendorName, c.vendorName);
  EXPECT_EQ(reader->ProductId, c.productId);
  EXPECT_EQ(reader->VendorId, c.vendorId);
  EXPECT_EQ(reader->SerialNumber, c.serialNumber);
  EXPECT_EQ(reader->UpdateKind, c.updateKind);
  EXPECT_EQ(reader->IsUpdatable(), c.updateKind != 0);
  EXPECT_EQ(reader->IsDfu, c.isDfu);
  EXPECT_EQ(reader->DfuState, c.dfuState);
  EXPECT_EQ(reader->EscapeFailed, c.escapeFailed);
  EXPECT_EQ(reader->UsesMsCcid, c.usesMsCcid);
  EXPECT_EQ(reader->IfdVersion, c.ifdVersion);
  EXPECT_EQ(reader->FirmwareMajor, c.firmwareMajor);
  EXPECT_EQ(reader->FirmwareMinor, c.firmwareMinor);
  EXPECT_EQ(reader->DriverMajor, c.driverMajor);
  EXPECT_EQ(reader->DriverMinor, c.driverMinor);
  EXPECT_FALSE(reader->Connected()) << "QueryInfo leaves the reader disconnected";
  EXPECT_EQ(reader->IsCardPresent(), c.cardPresent);
  EXPECT_EQ(DescriptorQuerySeen(devices_.State(device)), c.descriptorAsked);
}

INSTANTIATE_TEST_SUITE_P(Rig, ReaderIdentity, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IdentityCase>& p) { return p.param.label; });

// The card-presence test follows the slot without a connection and without a
// new identification.
TEST(ReaderCardPresence, FollowsTheSlot) {
  RigDevices devices;
  rig::Plugged device;
  ASSERT_TRUE(devices.Plug({{"pid", "3A10"}, {"serial", "RF0060"}}, &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(false);
  rf::TPCSCReader* reader = pcsc.FindReader(device.reader);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->IsCardPresent());

  std::string error;
  ASSERT_TRUE(Rig().SetCard(device.id, true, &error)) << error;
  EXPECT_TRUE(reader->IsCardPresent());
  EXPECT_FALSE(reader->Connected());
  ASSERT_TRUE(Rig().SetCard(device.id, false, &error)) << error;
  EXPECT_FALSE(reader->IsCardPresent());
  EXPECT_FALSE(pcsc.Refresh(false)) << "a card changes nothing in the list";
}

}  // namespace
}  // namespace rftest
