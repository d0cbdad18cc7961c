// Detach and flash through pcscd with raw APDUs, as a native client: the
// reader is renamed to its DFU interface, takes the container's pages and
// authentication blocks, and comes back running the new firmware; failed and
// interrupted flashes leave it in DFU mode until a complete flash.
#include <functional>
#include <iostream>
#include <thread>

#include "Container.h"
#include "RigFixture.h"

namespace rigtest {
namespace {

constexpr int kPages = 448;

class FlashTest : public RigTest {
protected:
  void SetUp() override {
    RigTest::SetUp();
    std::string error;
    ASSERT_TRUE(Container::Load(RIG_TEST_CONTAINER, &fw_, &error)) << error;
    ASSERT_EQ(fw_.major, 1);
    ASSERT_EQ(fw_.minor, 1);
  }

  // Sends the detach escape and waits for the DFU reader.
  std::string Detach(const rig::Plugged& dev) {
    PcscProbe probe;
    EXPECT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
    Bytes detach = Hex("09");
    std::string engage = "KMX9_LDR_ENGAGE";
    detach.insert(detach.end(), engage.begin(), engage.end());
    Bytes reply;
    EXPECT_EQ(probe.Control(kCtlEscape, detach, &reply), SCARD_S_SUCCESS);
    probe.Disconnect(SCARD_UNPOWER_CARD);
    EXPECT_TRUE(rig_->WaitListed(dev.reader, false, 10000)) << "the normal reader left";
    return WaitReader(dev.id, "dfu");
  }

  Bytes Page(int page, const Bytes& image) {
    Bytes apdu = {0xE0, 0xF1, static_cast<uint8_t>((page * 128) >> 8), static_cast<uint8_t>(page * 128), 0x80};
    apdu.insert(apdu.end(), image.begin() + page * 128, image.begin() + page * 128 + 128);
    return apdu;
  }

  // The whole sequence: start, pages, authentication, finish. Returns the
  // status word of the first command that was not 9000 (0x9000 when all
  // were), or 0 when a transmission failed.
  uint16_t Flash(PcscProbe& probe, const Bytes& image, int pages, uint16_t* authSw = nullptr) {
    Bytes reply;
    if (probe.Transmit(Hex("E0 F0 00 00 00"), &reply) != SCARD_S_SUCCESS) return 0;
    if (PcscProbe::Sw(reply) != 0x9000) return PcscProbe::Sw(reply);
    for (int i = 0; i < pages; ++i) {
      if (probe.Transmit(Page(i, image), &reply) != SCARD_S_SUCCESS) return 0;
      if (PcscProbe::Sw(reply) != 0x9000) return PcscProbe::Sw(reply);
    }
    Bytes auth = Hex("E0 FC 00 00 20");
    auth.insert(auth.end(), fw_.cmac1.begin(), fw_.cmac1.end());
    if (pages == kPages)
      auth.insert(auth.end(), fw_.cmac2.begin(), fw_.cmac2.end());
    else
      auth.insert(auth.end(), 16, 0);
    if (probe.Transmit(auth, &reply) != SCARD_S_SUCCESS) return 0;
    if (authSw) *authSw = PcscProbe::Sw(reply);
    if (PcscProbe::Sw(reply) >> 8 == 0x65) return PcscProbe::Sw(reply);
    if (probe.Transmit(Hex("E0 FF 00 00 00"), &reply) != SCARD_S_SUCCESS) return 0;
    return PcscProbe::Sw(reply);
  }

  Bytes BootVersion(PcscProbe& probe) {
    Bytes reply;
    EXPECT_EQ(probe.Transmit(Hex("E0 FE 00 00 00"), &reply), SCARD_S_SUCCESS);
    return reply;
  }

  Container fw_;
};

TEST_F(FlashTest, DetachRenamesTheReaderAndAFlashBringsItBackUpdated) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}, {"firmware", "1.00"}, {"bootloader", "1.3"},
                          {"bootSerial", "reader"}});

  auto start = std::chrono::steady_clock::now();
  std::string dfuReader = Detach(dev);
  long detachMs = ElapsedMs(start);
  EXPECT_EQ(Stem(dfuReader), "Corvanex DLA7 DFU Adapter (RF0042)");
  EXPECT_NE(dfuReader.find("DLA7 "), std::string::npos);
  EXPECT_NE(dfuReader.find("DFU "), std::string::npos);
  EXPECT_EQ(State(dev.id)["mode"], "dfu");

  PcscProbe probe;
  ASSERT_EQ(probe.ConnectShared(dfuReader), SCARD_S_SUCCESS);
  Bytes version = BootVersion(probe);
  ASSERT_EQ(version.size(), 19u);
  EXPECT_EQ(HexText(Bytes(version.begin(), version.begin() + 4)), "01 01 03 00");
  EXPECT_EQ(PcscProbe::Sw(version), 0x9000);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Flash(probe, fw_.image, kPages), 0x9000);
  long flashMs = ElapsedMs(start);
  probe.Disconnect(SCARD_UNPOWER_CARD);

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rig_->WaitListed(dfuReader, false, 10000)) << "the DFU reader left";
  std::string back = WaitReader(dev.id, "normal");
  long returnMs = ElapsedMs(start);
  EXPECT_EQ(Stem(back), Stem(dev.reader));

  json state = State(dev.id);
  EXPECT_EQ(state["firmware"]["text"], "1.01");
  EXPECT_EQ(state["flash"]["pagesReceived"], kPages);
  EXPECT_EQ(state["flash"]["lastAuthStatus"], "9000");

  // Back in normal mode: the new version shows, and the EEPROM records go in.
  ASSERT_EQ(probe.ConnectDirect(back), SCARD_S_SUCCESS);
  Bytes reply;
  ASSERT_EQ(probe.GetAttrib(kAttrVendorIfdVersion, &reply, 4), SCARD_S_SUCCESS);
  EXPECT_EQ(HexText(reply), "00 00 01 01");
  for (const auto& record : fw_.records) {
    Bytes escape = {0xA2};
    escape.insert(escape.end(), record.begin(), record.end());
    ASSERT_EQ(probe.Control(kCtlEscape, escape, &reply), SCARD_S_SUCCESS);
    EXPECT_EQ(HexText(reply), "90 00");
  }
  state = State(dev.id);
  ASSERT_EQ(state["eepromWrites"].size(), fw_.records.size());
  EXPECT_EQ(state["eepromWrites"][0]["tag"], "SERNUM");

  json timeline = state["bus"]["timeline"];
  std::cout << "[ timing ] detach until DFU reader listed " << detachMs << " ms, flash of " << kPages
            << " pages " << flashMs << " ms, finish until normal reader listed " << returnMs << " ms\n"
            << "[ timing ] bus timeline " << timeline.dump() << "\n";
}

TEST_F(FlashTest, OldBootLoaderTakesHalfTheImageAndTheFirstBlock) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0012"}, {"firmware", "1.00"}, {"bootloader", "1.2"},
                           {"reenumDelayMs", 50}});
  std::string dfuReader = Detach(dev);
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectShared(dfuReader), SCARD_S_SUCCESS);
  Bytes version = BootVersion(probe);
  ASSERT_GE(version.size(), 4u);
  EXPECT_EQ(HexText(Bytes(version.begin(), version.begin() + 4)), "01 01 02 00");
  EXPECT_EQ(Flash(probe, fw_.image, kPages / 2), 0x9000);
  probe.Disconnect(SCARD_UNPOWER_CARD);
  WaitReader(dev.id, "normal");
  EXPECT_EQ(State(dev.id)["firmware"]["text"], "1.01");
}

TEST_F(FlashTest, CorruptedPageGivesCmacErrorAndACompleteFlashRecovers) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}, {"firmware", "1.00"}, {"reenumDelayMs", 50}});
  std::string dfuReader = Detach(dev);
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectShared(dfuReader), SCARD_S_SUCCESS);

  Bytes corrupted = fw_.image;
  corrupted[300 * 128 + 5] ^= 0x01;  // a page of the second half: only block 2 covers it
  uint16_t authSw = 0;
  EXPECT_EQ(Flash(probe, corrupted, kPages, &authSw), 0x6581);
  EXPECT_EQ(authSw, 0x6581);
  Bytes reply;
  ASSERT_EQ(probe.Transmit(Hex("E0 FF 00 00 00"), &reply), SCARD_S_SUCCESS);
  EXPECT_NE(PcscProbe::Sw(reply), 0x9000) << "no finish without valid authentication blocks";
  probe.Disconnect(SCARD_UNPOWER_CARD);

  json state = State(dev.id);
  EXPECT_EQ(state["mode"], "dfu");
  EXPECT_EQ(state["flash"]["lastAuthStatus"], "6581");
  EXPECT_TRUE(rig_->WaitListed(dfuReader, true, 1000)) << "the device stays in DFU mode";

  // Out-of-order pages are refused; a new run from E0 F0 is accepted.
  ASSERT_EQ(probe.ConnectShared(dfuReader), SCARD_S_SUCCESS);
  ASSERT_EQ(probe.Transmit(Hex("E0 F0 00 00 00"), &reply), SCARD_S_SUCCESS);
  ASSERT_EQ(probe.Transmit(Page(1, fw_.image), &reply), SCARD_S_SUCCESS);
  EXPECT_EQ(PcscProbe::Sw(reply), 0x6A82);
  EXPECT_EQ(Flash(probe, fw_.image, kPages), 0x9000);
  probe.Disconnect(SCARD_UNPOWER_CARD);
  EXPECT_EQ(Stem(WaitReader(dev.id, "normal")), Stem(dev.reader));
  EXPECT_EQ(State(dev.id)["firmware"]["text"], "1.01");
}

TEST_F(FlashTest, InterruptedFlashLeavesDfuModeUntilACompleteFlash) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}, {"firmware", "1.00"}, {"reenumDelayMs", 50},
                           {"faults", json::array({{{"kind", "unplug"}, {"at", "page"}, {"n", 100}}})}});
  std::string dfuReader = Detach(dev);
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectShared(dfuReader), SCARD_S_SUCCESS);
  EXPECT_EQ(Flash(probe, fw_.image, kPages), 0) << "page 100 is not answered: the device dropped off";
  probe.Disconnect(SCARD_UNPOWER_CARD);
  EXPECT_EQ(State(dev.id)["flash"]["pagesReceived"], 100);

  // The erased device comes back in DFU mode, as a new reader of the same
  // name, and so it does when it is pulled and plugged in again.
  std::string again = WaitReader(dev.id, "dfu");
  EXPECT_EQ(Stem(again), Stem(dfuReader));
  std::string error;
  ASSERT_TRUE(rig_->Replug(dev.id, 50, &again, &error)) << error;
  EXPECT_EQ(Stem(again), Stem(dfuReader));
  EXPECT_EQ(State(dev.id)["mode"], "dfu");
  EXPECT_EQ(State(dev.id)["bus"]["arrivals"], 4);

  ASSERT_EQ(probe.ConnectShared(again), SCARD_S_SUCCESS);
  Bytes reply;
  ASSERT_EQ(probe.Transmit(Page(0, fw_.image), &reply), SCARD_S_SUCCESS);
  EXPECT_NE(PcscProbe::Sw(reply), 0x9000) << "no page before a new start";
  EXPECT_EQ(Flash(probe, fw_.image, kPages), 0x9000);
  probe.Disconnect(SCARD_UNPOWER_CARD);
  EXPECT_EQ(Stem(WaitReader(dev.id, "normal")), Stem(dev.reader));
  EXPECT_EQ(State(dev.id)["firmware"]["text"], "1.01");
}

TEST_F(FlashTest, DeviceThatNeverComesBackStaysOffTheBus) {
  rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"},
                           {"faults", json::array({{{"kind", "neverBack"}, {"at", "detach"}}})}});
  PcscProbe probe;
  ASSERT_EQ(probe.ConnectDirect(dev.reader), SCARD_S_SUCCESS);
  Bytes reply;
  ASSERT_EQ(probe.Control(kCtlEscape, Hex("09"), &reply), SCARD_S_SUCCESS);
  probe.Disconnect();
  EXPECT_TRUE(rig_->WaitListed(dev.reader, false, 10000));
  std::string reader, error;
  EXPECT_FALSE(rig_->WaitReader(dev.id, "dfu", 500, &reader, &error));
  EXPECT_TRUE(rig_->ListReaders().empty());
  EXPECT_FALSE(State(dev.id)["bus"]["present"].get<bool>());
}

// A restart of pcscd is no event for a USB device: one that re-enumerates
// comes back as it was going to, in the mode it asked for, whether pcscd
// restarts while the device is away or while the command that sends it away
// is still running (pcscd then never gets the answer).
TEST_F(FlashTest, PcscdRestartDoesNotChangeADeviceOnItsWayBack) {
  struct Case {
    const char* name;
    bool duringCommand;
  };
  for (const Case& c : {Case{"restart while the device is away", false},
                        Case{"restart while the command runs", true}}) {
    SCOPED_TRACE(c.name);
    json faults = json::array();
    if (c.duringCommand)
      for (const char* at : {"detach", "finish"})
        faults.push_back({{"kind", "stall"}, {"at", at}, {"ms", 1500}, {"answer", true}});
    rig::Plugged dev = Plug({{"pid", "3A10"}, {"serial", "RF0042"}, {"firmware", "1.00"}, {"reenumDelayMs", 1500},
                             {"faults", faults}});
    std::string error;
    // Sends the command on a thread of its own, restarts pcscd once the device
    // has it (away, or stalled in it), and waits for the device in `mode`.
    auto restartAround = [&](const std::string& reader, std::function<void(PcscProbe&)> command,
                             size_t fault, const std::string& mode) {
      PcscProbe probe;
      EXPECT_EQ(mode == "dfu" ? probe.ConnectDirect(reader) : probe.ConnectShared(reader), SCARD_S_SUCCESS);
      std::thread sender([&] { command(probe); });
      if (c.duringCommand) {
        while (State(dev.id)["faults"][fault]["fired"].get<int>() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        sender.join();
        EXPECT_TRUE(rig_->WaitListed(reader, false, 10000));
      }
      EXPECT_TRUE(rig_->Restart(&error)) << error;
      if (sender.joinable()) sender.join();
      return WaitReader(dev.id, mode);
    };

    std::string dfuReader = restartAround(dev.reader, [](PcscProbe& p) {
      Bytes reply;
      p.Control(kCtlEscape, Hex("09"), &reply);
    }, 0, "dfu");
    ASSERT_FALSE(dfuReader.empty());
    EXPECT_EQ(State(dev.id)["mode"], "dfu");

    // The same for the way back after a flash; the finish is the last APDU.
    Bytes image = fw_.image;
    std::string back = restartAround(dfuReader, [&](PcscProbe& p) { Flash(p, image, kPages); }, 1, "normal");
    EXPECT_EQ(Stem(back), Stem(dev.reader));
    json state = State(dev.id);
    EXPECT_EQ(state["firmware"]["text"], "1.01");
    EXPECT_EQ(state["bus"]["arrivals"], 3) << "plug, DFU, normal: no extra arrival for a restart";
    ASSERT_TRUE(rig_->Unplug(dev.id, &error)) << error;
  }
}

}  // namespace
}  // namespace rigtest
