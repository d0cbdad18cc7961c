// Identifying a rig reader through pcscd: the escapes, control codes and
// attributes the program asks, under the three driver personalities.
#include "RigFixture.h"

namespace rigtest {
namespace {

struct DriverCase {
  const char* driver;
  bool escapes;          // escapes answered without enabling
  bool driverVersion;    // control 2049 answered
  bool descriptor;       // control 0x00221808 answered
  const char* ifdVersion;  // SCARD_ATTR_VENDOR_IFD_VERSION bytes as read
};

class IdentifyTest : public RigTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(IdentifyTest, AnswersAsItsDriverDoes) {
  const DriverCase& c = GetParam();
  // The Linux CCID driver takes escapes once its Info.plist allows them.
  if (std::string(c.driver) == "linuxccid") {
    std::string error;
    ASSERT_TRUE(rig_->SetDriverOptions(0x0001, &error)) << error;
  }
  rig::Plugged dev = Plug({{"pid", "3A20"},
                           {"serial", "RF0042"},
                           {"firmware", "1.21"},
                           {"driverVersion", "4.2"},
                           {"driver", c.driver}});
  EXPECT_EQ(dev.reader, "Corvanex VELDA 510 F (RF0042) 00 00");
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);

  Bytes reply;
  LONG rv = probe.Control(kCtlEscape, Hex("12 01"), &reply);
  if (!c.escapes) {
    EXPECT_EQ(rv, static_cast<LONG>(SCARD_E_UNSUPPORTED_FEATURE)) << "escapes are blocked until enabled";
    std::string error;
    ASSERT_TRUE(rig_->SetEscape(dev.id, true, &error)) << error;
    rv = probe.Control(kCtlEscape, Hex("12 01"), &reply);
  }
  ASSERT_EQ(rv, SCARD_S_SUCCESS);
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(HexText(Bytes(reply.begin(), reply.begin() + 4)), "20 3A A9 F1") << "product id, vendor id, LE";

  ASSERT_EQ(probe.Control(kCtlEscape, Hex("FF 70 F1 A9 01 03"), &reply), SCARD_S_SUCCESS);
  EXPECT_EQ(HexText(reply), "07 00");

  ASSERT_EQ(probe.Control(kCtlEscape, Hex("1E"), &reply), SCARD_S_SUCCESS);
  ASSERT_EQ(reply.size(), 10u + 12u);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 0x21);
  EXPECT_EQ(reply[9], 12) << "serial length in bytes";
  EXPECT_EQ(HexText(Bytes(reply.begin() + 10, reply.end())), "52 00 46 00 30 00 30 00 34 00 32 00");

  rv = probe.Control(kCtlDriverVersion, {}, &reply, 12);
  if (c.driverVersion) {
    ASSERT_EQ(rv, SCARD_S_SUCCESS);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(HexText(Bytes(reply.begin() + 4, reply.begin() + 8)), "04 02 01 21") << "driver 4.2, firmware 1.21";
  } else {
    EXPECT_NE(rv, SCARD_S_SUCCESS);
  }

  Bytes query = Hex("00 00 01 00");
  query.resize(18, 0);
  rv = probe.Control(kCtlDescriptor, query, &reply, 18);
  if (c.descriptor) {
    ASSERT_EQ(rv, SCARD_S_SUCCESS);
    ASSERT_EQ(reply.size(), 18u);
    EXPECT_EQ(HexText(Bytes(reply.begin() + 8, reply.begin() + 12)), "A9 F1 20 3A");
  } else {
    EXPECT_NE(rv, SCARD_S_SUCCESS);
  }

  ASSERT_EQ(probe.GetAttrib(kAttrVendorName, &reply), SCARD_S_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data()), "Corvanex");
  ASSERT_EQ(probe.GetAttrib(kAttrVendorIfdVersion, &reply, 4), SCARD_S_SUCCESS);
  EXPECT_EQ(HexText(reply), c.ifdVersion);
  ASSERT_EQ(probe.GetAttrib(kAttrVendorIfdSerialNo, &reply), SCARD_S_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data()), "RF0042");
  // The device has no friendly name of its own: pcscd answers with the reader name.
  ASSERT_EQ(probe.GetAttrib(kAttrDeviceFriendlyNameA, &reply), SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())), dev.reader);

  // Control codes reach the device unchanged: the Windows form of the
  // escape (what the relay passes on) works as well.
  ASSERT_EQ(probe.Control(0x003136B0, Hex("12 01"), &reply), SCARD_S_SUCCESS);
  EXPECT_EQ(HexText(Bytes(reply.begin(), reply.begin() + 4)), "20 3A A9 F1");
  std::vector<std::string> codes;
  json commands = State(dev.id)["commands"];
  for (auto& cmd : commands)
    if (cmd.value("type", "") == "escape" && cmd.value("in", "") == "1201" && cmd.value("rv", -1) == 0)
      codes.push_back(cmd.value("code", ""));
  ASSERT_FALSE(codes.empty()) << commands.dump();
  EXPECT_EQ(codes.front(), "42000001");
  EXPECT_EQ(codes.back(), "003136B0");
}

INSTANTIATE_TEST_SUITE_P(Drivers, IdentifyTest,
                         ::testing::Values(DriverCase{"vendor", true, true, true, "00 00 21 01"},
                                           DriverCase{"msccid", false, false, false, "00 00 00 00"},
                                           // bcdDevice follows the firmware: 0x0121 << 16
                                           DriverCase{"linuxccid", true, false, false, "00 00 21 01"}),
                         [](const auto& param) { return std::string(param.param.driver); });

TEST_F(RigTest, LinuxCcidDriverTakesEscapesOnlyWhenItsInfoPlistAllowsThem) {
  // The bundle ships ifdDriverOptions 0x0000, as the distribution's driver.
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}, {"driver", "linuxccid"}});
  Bytes reply;
  {
    PcscProbe probe;
    ASSERT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
    EXPECT_EQ(probe.Control(kCtlEscape, Hex("12 01"), &reply), static_cast<LONG>(SCARD_E_NOT_TRANSACTED));
  }
  EXPECT_EQ(State(dev.id)["driverOptions"], 0);
  // The driver reads the file when pcscd loads it: a restart takes it in.
  std::string error;
  ASSERT_TRUE(rig_->SetDriverOptions(0x0001, &error)) << error;
  EXPECT_EQ(State(dev.id)["driverOptions"], 1);
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
  EXPECT_EQ(probe.Control(kCtlEscape, Hex("12 01"), &reply), SCARD_S_SUCCESS);
}

TEST_F(RigTest, DeviceFriendlyNameComesFromTheDeviceWhenItHasOne) {
  rig::Plugged dev = Plug({{"pid", "3A12"}, {"serial", "K1"}, {"friendlyName", "KLV Microsystems Inc. VELDA 310 F"}});
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
  Bytes reply;
  ASSERT_EQ(probe.GetAttrib(kAttrDeviceFriendlyNameA, &reply), SCARD_S_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data()), "KLV Microsystems Inc. VELDA 310 F");
}

}  // namespace
}  // namespace rigtest
