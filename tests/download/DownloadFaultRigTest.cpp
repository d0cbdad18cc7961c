// The download engine against readers that fail at every step: the result
// code, the log, the device left behind, and the update flow's second run.
// Every time-out runs on the scaled clock, so no case waits the real 60 s.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "RigSupport.h"
#include "platform/Clock.h"

namespace rftest {
namespace {

// What happens after the failed run.
enum class Afterwards {
  Nothing,                // the run succeeded after all
  FlowRetryCompletes,     // the flow finds the reader under its name again and the second run completes
  UserRepeatCompletes,    // the device waits in DFU mode under another name: the flow finds no reader;
                          // the update repeated for the device in DFU mode completes
  UserRepeatFailsAgain,   // as before, but the repeated update fails with the same code
  DeviceGone,             // the device left for good: the flow finds no reader
  NotRetried,             // code 12: the flow does not retry
};

struct FaultCase {
  const char* label;
  json faults;            // faults the device is plugged with
  json faultsBeforeRun;   // set right before the run (null: none)
  json faultsLater;       // set when the run reports the progress laterAt (null: none)
  json extra;             // further description keys
  bool plugOtherDuringDfuWait;
  int32_t code;
  std::vector<std::string> lines;  // lines the log must hold in this order
  std::string lastLine;            // the run's last log line (a regular expression)
  const char* modeAfter;
  Afterwards afterwards;
  bool timesOut;                   // the run ends by a wait's time-out
  void (*checkState)(const json&); // the device's state after the run, beyond its mode
  int laterAt = 90;                // 15: the flash step begins; 90: the EEPROM step begins
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

// The rig's state after the failed run, beyond its mode.
void Untouched(const json& state) {
  EXPECT_EQ(state["firmware"]["text"], "1.00");
  EXPECT_EQ(state["flash"]["pagesReceived"], 0);
}

void BothDetachEscapesSent(const json& state) {
  Untouched(state);
  // The 16-byte escape, then the single byte 09.
  std::vector<std::string> detach;
  for (const json& command : state["commands"]) {
    if (command.value("type", "") == "escape" && command.value("in", "").starts_with("09")) {
      detach.push_back(command["in"].get<std::string>() + "/" + std::to_string(command["inLen"].get<int>()));
    }
  }
  EXPECT_EQ(detach, (std::vector<std::string>{"094B4D58395F4C44525F454E47414745/16", "09/1"}));
}

void Updated(const json& state) {
  EXPECT_EQ(state["firmware"]["text"], "1.01");
  EXPECT_EQ(state["eeprom"].size(), 7u);
}

void AskedFourTimes(const json& state) {
  int queries = 0;
  for (const json& command : state["commands"]) {
    if (command.value("in", "").starts_with("E0FE")) ++queries;
  }
  EXPECT_EQ(queries, 4) << "the identification and three more attempts";
  EXPECT_EQ(state["flash"]["pagesReceived"], 0);
}

void NoPage(const json& state) { EXPECT_EQ(state["flash"]["pagesReceived"], 0); }
void ThreePages(const json& state) { EXPECT_EQ(state["flash"]["pagesReceived"], 3); }
void SevenPages(const json& state) { EXPECT_EQ(state["flash"]["pagesReceived"], 7); }
void TwoHundredPages(const json& state) { EXPECT_EQ(state["flash"]["pagesReceived"], 200); }

void AllPagesNotFinished(const json& state) {
  EXPECT_EQ(state["flash"]["pagesReceived"], 448);
  EXPECT_EQ(state["flash"]["finishes"], 0);
  EXPECT_EQ(state["firmware"]["text"], "1.00");
}

void BlocksRejected(const json& state) {
  AllPagesNotFinished(state);
  EXPECT_EQ(state["flash"]["lastAuthStatus"], "6581");
}

void FlashedNoRecords(const json& state) {
  EXPECT_EQ(state["firmware"]["text"], "1.01");
  EXPECT_TRUE(state["eepromWrites"].empty());
}

void FlashedNeverBack(const json& state) { EXPECT_EQ(state["firmware"]["text"], "1.01"); }

void TwoRecords(const json& state) {
  EXPECT_EQ(state["firmware"]["text"], "1.01");
  EXPECT_EQ(state["eeprom"].size(), 2u);
  // Two written, the third refused by the driver, no fourth sent.
  std::vector<int> answers;
  for (const json& command : state["commands"]) {
    if (command.value("type", "") == "escape" && command.value("in", "").starts_with("A2")) {
      answers.push_back(command.value("rv", -1));
    }
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[1], 0);
  EXPECT_NE(answers[2], 0);
}

void Nothing(const json&) {}

const json kNone = nullptr;
json Fault(json fault) { return json::array({std::move(fault)}); }

const FaultCase kCases[] = {
    {"DirectConnectionRefused", json::array(), Fault({{"kind", "refuseConnect"}, {"times", 1}}), kNone,
     json::object(), false, rf::kDlConnectFailed,
     {"Switching device to DFU mode", "ScardConnect(SCARD_SHARE_DIRECT) failed"},
     "ScardConnect\\(SCARD_SHARE_DIRECT\\) failed", "normal", Afterwards::FlowRetryCompletes, false, Untouched},
    {"BothDetachEscapesRefused", Fault({{"kind", "error"}, {"at", "detach"}, {"times", 2}}), kNone, kNone,
     json::object(), false, rf::kDlDetachFailed,
     {"Switching device to DFU mode", "Device connected", "ScardControl(READER_DFU_DETACH) failed"},
     "ScardControl\\(READER_DFU_DETACH\\) failed", "normal", Afterwards::FlowRetryCompletes, false, BothDetachEscapesSent},
    {"FirstDetachEscapeRefused", Fault({{"kind", "error"}, {"at", "detach"}, {"times", 1}}), kNone, kNone,
     json::object(), false, rf::kDlSuccess, {"Device connected", "Waiting for DFU device", "EEPROM successfully updated"},
     "EEPROM successfully updated", "normal", Afterwards::Nothing, false, Updated},
    {"DfuDeviceNeverAppears", Fault({{"kind", "neverBack"}, {"at", "detach"}}), kNone, kNone, json::object(), false,
     rf::kDlDeviceNotFound, {"Waiting for DFU device", "no device present", "DFU device not found. Timeout."},
     "DFU device not found\\. Timeout\\.", "gone", Afterwards::DeviceGone, true, Nothing},
    {"OtherReaderPluggedDuringDfuWait", json::array(), kNone, kNone, {{"reenumDelayMs", 600}}, true,
     rf::kDlDeviceNotFound, {"Waiting for DFU device", "Present devices: 1", "DFU device not found. Timeout."},
     "DFU device not found\\. Timeout\\.", "dfu", Afterwards::UserRepeatCompletes, true, Nothing},
    {"SilentBootLoader", Fault({{"kind", "noVersionQuery"}, {"times", 0}}), kNone, kNone, json::object(), false,
     rf::kDlBootloaderNotSupported,
     {"DFU device found (1)", "Bootloader = V0.0", "Bootloader = V0.0", "Bootloader = V0.0", "Bootloader = V0.0"},
     "Bootloader = V0\\.0", "dfu", Afterwards::NotRetried, false, AskedFourTimes},
    {"BootLoaderAnswersTheThirdQuery", Fault({{"kind", "noVersionQuery"}, {"times", 2}}), kNone, kNone,
     json::object(), false, rf::kDlSuccess,
     {"DFU device found (1)", "Bootloader = V0.0", "Bootloader = V0.0", "Bootloader = V1.3", "Updating Flash"},
     "EEPROM successfully updated", "normal", Afterwards::Nothing, false, Updated},
    {"StartRefused", Fault({{"kind", "status"}, {"at", "start"}, {"sw", "6985"}}), kNone, kNone, json::object(), false,
     rf::kDlFlashCommandFailed, {"Updating Flash", "SCardTransmit (F0) failed with SW12=6985"},
     "SCardTransmit \\(F0\\) failed with SW12=6985", "dfu", Afterwards::UserRepeatCompletes, false, NoPage},
    // The boot loader's slot refuses the shared connection: nothing was sent,
    // so there is nothing to disconnect.
    {"SharedConnectionRefused", json::array(), kNone, Fault({{"kind", "refuseConnect"}, {"times", 1}}),
     json::object(), false, rf::kDlConnectFailed, {"Bootloader = V1.3", "Updating Flash"},
     "ScardConnect\\(SCARD_SHARE_SHARED\\) faild", "dfu", Afterwards::UserRepeatCompletes, false, NoPage, 15},
    // Commands the driver cannot carry to the boot loader: the log shows the
    // PC/SC status (the finish command's line keeps its spelling).
    {"StartNotTransmitted", Fault({{"kind", "error"}, {"at", "start"}}), kNone, kNone, json::object(), false,
     rf::kDlFlashCommandFailed, {"Updating Flash"}, "SCardTransmit \\(F0\\) failed with 80100016", "dfu",
     Afterwards::UserRepeatCompletes, false, NoPage},
    {"PageNotTransmitted", Fault({{"kind", "error"}, {"at", "page"}, {"n", 3}}), kNone, kNone, json::object(), false,
     rf::kDlFlashCommandFailed, {"Total pages: 448", "Page 2: OK"}, "Page 3: SCardTransmit \\(F1\\) failed with 80100016",
     "dfu", Afterwards::UserRepeatCompletes, false, ThreePages},
    {"AuthenticationNotTransmitted", Fault({{"kind", "error"}, {"at", "auth"}}), kNone, kNone, json::object(), false,
     rf::kDlFlashCommandFailed, {"Page 447: OK"}, "SCardTransmit \\(FC\\) failed with 80100016", "dfu",
     Afterwards::UserRepeatCompletes, false, AllPagesNotFinished},
    {"FinishNotTransmitted", Fault({{"kind", "error"}, {"at", "finish"}}), kNone, kNone, json::object(), false,
     rf::kDlFlashCommandFailed, {"SCardTransmit (FC) succeeded"}, "SCardTrasmit \\(FF\\) failed with 80100016", "dfu",
     Afterwards::UserRepeatCompletes, false, AllPagesNotFinished},
    {"PageRefused", Fault({{"kind", "status"}, {"at", "page"}, {"n", 7}, {"sw", "6A82"}}), kNone, kNone,
     json::object(), false, rf::kDlFlashCommandFailed,
     {"Total pages: 448", "Page 6: OK", "Page 7: SCardTransmit (F1) failed with SW12=6A82"},
     "Page 7: SCardTransmit \\(F1\\) failed with SW12=6A82", "dfu", Afterwards::UserRepeatCompletes, false, SevenPages},
    {"UnplugMidFlash", Fault({{"kind", "unplug"}, {"at", "page"}, {"n", 200}}), kNone, kNone, json::object(), false,
     rf::kDlFlashCommandFailed, {"Page 199: OK"}, "Page 200: SCardTransmit \\(F1\\) failed with [0-9A-F]{8}", "dfu",
     Afterwards::UserRepeatCompletes, false, TwoHundredPages},
    {"CmacError", Fault({{"kind", "status"}, {"at", "auth"}, {"sw", "6581"}}), kNone, kNone, json::object(), false,
     rf::kDlAuthenticationRejected, {"Page 447: OK", "CMAC error"}, "CMAC error", "dfu",
     Afterwards::UserRepeatCompletes, false, AllPagesNotFinished},
    // A device with another key rejects the blocks of this firmware every time.
    {"CmacErrorForeignKey", json::array(), kNone, kNone, {{"key", "F0E1D2C3B4A5968778695A4B3C2D1E0F"}}, false,
     rf::kDlAuthenticationRejected, {"Page 447: OK", "CMAC error"}, "CMAC error", "dfu",
     Afterwards::UserRepeatFailsAgain, false, BlocksRejected},
    {"FinishRefused", Fault({{"kind", "status"}, {"at", "finish"}, {"sw", "6F00"}}), kNone, kNone, json::object(),
     false, rf::kDlFlashCommandFailed, {"SCardTransmit (FC) succeeded", "SCardTransmit (FF) failed with SW12=6F00"},
     "SCardTransmit \\(FF\\) failed with SW12=6F00", "dfu", Afterwards::UserRepeatCompletes, false, AllPagesNotFinished},
    {"ReaderNeverReturns", Fault({{"kind", "neverBack"}, {"at", "finish"}}), kNone, kNone, json::object(), false,
     rf::kDlDeviceNotFound, {"Flash successfully updated", "Waiting for card reader.", "Card reader not found. Timeout."},
     "Card reader not found\\. Timeout\\.", "gone", Afterwards::DeviceGone, true, FlashedNeverBack},
    {"EepromConnectionRefusedOnce", json::array(), kNone, Fault({{"kind", "refuseConnect"}, {"times", 1}}),
     json::object(), false, rf::kDlSuccess,
     {"Updating EEPROM", "SCardConnect(SCARD_SHARE_DIRECT) failed", "EEPROM successfully updated"},
     "EEPROM successfully updated", "normal", Afterwards::Nothing, false, Updated},
    {"EepromConnectionRefusedTwice", json::array(), kNone, Fault({{"kind", "refuseConnect"}, {"times", 2}}),
     json::object(), false, rf::kDlConnectFailed,
     {"Updating EEPROM", "SCardConnect(SCARD_SHARE_DIRECT) failed", "SCardConnect(SCARD_SHARE_DIRECT) retry failed"},
     "SCardConnect\\(SCARD_SHARE_DIRECT\\) retry failed", "normal", Afterwards::FlowRetryCompletes, false, FlashedNoRecords},
    {"EepromWriteRefusedAtRecord3", Fault({{"kind", "error"}, {"at", "eeprom"}, {"n", 2}}), kNone, kNone,
     json::object(), false, rf::kDlEepromWriteFailed, {"Updating EEPROM"},
     "SCardControl\\(READER_CONFIG_WRITE\\) failed with [0-9A-F]{8}", "normal", Afterwards::FlowRetryCompletes, false, TwoRecords},
};

bool HoldsInOrder(const std::vector<std::string>& log, const std::vector<std::string>& lines, std::string* missing) {
  size_t at = 0;
  for (const std::string& line : lines) {
    while (at < log.size() && log[at] != line) ++at;
    if (at == log.size()) {
      *missing = line;
      return false;
    }
    ++at;
  }
  return true;
}

void ExpectComplete(const json& state) {
  EXPECT_EQ(state["mode"], "normal");
  EXPECT_EQ(state["firmware"]["text"], "1.01");
  EXPECT_EQ(state["eeprom"].size(), 7u);
}

class DownloadFault : public testing::TestWithParam<FaultCase> {
protected:
  void SetUp() override {
    StartLog();
    firmware_ = LoadFirmware(InternalContainerFile());
  }
  void TearDown() override { rf::SetMessageProcessor(nullptr); }

  RigDevices devices_;
  std::unique_ptr<rf::TFirmware> firmware_;
};

TEST_P(DownloadFault, EndsWithItsCodeAndTheFlowRecovers) {
  const FaultCase& c = GetParam();
  json description = {{"pid", "3A10"}, {"serial", "RF0400"}, {"firmware", "1.00"}, {"bootloader", "1.3"},
                      {"faults", c.faults}};
  description.update(c.extra);
  rig::Plugged device;
  ASSERT_TRUE(devices_.Plug(description, &device));
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  rf::TPCSCReader* reader = pcsc.FindReader(device.reader);
  ASSERT_NE(reader, nullptr);
  const std::string name = reader->Name;
  std::string error;
  if (!c.faultsBeforeRun.is_null()) {
    ASSERT_TRUE(Rig().SetFaults(device.id, c.faultsBeforeRun, &error)) << error;
  }

  rf::TDownload download(&pcsc, reader, firmware_.get());
  bool laterFaultsSet = false;
  download.OnProgress = [&](int value) {
    if (value == c.laterAt && !c.faultsLater.is_null() && !laterFaultsSet) {
      laterFaultsSet = true;
      std::string faultError;
      EXPECT_TRUE(Rig().SetFaults(device.id, c.faultsLater, &faultError)) << faultError;
    }
  };
  rig::Plugged other;
  bool otherPlugged = false;
  if (c.plugOtherDuringDfuWait) {
    rf::SetMessageProcessor([&] {
      if (otherPlugged || !LogHas("Present DFU devices: 0")) return;
      otherPlugged = true;
      ASSERT_TRUE(devices_.Plug({{"pid", "3B10"}, {"serial", "RF0499"}}, &other));
    });
  }

  int32_t code = -1;
  const uint32_t start = ClockMs();
  const bool ok = download.Execute(code);
  const uint32_t elapsed = ClockMs() - start;
  rf::SetMessageProcessor(nullptr);

  EXPECT_EQ(ok, c.code == rf::kDlSuccess);
  EXPECT_EQ(code, c.code);
  const std::vector<std::string> log = LogTexts();
  std::string missing;
  EXPECT_TRUE(HoldsInOrder(log, c.lines, &missing)) << "missing \"" << missing << "\"";
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(std::regex_match(log.back(), std::regex(c.lastLine))) << "last line: " << log.back();
  if (c.plugOtherDuringDfuWait) {
    EXPECT_TRUE(otherPlugged);
    // The passes after the newcomer arrived list two readers; none is taken.
    EXPECT_TRUE(LogHas("  1: " + other.reader + " - NOM") || LogHas("  2: " + other.reader + " - NOM"));
  }
  // No run outlasts its time-outs: one that ends by a wait's time-out took
  // the 60 s and little more than the pauses besides; any other ends well
  // before a wait could have timed out.
  constexpr uint32_t kPauses = rf::kDlDfuSettle + 448u * rf::kDlPagePause;
  if (c.timesOut) {
    EXPECT_GE(elapsed, rf::kDlDfuWaitTimeout);
    EXPECT_LT(elapsed, rf::kDlDfuWaitTimeout + kPauses + 20000u);
  } else {
    EXPECT_LT(elapsed, rf::kDlDfuWaitTimeout + kPauses);
  }
  // The download keeps a reader the list holds, or none: never one that a
  // wait's refreshes freed.
  if (download.Reader) {
    bool listed = false;
    for (const auto& item : pcsc.Readers()) listed = listed || item.Reader.get() == download.Reader;
    EXPECT_TRUE(listed) << "the download holds a reader that is no longer listed";
  }
  const json afterRun = devices_.State(device);
  EXPECT_EQ(afterRun["mode"], c.modeAfter);
  c.checkState(afterRun);

  if (c.afterwards == Afterwards::Nothing) {
    ExpectComplete(devices_.State(device));
    return;
  }
  if (c.afterwards == Afterwards::NotRetried) return;

  // The update flow's retry: the reader listed under the remembered name.
  const size_t firstRunLines = LogCount();
  bool found = false;
  const bool retried = RetryAsUpdateFlow(pcsc, download, name, code, &found);
  if (c.afterwards == Afterwards::FlowRetryCompletes) {
    ASSERT_TRUE(found);
    EXPECT_TRUE(retried);
    EXPECT_EQ(code, rf::kDlSuccess);
    EXPECT_EQ(LogTexts().back(), "EEPROM successfully updated");
    ExpectComplete(devices_.State(device));
    return;
  }
  EXPECT_FALSE(found) << "the device no longer answers under " << name;
  EXPECT_FALSE(retried);
  EXPECT_EQ(LogCount(), firstRunLines);
  if (c.afterwards == Afterwards::DeviceGone) return;

  // The device waits in DFU mode: the user updates it from the list.
  std::string dfuName;
  ASSERT_TRUE(devices_.WaitReader(device, "dfu", &dfuName));
  pcsc.Refresh(true);
  rf::TPCSCReader* dfuReader = pcsc.FindReader(dfuName);
  ASSERT_NE(dfuReader, nullptr);
  EXPECT_TRUE(dfuReader->IsDfu);
  EXPECT_EQ(dfuReader->DfuState, 2);
  rf::TDownload repeat(&pcsc, dfuReader, firmware_.get());
  const bool repeated = repeat.Execute(code);
  if (c.afterwards == Afterwards::UserRepeatFailsAgain) {
    EXPECT_FALSE(repeated);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(devices_.State(device)["mode"], "dfu");
    return;
  }
  EXPECT_TRUE(repeated);
  EXPECT_EQ(code, rf::kDlSuccess);
  EXPECT_EQ(LogTexts().back(), "EEPROM successfully updated");
  ExpectComplete(devices_.State(device));
}

INSTANTIATE_TEST_SUITE_P(Rig, DownloadFault, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& p) { return p.param.label; });

}  // namespace
}  // namespace rftest
