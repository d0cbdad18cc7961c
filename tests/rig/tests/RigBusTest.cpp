// The rig's readers as a native PC/SC client sees them through the rig's
// pcscd: hot-plug, naming, card presence, refused connections, restarts.
#include <algorithm>
#include <iostream>
#include <thread>

#include "RigFixture.h"

namespace rigtest {
namespace {

bool Listed(rig::RigClient& rig, const std::string& reader) {
  auto names = rig.ListReaders();
  return std::find(names.begin(), names.end(), reader) != names.end();
}

TEST_F(RigTest, PlugShowsTheReaderAndUnplugRemovesIt) {
  auto start = std::chrono::steady_clock::now();
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}});
  long plugMs = ElapsedMs(start);
  EXPECT_EQ(dev.reader, "Corvanex VELDA 310 F (RF0042) 00 00");
  EXPECT_TRUE(Listed(*rig_, dev.reader));

  json bus = State(dev.id)["bus"];
  EXPECT_TRUE(bus["present"].get<bool>());
  EXPECT_EQ(bus["usb"], "F1A9:3A10");
  EXPECT_EQ(bus["session"], dev.id + ".1");

  start = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(rig_->Unplug(dev.id, &error)) << error;
  long unplugMs = ElapsedMs(start);
  EXPECT_FALSE(Listed(*rig_, dev.reader));
  json state;
  EXPECT_FALSE(rig_->State(dev.id, &state, &error)) << "an unplugged device has no state";
  std::cout << "[ timing ] plug until listed " << plugMs << " ms, unplug until gone " << unplugMs << " ms\n";
}

TEST_F(RigTest, ReadersOfOneDriverAreNumberedAndKeepTheirVendorPrefix) {
  rig::Plugged a = Plug({{"pid", "3A10"}, {"serial", "A1"}});
  rig::Plugged b = Plug({{"pid", "3A12"}, {"serial", "B2"}});
  rig::Plugged c = Plug({{"vid", "03F0"}, {"pid", "104A"}, {"serial", "C3"}, {"driver", "msccid"}});
  EXPECT_EQ(a.reader, "Corvanex VELDA 310 F (A1) 00 00");
  EXPECT_EQ(b.reader, "KLV Microsystems Inc. VELDA 310 F (B2) 01 00");
  EXPECT_EQ(c.reader, "HP Smartcard CCID Keyboard KP500 (C3) 02 00");
  std::string error;
  ASSERT_TRUE(rig_->Unplug(a.id, &error)) << error;
  // pcscd gives a new reader the first free number.
  rig::Plugged d = Plug({{"pid", "3A23"}, {"serial", "D4"}});
  EXPECT_EQ(d.reader, "TESSOR VELDA 500 F (D4) 00 00");
  EXPECT_TRUE(Listed(*rig_, b.reader));
}

TEST_F(RigTest, PlugRefusesWhatPcscdWouldNotServe) {
  rig::Plugged dev;
  std::string error;
  EXPECT_FALSE(rig_->Plug({{"pid", "1234"}}, &dev, &error));
  EXPECT_NE(error.find("1234"), std::string::npos) << error;
  EXPECT_FALSE(rig_->Plug({{"pid", "3A10"}, {"colour", "red"}}, &dev, &error)) << "unknown keys are refused";
  EXPECT_FALSE(rig_->Plug({{"id", "a b"}}, &dev, &error));
  rig::Plugged first = Plug({{"id", "kb"}, {"pid", "3A10"}});
  EXPECT_FALSE(rig_->Plug({{"id", "kb"}, {"pid", "3A11"}}, &dev, &error)) << "ids are unique";
  EXPECT_TRUE(rig_->ListReaders() == std::vector<std::string>{first.reader});
}

TEST_F(RigTest, CardPresenceFollowsTheRig) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}});
  PcscProbe probe;
  DWORD state = 0;
  ASSERT_EQ(probe.EventState(dev.reader, &state), SCARD_S_SUCCESS);
  EXPECT_TRUE(state & SCARD_STATE_EMPTY);
  EXPECT_EQ(probe.ConnectShared(dev.reader), static_cast<LONG>(SCARD_E_NO_SMARTCARD));

  std::string error;
  ASSERT_TRUE(rig_->SetCard(dev.id, true, &error)) << error;
  ASSERT_EQ(probe.EventState(dev.reader, &state), SCARD_S_SUCCESS);
  EXPECT_TRUE(state & SCARD_STATE_PRESENT);
  ASSERT_EQ(probe.ConnectShared(dev.reader), SCARD_S_SUCCESS);
  Bytes reply;
  ASSERT_EQ(probe.Transmit(Hex("00 A4 04 00 00"), &reply), SCARD_S_SUCCESS);
  EXPECT_EQ(PcscProbe::Sw(reply), 0x6E00) << "the card does not know the reader's commands";
  probe.Disconnect();

  ASSERT_TRUE(rig_->SetCard(dev.id, false, &error)) << error;
  ASSERT_EQ(probe.EventState(dev.reader, &state), SCARD_S_SUCCESS);
  EXPECT_TRUE(state & SCARD_STATE_EMPTY);
}

// pcscd refuses a connection itself while the reader's state is unknown,
// which is what it makes of a device that fails to answer its presence
// poll. The rig puts the device in that state for exactly the attempts its
// refuseConnect fault asks for.
TEST_F(RigTest, RefusedDirectConnectionsComeFromTheReaderState) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}, {"faults", json::array({{{"kind", "refuseConnect"}, {"times", 2}}})}});
  PcscProbe probe;
  EXPECT_EQ(probe.ConnectDirect(dev.reader), static_cast<LONG>(SCARD_E_READER_UNAVAILABLE));
  DWORD state = 0;
  ASSERT_EQ(probe.EventState(dev.reader, &state), SCARD_S_SUCCESS);
  EXPECT_TRUE(state & SCARD_STATE_UNAVAILABLE) << std::hex << state;
  EXPECT_EQ(probe.ConnectDirect(dev.reader), static_cast<LONG>(SCARD_E_READER_UNAVAILABLE));
  EXPECT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS) << "the third attempt is accepted";
  probe.Disconnect();
  EXPECT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
  probe.Disconnect();

  json state2 = State(dev.id);
  EXPECT_EQ(state2["connectRefusals"], 2);
  EXPECT_EQ(state2["bus"]["connectAttempts"], 4);
  EXPECT_EQ(state2["bus"]["connectsRefused"], 2);

  // A fault set later works the same way; the reader stays listed meanwhile.
  std::string error;
  ASSERT_TRUE(rig_->SetFaults(dev.id, json::array({{{"kind", "refuseConnect"}}}), &error)) << error;
  EXPECT_EQ(probe.ConnectDirect(dev.reader), static_cast<LONG>(SCARD_E_READER_UNAVAILABLE));
  EXPECT_TRUE(Listed(*rig_, dev.reader));
  EXPECT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
}

// pcscd serializes calls per reader only: a device that does not answer
// holds up its own reader, not the others.
TEST_F(RigTest, StalledDeviceDoesNotHoldUpAnotherReader) {
  rig::Plugged slow = Plug({{"pid", "3A10"}, {"serial", "S1"},
                            {"faults", json::array({{{"kind", "stall"}, {"at", "deviceClass"}, {"ms", 600}}})}});
  rig::Plugged fast = Plug({{"pid", "3A11"}, {"serial", "F1"}});
  LONG slowRv = 0;
  long slowMs = 0;
  std::thread stalled([&] {
    PcscProbe probe;
    if (probe.ConnectDirect(slow.reader) != SCARD_S_SUCCESS) return;
    Bytes reply;
    auto start = std::chrono::steady_clock::now();
    slowRv = probe.Control(kCtlEscape, Hex("12 01"), &reply);
    slowMs = ElapsedMs(start);
  });
  // Let the stalled call reach the device first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (State(slow.id)["commands"].size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectDirect(fast.reader), SCARD_S_SUCCESS);
  Bytes reply;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(probe.Control(kCtlEscape, Hex("12 01"), &reply), SCARD_S_SUCCESS);
  EXPECT_LT(ElapsedMs(start), 300);
  stalled.join();
  EXPECT_EQ(slowRv, static_cast<LONG>(SCARD_E_NOT_TRANSACTED)) << "the driver gives up on a silent reader";
  EXPECT_GE(slowMs, 550);
}

TEST_F(RigTest, PcscdRestartKeepsTheDevices) {
  rig::Plugged normal = Plug({{"pid", "3A10"}, {"serial", "N1"}, {"firmware", "1.07"}});
  rig::Plugged dfu = Plug({{"pid", "3A20"}, {"serial", "D1"}, {"startMode", "dfu"}, {"bootSerial", "reader"}});
  EXPECT_EQ(dfu.reader, "Corvanex DLA7 DFU Adapter (D1) 01 00");
  int before = rig_->Request({{"cmd", "ping"}}).value("pcscdPid", 0);

  std::string error;
  ASSERT_TRUE(rig_->Restart(&error)) << error;
  int after = rig_->Request({{"cmd", "ping"}}).value("pcscdPid", 0);
  EXPECT_NE(before, after);
  EXPECT_TRUE(Listed(*rig_, normal.reader));
  EXPECT_TRUE(Listed(*rig_, dfu.reader));

  // Both still answer, each in its own mode.
  PcscProbe probe;
  Bytes reply;
  ASSERT_EQ(probe.ConnectDirect(normal.reader), SCARD_S_SUCCESS);
  ASSERT_EQ(probe.GetAttrib(kAttrVendorIfdVersion, &reply), SCARD_S_SUCCESS);
  EXPECT_EQ(HexText(reply), "00 00 07 01");
  ASSERT_EQ(probe.ConnectShared(dfu.reader), SCARD_S_SUCCESS);
  ASSERT_EQ(probe.Transmit(Hex("E0 FE 00 00 00"), &reply), SCARD_S_SUCCESS);
  ASSERT_EQ(reply.size(), 19u);
  EXPECT_EQ(HexText(Bytes(reply.begin(), reply.begin() + 4)), "01 01 03 00");
}

}  // namespace
}  // namespace rigtest
