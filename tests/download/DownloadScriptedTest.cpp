// The download engine's steps over the scripted PC/SC library: how every
// connection is opened and closed, and how the boot loader's answers are
// read (accepted, refused, too short). Time runs on a clock that never waits.
// Whole updates against simulated devices run in DownloadRigTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/FW_Format.h"
#include "base/FW_Log.h"
#include "download/FW_Download.h"
#include "fake/FakePcsc.h"
#include "platform/Clock.h"

namespace rf {
namespace {

using fakepcsc::Bytes;
using fakepcsc::Reply;

// pcsc-lite's values as the scripted library records them.
constexpr unsigned long kShareShared = 2;
constexpr unsigned long kShareDirect = 3;
constexpr unsigned long kProtocolsT0T1 = 3;
constexpr unsigned long kUnpower = 2;

const char kDfuName[] = "Corvanex DLA7 DFU Adapter 00 00";
const char kReaderName[] = "Corvanex VELDA 310 F (SN1) 00 00";
const Bytes kOk{0x90, 0x00};

// Sleeps take no time: they move the tick count on. Each sleep notes whether
// the fine timer was asked for while it ran.
class InstantClock : public IClock {
public:
  uint32_t TickMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    sleeps.push_back({ms, fineDepth > 0});
  }
  LocalTime Now() override { return {}; }
  void FineTimer(bool on) override { fineDepth += on ? 1 : -1; }

  struct Sleep {
    uint32_t ms;
    bool fine;
  };
  std::vector<Sleep> sleeps;
  int fineDepth = 0;

private:
  uint32_t now_ = 0;
};

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DownloadScripted : public ::testing::Test {
public:
  void SetUp() override {
    fakepcsc::Reset();
    SetClock(&clock_);
    log_ = std::filesystem::temp_directory_path() / ("download-scripted-" + std::to_string(::getpid()) + ".txt");
    InitLog(log_.string());
    ASSERT_TRUE(firmware_.LoadFromFile(RF_DEFAULT_FIRMWARE) && firmware_.Parse());
  }
  void TearDown() override {
    SetClock(nullptr);
    std::filesystem::remove(log_);
  }

  // A device in DFU mode whose boot loader (1.3) accepts every flash command
  // of a two-page run; a case changes what it must.
  fakepcsc::Reader& AddDfuDevice() {
    fakepcsc::Reader& r = fakepcsc::Fake().Add(kDfuName);
    Bytes version(17, 0);
    version[0] = 1;
    version[1] = 1;
    version[2] = 3;
    r.Apdu({0xE0, 0xFE, 0x00, 0x00, 0x00}, {0, Cat(version, kOk)});
    r.Apdu(StartCommand(), {0, kOk});
    for (int page = 0; page < kPages; ++page) r.Apdu(PageCommand(page), {0, kOk});
    r.Apdu(AuthCommand(), {0, kOk});
    r.Apdu(FinishCommand(), {0, kOk});
    return r;
  }
  static Bytes StartCommand() { return {0xE0, 0xF0, 0x00, 0x00, 0x00}; }
  static Bytes FinishCommand() { return {0xE0, 0xFF, 0x00, 0x00, 0x00}; }
  Bytes PageCommand(int page) const {
    const Bytes header{0xE0, 0xF1, static_cast<uint8_t>((page * 128) >> 8), static_cast<uint8_t>(page * 128), 0x80};
    return Cat(header, Bytes(firmware_.Data.begin() + page * 128, firmware_.Data.begin() + page * 128 + 128));
  }
  // A run of fewer than 448 pages sends 16 zero bytes as its second block.
  Bytes AuthCommand() const { return Cat(Cat({0xE0, 0xFC, 0x00, 0x00, 0x20}, firmware_.Cmac1), Bytes(16, 0)); }

  // The list with the device identified, the records of that cleared.
  TPCSCReader* Listed(TPCSC& pcsc, const std::string& name) {
    pcsc.Refresh(false);
    fakepcsc::Fake().connects.clear();
    fakepcsc::Fake().dispositions.clear();
    fakepcsc::Fake().transmits.clear();
    fakepcsc::Fake().controls.clear();
    return pcsc.FindReader(name);
  }
  static bool Logged(const std::string& text) {
    for (const std::string& line : LogLines())
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  }

  static constexpr int kPages = 2;
  InstantClock clock_;
  std::filesystem::path log_;
  TFirmware firmware_;
};

TEST_F(DownloadScripted, FlashAnswersDecideTheOutcomeAndTheConnectionIsAlwaysClosed) {
  struct Case {
    const char* name;
    std::function<void(DownloadScripted&, fakepcsc::Reader&)> script;
    bool ok;
    int32_t code;
    const char* lastLine;
    bool finishSent;
  };
  const Case cases[] = {
      {"every command accepted", [](DownloadScripted&, fakepcsc::Reader&) {}, true, kDlSuccess,
       "Flash successfully updated", true},
      {"refused page", [](DownloadScripted& t, fakepcsc::Reader& r) { r.Apdu(t.PageCommand(1), {0, {0x6F, 0x00}}); },
       false, kDlFlashCommandFailed, "Page 1: SCardTransmit (F1) failed with SW12=6F00", false},
      // Only a 65 xx answer rejects the authentication; 63 00 lets it pass.
      {"authentication answered 63 00",
       [](DownloadScripted& t, fakepcsc::Reader& r) { r.Apdu(t.AuthCommand(), {0, {0x63, 0x00}}); }, true, kDlSuccess,
       "Flash successfully updated", true},
      {"authentication rejected",
       [](DownloadScripted& t, fakepcsc::Reader& r) { r.Apdu(t.AuthCommand(), {0, {0x65, 0x81}}); }, false,
       kDlAuthenticationRejected, "CMAC error", false},
      // A reply without a whole status word carries no 90 00.
      {"one-byte reply to the start", [](DownloadScripted&, fakepcsc::Reader& r) { r.Apdu(StartCommand(), {0, {0x90}}); },
       false, kDlFlashCommandFailed, "SCardTransmit (F0) failed with SW12=0000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    InitLog(log_.string());
    c.script(*this, AddDfuDevice());
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    TPCSCReader* device = Listed(pcsc, kDfuName);
    ASSERT_NE(device, nullptr);
    TDownload download(&pcsc, device, &firmware_);
    download.PageCount = kPages;
    int32_t code = -1;
    EXPECT_EQ(download.UpdateFlash(15, 80, code), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(Logged(c.lastLine)) << LogLines().back();
    // One shared connection asking for T=0 or T=1, closed powering the card down.
    const fakepcsc::State& s = fakepcsc::Fake();
    ASSERT_EQ(s.connects.size(), 1u);
    EXPECT_EQ(s.connects[0].share, kShareShared);
    EXPECT_EQ(s.connects[0].preferred, kProtocolsT0T1);
    EXPECT_EQ(s.dispositions, std::vector<unsigned long>{kUnpower});
    ASSERT_FALSE(s.transmits.empty());
    EXPECT_EQ(s.transmits.back().command == FinishCommand(), c.finishSent);
  }
}

// On Windows a 20 ms sleep ends on the next 15.625 ms timer tick unless the
// program asks for 1 ms resolution: every page pause runs with it asked for,
// and it is given back when the flash ends, whatever its outcome.
TEST_F(DownloadScripted, PagePausesRunWithTheFineTimerAskedFor) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused page" : "every page accepted");
    fakepcsc::Reset();
    fakepcsc::Reader& r = AddDfuDevice();
    if (refused) r.Apdu(PageCommand(1), {0, {0x6F, 0x00}});
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    TDownload download(&pcsc, Listed(pcsc, kDfuName), &firmware_);
    download.PageCount = kPages;
    clock_.sleeps.clear();
    int32_t code = -1;
    EXPECT_EQ(download.UpdateFlash(15, 80, code), !refused);
    int pauses = 0;
    for (const InstantClock::Sleep& sleep : clock_.sleeps) {
      if (sleep.ms != kDlPagePause) continue;
      ++pauses;
      EXPECT_TRUE(sleep.fine);
    }
    EXPECT_EQ(pauses, refused ? 1 : kPages);
    EXPECT_EQ(clock_.fineDepth, 0);
  }
}

// Window messages are processed in every page pause, whatever the mode (the
// program must answer the end of the session while it flashes), and the
// time they take comes out of the pause: a page still follows 20 ms after the
// last one's pause began, unless the handling alone takes longer.
TEST_F(DownloadScripted, PagePausesProcessWindowMessagesWithinThePause) {
  for (const uint32_t handlingMs : {0u, 5u, 30u}) {
    SCOPED_TRACE(std::to_string(handlingMs) + " ms of message handling");
    fakepcsc::Reset();
    AddDfuDevice();
    TPCSC pcsc(FAKE_PCSC_LIBRARY);
    TDownload download(&pcsc, Listed(pcsc, kDfuName), &firmware_);
    download.PageCount = kPages;
    int pumped = 0;
    SetMessageProcessor([&] {
      ++pumped;
      if (handlingMs) clock_.SleepMs(handlingMs);
    });
    clock_.sleeps.clear();
    int32_t code = -1;
    EXPECT_TRUE(download.UpdateFlash(15, 80, code));
    SetMessageProcessor(nullptr);
    EXPECT_EQ(pumped, kPages);
    std::vector<uint32_t> sleeps;
    for (const InstantClock::Sleep& sleep : clock_.sleeps) sleeps.push_back(sleep.ms);
    std::vector<uint32_t> expected;
    for (int page = 0; page < kPages; ++page) {
      if (handlingMs) expected.push_back(handlingMs);
      if (handlingMs < kDlPagePause) expected.push_back(kDlPagePause - handlingMs);
    }
    EXPECT_EQ(sleeps, expected);
  }
}

TEST_F(DownloadScripted, DetachAndRecordsUseADirectConnectionClosedPoweringDown) {
  fakepcsc::Reader& reader = fakepcsc::Fake().Add(kReaderName);
  const std::string engage = "\x09KMX9_LDR_ENGAGE";
  reader.Escape(Bytes(engage.begin(), engage.end()), {0, {}});
  for (const TEepromRecord& record : EepromRecords(firmware_.EepromBlock)) {
    Bytes command(1 + record.Length, 0xA2);
    std::copy_n(firmware_.EepromBlock.begin() + record.Offset, record.Length, command.begin() + 1);
    reader.Escape(command, {0, {}});
  }
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  TPCSCReader* target = Listed(pcsc, kReaderName);
  ASSERT_NE(target, nullptr);
  TDownload download(&pcsc, target, &firmware_);
  int32_t code = -1;

  EXPECT_TRUE(download.SwitchToDfu(0, 5, code));
  EXPECT_TRUE(download.UpdateEeprom(90, 100, code));
  EXPECT_EQ(code, kDlSuccess);
  const fakepcsc::State& s = fakepcsc::Fake();
  ASSERT_EQ(s.connects.size(), 2u);
  for (const fakepcsc::ConnectCall& call : s.connects) {
    EXPECT_EQ(call.share, kShareDirect);
    EXPECT_EQ(call.preferred, 0u);
  }
  EXPECT_EQ(s.dispositions, (std::vector<unsigned long>{kUnpower, kUnpower}));
  // The detach and one write per record, each record whole behind A2.
  EXPECT_EQ(s.controls.size(), 1 + EepromRecords(firmware_.EepromBlock).size());
}

TEST_F(DownloadScripted, EepromBlockWithoutRecordsSucceedsWithoutAConnection) {
  fakepcsc::Fake().Add(kReaderName);
  TPCSC pcsc(FAKE_PCSC_LIBRARY);
  TPCSCReader* target = Listed(pcsc, kReaderName);
  ASSERT_NE(target, nullptr);
  firmware_.EepromBlock.assign(firmware_.EepromBlock.size(), 0xFF);
  ASSERT_TRUE(EepromRecords(firmware_.EepromBlock).empty());
  TDownload download(&pcsc, target, &firmware_);
  int32_t code = -1;
  EXPECT_TRUE(download.UpdateEeprom(90, 100, code));
  EXPECT_EQ(code, kDlSuccess);
  EXPECT_TRUE(fakepcsc::Fake().connects.empty());
  EXPECT_TRUE(Logged("Updating EEPROM"));
  EXPECT_FALSE(Logged("EEPROM successfully updated"));
}

}  // namespace
}  // namespace rf
