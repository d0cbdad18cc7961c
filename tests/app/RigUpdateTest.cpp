// Whole updates against the simulated readers: the silent batch, the update
// flow's retry, refusal and outcome messages, no-wait mode and the device list
// following the bus.
#include "RigFixture.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"

namespace rf::test {
namespace {

class RigUpdate : public TRigFormTest {
protected:
  std::optional<int> StartWith101(std::vector<std::string> extra = {}) {
    std::vector<std::string> parameters{Local(Container101(), "fw.bin")};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    return Start(parameters);
  }
  static std::string Starting(const std::string& name) { return "Starting FW download, device = " + name; }
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : LogTexts())
      if (line == text) ++n;
    return n;
  }
};

// --- silent batch ------------------------------------------------------------------

TEST_F(RigUpdate, SilentBatchUpdatesOnlyOlderReaders) {
  const rig::Plugged older = Plug({{"id", "older"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  const rig::Plugged current = Plug({{"id", "current"}, {"serial", "RF0002"}, {"firmware", "1.01"}});
  EXPECT_EQ(StartWith101({"/s"}), kExitOK);
  // The run's report, as a fleet tool reads it.
  const TReportDevice* updated = nullptr;
  const TReportDevice* upToDate = nullptr;
  for (const TReportDevice& device : Form().Report().Devices()) {
    if (device.Name == older.reader) updated = &device;
    if (device.Name == current.reader) upToDate = &device;
  }
  ASSERT_NE(updated, nullptr);
  ASSERT_NE(upToDate, nullptr);
  EXPECT_EQ(updated->Action, TReportAction::Updated);
  EXPECT_EQ(updated->FirmwareBefore, "1.00");
  EXPECT_EQ(updated->FirmwareAfter, "1.01");
  EXPECT_EQ(updated->ResultCode, 0);
  EXPECT_GT(updated->Seconds, 0);
  EXPECT_EQ(upToDate->Action, TReportAction::UpToDate);
  EXPECT_EQ(FirmwareOf("older"), "1.01");
  EXPECT_EQ(Detaches("current"), 0);
  EXPECT_TRUE(Logged(Starting(older.reader)));
  EXPECT_FALSE(Logged(Starting(current.reader)));
  EXPECT_EQ(Count("Firmware successfully updated."), 1);
  // The container's seven EEPROM records reached the reader.
  EXPECT_EQ(State("older")["eeprom"].size(), 7u);
}

// A reader at the new firmware whose update was interrupted (its records
// never arrived) is completed by plain silent mode; success takes it out of
// the journal, and the next run leaves it alone.
TEST_F(RigUpdate, InterruptedUpdateIsCompletedAndThenForgotten) {
  const rig::Plugged half = Plug({{"id", "half"}, {"serial", "RF0001"}, {"firmware", "1.01"}});
  pending_->Entries = {{"RF0001", "3A10 1.01"}};
  EXPECT_EQ(StartWith101({"/s"}), kExitOK);
  EXPECT_TRUE(LoggedInOrder({Starting(half.reader), "Completing an interrupted update", "Switching device to DFU mode",
                             "Firmware successfully updated."}));
  EXPECT_EQ(State("half")["eeprom"].size(), 7u);
  EXPECT_TRUE(pending_->Entries.empty());
  Close();

  InitLog(Dir() + "log2.txt");
  EXPECT_EQ(StartWith101({"/s"}), kExitOK);
  EXPECT_EQ(Detaches("half"), 1);
}

// The journal completes the update it names and nothing else: an entry counts
// only for the firmware that lists its product id and carries its version, and
// a device in DFU mode is matched only by its boot loader's serial number,
// which may be the reader's, another or none.
TEST_F(RigUpdate, JournalCompletesOnlyTheUpdateItNames) {
  struct Case {
    const char* name;
    json device;  // besides its id and serial number RF0001
    TStoredEntries entries;
    std::vector<std::string> options;
    bool downloads;   // an update of the device was started
    int exitCode;
    bool entryAfter;  // RF0001 is still journalled afterwards
    const char* logged;  // the start of a line the run logged
  };
  const json dfu = {{"startMode", "dfu"}};
  const Case cases[] = {
      {"its own update", {{"firmware", "1.01"}}, {{"RF0001", "3A10 1.01"}}, {"/s"}, true, kExitOK, false,
       "Completing an interrupted update"},
      {"a newer version", {{"firmware", "1.02"}}, {{"RF0001", "3A10 1.05"}}, {"/s"}, false, kExitOK, true,
       "Interrupted update of another firmware (3A10 1.05), device = "},
      {"another product", {{"firmware", "1.00"}, {"pid", "3A20"}}, {{"RF0001", "3A20 1.01"}}, {"/s"}, false,
       kExitNoDevice, true, "Interrupted update of another firmware (3A20 1.01), device = "},
      {"another product in DFU mode", {{"startMode", "dfu"}, {"bootSerial", "reader"}}, {{"RF0001", "3A20 1.01"}},
       {"/s"}, false, kExitNoDevice, true, "Interrupted update of another firmware (3A20 1.01), device = "},
      {"boot loader with the reader's serial", {{"startMode", "dfu"}, {"bootSerial", "reader"}},
       {{"RF0001", "3A10 1.01"}}, {"/s"}, true, kExitOK, false, "Completing an interrupted update"},
      {"boot loader with another serial", {{"startMode", "dfu"}, {"bootSerial", "other"}}, {{"RF0001", "3A10 1.01"}},
       {"/s"}, false, kExitNoDevice, true, "No interrupted update could be matched to the DFU device "},
      {"boot loader without a serial", {{"startMode", "dfu"}, {"bootSerial", "none"}}, {{"RF0001", "3A10 1.01"}},
       {"/s"}, false, kExitNoDevice, true, "No interrupted update could be matched to the DFU device "},
      // Taken by "ignoreversion", the returning reader's serial number
      // completes the entry.
      {"boot loader with another serial, ignoreversion", {{"startMode", "dfu"}, {"bootSerial", "other"}},
       {{"RF0001", "3A10 1.01"}}, {"/s", "/iv"}, true, kExitOK, false, "Device is already in DFU mode"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitLog(Dir() + "journal" + std::to_string(++n) + ".txt");
    json config = c.device;
    config["id"] = "d" + std::to_string(n);
    config["serial"] = "RF0001";
    const rig::Plugged dev = Plug(config);
    pending_->Entries = c.entries;
    EXPECT_EQ(StartWith101(c.options), c.exitCode);
    Close();
    EXPECT_EQ(LogIndex(Starting(dev.reader)) >= 0, c.downloads);
    EXPECT_EQ(pending_->Holds("RF0001"), c.entryAfter);
    bool logged = false;
    for (const std::string& line : LogTexts()) logged = logged || line.rfind(c.logged, 0) == 0;
    EXPECT_TRUE(logged) << c.logged;
    if (c.downloads) {
      EXPECT_EQ(FirmwareOf(config["id"]), "1.01");
    } else if (c.device.contains("firmware")) {
      EXPECT_EQ(FirmwareOf(config["id"]), c.device["firmware"]);
    }
    std::string error;
    EXPECT_TRUE(rig_->Unplug(config["id"], &error)) << error;
    EXPECT_TRUE(rig_->WaitListed(dev.reader, false, 10000));
  }
}

// An update that provably never reached the reader (the connection or the
// detach refused with an answer) leaves the journal as it was; one whose
// detach may have taken effect (its answer lost) keeps the entry.
TEST_F(RigUpdate, FailureBeforeTheSwitchLeavesTheJournalAsItWas) {
  struct Case {
    const char* name;
    json faults;
    TStoredEntries entries;
    TStoredEntries after;
  };
  const json refuseConnect = json::array({{{"kind", "refuseConnect"}, {"times", 0}}});
  const json lostDetach = json::array({{{"kind", "unplug"}, {"at", "detach"}, {"back", false}}});
  const Case cases[] = {
      {"connection refused", refuseConnect, {}, {}},
      // Windows' class driver listed the reader while it passed escapes on,
      // and refuses them now: SCARD_E_UNSUPPORTED_FEATURE.
      {"detach refused", nullptr, {}, {}},
      {"connection refused, entry of an earlier run", refuseConnect, {{"RF0001", "3A10 1.00"}},
       {{"RF0001", "3A10 1.00"}}},
      {"detach answer lost", lostDetach, {}, {{"RF0001", "3A10 1.01"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitLog(Dir() + "before" + std::to_string(++n) + ".txt");
    const std::string id = "b" + std::to_string(n);
    json config = {{"id", id}, {"serial", "RF0001"}};
    if (c.faults.is_null()) {
      config["driver"] = "msccid";
      config["escapeEnabled"] = true;
    }
    const rig::Plugged dev = Plug(config);
    pending_->Entries = c.entries;
    StartWith101();
    std::string error;
    if (c.faults.is_null()) {
      EXPECT_TRUE(rig_->SetEscape(id, false, &error)) << error;
    } else {
      SetFaults(id, c.faults);
    }
    Form().UpdateEntry(0);
    Close();
    EXPECT_TRUE(LoggedInOrder({Starting(dev.reader), "Switching device to DFU mode", "Firmware update failed (1)."}));
    EXPECT_EQ(pending_->Entries, c.after);
    rig_->SetFaults(id, json::array(), &error);
    if (rig_->Unplug(id, &error)) {
      EXPECT_TRUE(rig_->WaitListed(dev.reader, false, 10000));
    }
  }
}

TEST_F(RigUpdate, SilentIgnoreVersionUpdatesCurrentReadersAndDevicesInDfuMode) {
  Plug({{"id", "current"}, {"serial", "RF0002"}, {"firmware", "1.01"}});
  Plug({{"id", "newer"}, {"serial", "RF0003"}, {"firmware", "1.20"}});
  Plug({{"id", "stuck"}, {"serial", "RF0004"}, {"startMode", "dfu"}});
  EXPECT_EQ(StartWith101({"/s", "/iv"}), kExitOK);
  EXPECT_EQ(FirmwareOf("current"), "1.01");
  EXPECT_EQ(FirmwareOf("newer"), "1.01");
  EXPECT_EQ(FirmwareOf("stuck"), "1.01");
  EXPECT_EQ(State("stuck").value("mode", ""), "normal");
  EXPECT_EQ(Count("Firmware successfully updated."), 3);
  EXPECT_TRUE(Logged("Device is already in DFU mode"));
}

TEST_F(RigUpdate, SilentBatchStopsAtTheFirstFailure) {
  // The first reader by name rejects the authentication blocks and stays in
  // DFU mode; the second, older too, is left alone.
  Plug({{"id", "first"}, {"serial", "RF0001"}});
  Plug({{"id", "second"}, {"serial", "RF0002"}});
  SetFaults("first", json::array({{{"kind", "status"}, {"at", "auth"}, {"sw", "6581"}, {"times", 0}}}));
  EXPECT_EQ(StartWith101({"/s"}), kExitUpdateFailed);
  EXPECT_EQ(Detaches("second"), 0);
  EXPECT_EQ(FirmwareOf("second"), "1.00");
  EXPECT_TRUE(Logged("Firmware update failed (1)."));
  EXPECT_FALSE(Logged("Firmware successfully updated."));
}

TEST_F(RigUpdate, SilentBatchSkipsGenericDriverReadersOfTheHpKeyboard) {
  // The keyboard on Microsoft's driver is skipped even without "warnccid";
  // the maker's reader beside it is updated.
  Plug({{"id", "hp"}, {"vid", "03F0"}, {"pid", "114A"}, {"product", "HP Smartcard CCID Keyboard"},
        {"serial", "HP0001"}, {"driver", "msccid"}, {"escapeEnabled", true}});
  Plug({{"id", "maker"}, {"serial", "RF0001"}});
  EXPECT_EQ(Start({ContainerFor({0x3A10, 0x114A}, "both.bin"), "/s"}), kExitOK);
  EXPECT_TRUE(Logged("Skipping and Warning for MS CCID reader VIDPID 03F0114A"));
  EXPECT_EQ(FirmwareOf("maker"), "1.01");
  EXPECT_EQ(Detaches("hp"), 0);
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_NE(view_.Messages[0].Text.find(LangText(msgUseHpDriver)), std::string::npos);
}

// --- the update flow -----------------------------------------------------------------

TEST_F(RigUpdate, ReaderHoldingACardIsRefused) {
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"cardPresent", true}});
  StartWith101();
  const size_t lines = LogLines().size();
  Form().UpdateEntry(0);
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_EQ(view_.Messages[0].Text, LangText(msgCardPresent) + "<br>" + LangText(msgRemoveCard));
  EXPECT_EQ(LogLines().size(), lines);
  EXPECT_EQ(Detaches("r"), 0);
}

TEST_F(RigUpdate, SuccessfulUpdateShowsItsMessageAndTheUpdatedReader) {
  const rig::Plugged dev = Plug({{"id", "r"}, {"serial", "RF0001"}});
  StartWith101();
  ASSERT_EQ(view_.Items, std::vector<std::string>{dev.reader});
  Form().UpdateEntry(0);

  EXPECT_EQ(FirmwareOf("r"), "1.01");
  EXPECT_EQ(Count("Firmware successfully updated."), 1);
  EXPECT_FALSE(Logged("Firmware update failed (1)."));
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_FALSE(view_.Messages[0].Error);
  EXPECT_EQ(view_.Messages[0].Text, LangText(msgUpdateSucceeded) + "<br><br>" + LangText(msgViewLog));
  view_.Messages[0].OnLink(1, "Click here to view the log file.");
  EXPECT_EQ(view_.LogOpened, 1);

  // Progress ran from 0 to 100 without going back.
  ASSERT_FALSE(view_.Progress.empty());
  EXPECT_EQ(view_.Progress.front(), 0);
  EXPECT_EQ(view_.Progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(view_.Progress.begin(), view_.Progress.end()));
  EXPECT_FALSE(view_.ProgressActive);
  EXPECT_TRUE(view_.ListEnabled);
  EXPECT_TRUE(view_.ListTimer);
  // Identified anew: the list shows the reader with its new firmware.
  EXPECT_EQ(view_.Items, std::vector<std::string>{dev.reader});
  const TPCSCReader* reader = Form().PCSC->FindReader(dev.reader);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->FirmwareMinor, 1u);
}

TEST_F(RigUpdate, FirstRunNotFindingTheDfuDeviceIsRetried) {
  // The detach is answered but the device stays: the first run ends with
  // code 11, the reader is still there under its name, the retry succeeds.
  const rig::Plugged dev = Plug({{"id", "r"}, {"serial", "RF0001"}});
  StartWith101();
  SetFaults("r", json::array({{{"kind", "status"}, {"at", "detach"}, {"sw", "9000"}}}));
  Form().UpdateEntry(0);
  EXPECT_TRUE(LoggedInOrder({Starting(dev.reader), "DFU device not found. Timeout.", "Firmware update failed (1).",
                             "Firmware successfully updated."}));
  EXPECT_FALSE(Logged("Firmware update failed (2)."));
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_FALSE(view_.Messages[0].Error);
}

TEST_F(RigUpdate, ReaderGoneAfterAFailedRun) {
  const rig::Plugged dev = Plug({{"id", "r"}, {"serial", "RF0001"}});
  StartWith101();
  SetFaults("r", json::array({{{"kind", "neverBack"}, {"at", "detach"}}}));
  Form().UpdateEntry(0);
  EXPECT_EQ(LogTexts().back(), "Firmware update failed (1).");
  EXPECT_EQ(Detaches("r"), 1);  // no second run
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_TRUE(view_.Messages[0].Error);
  EXPECT_EQ(view_.Messages[0].Text, LangText(msgReaderLost));
  EXPECT_FALSE(Form().CompatibleChecked());
  EXPECT_FALSE(Form().Busy);
  EXPECT_TRUE(view_.ListTimer);
}

TEST_F(RigUpdate, BootLoaderThatDoesNotAnswerEndsWithoutRetry) {
  const rig::Plugged dev = Plug({{"id", "r"}, {"serial", "RF0001"}});
  StartWith101();
  SetFaults("r", json::array({{{"kind", "noVersionQuery"}, {"times", 0}}}));
  Form().UpdateEntry(0);
  EXPECT_TRUE(LoggedInOrder({Starting(dev.reader), "Bootloader = V0.0", "This bootloader is not supported!"}));
  EXPECT_FALSE(Logged("Firmware update failed (1)."));
  EXPECT_FALSE(Logged("Firmware update failed (2)."));
  EXPECT_EQ(Detaches("r"), 1);
  EXPECT_FALSE(Form().CompatibleChecked());
  ASSERT_EQ(view_.Messages.size(), 1u);
  const TShownMessage& message = view_.Messages[0];
  EXPECT_TRUE(message.Error);
  EXPECT_EQ(message.Text, "<b>" + LangText(msgBadBootloader) + "</b><br><br>" + LangText(msgCannotSwitchBack) +
                              "<br>" + LangText(msgReplacement) + "<br><br>" + LangText(msgViewLog));
  message.OnLink(1, "technical support");
  message.OnLink(2, "Click here to view the log file.");
  EXPECT_EQ(view_.LinksOpened, std::vector<std::string>{LangText(msgSupportUrl)});
  EXPECT_EQ(view_.LogOpened, 1);
  // Its boot loader does not answer, so the device in DFU mode is not listed.
  EXPECT_TRUE(view_.Items.empty());
  EXPECT_EQ(State("r").value("mode", ""), "dfu");
}

TEST_F(RigUpdate, NoWaitModeUpdatesWithoutMessagesAndEnds) {
  Plug({{"id", "r"}, {"serial", "RF0001"}});
  EXPECT_EQ(StartWith101({"/nw"}), std::nullopt);
  Tick();
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  EXPECT_TRUE(Logged("Firmware successfully updated."));
  EXPECT_TRUE(view_.Messages.empty());
  EXPECT_EQ(view_.Ended, std::nullopt);
  Tick();
  EXPECT_EQ(view_.Ended, kExitNoWait);
}

// --- the device list ---------------------------------------------------------------------

TEST_F(RigUpdate, UnpluggingTheOnlyReaderShowsTheNoDevicePageOnTheNextTick) {
  const rig::Plugged dev = Plug({{"id", "r"}, {"serial", "RF0001"}});
  StartWith101();
  EXPECT_EQ(view_.ListPage, true);
  std::string error;
  ASSERT_TRUE(rig_->Unplug("r", &error)) << error;
  Tick();
  EXPECT_EQ(view_.ListPage, false);
  EXPECT_TRUE(view_.Items.empty());
}

TEST_F(RigUpdate, DeviceStuckInDfuModeIsShownAtStart) {
  const rig::Plugged dev = Plug({{"id", "stuck"}, {"serial", "RF0004"}, {"startMode", "dfu"}});
  StartWith101();
  EXPECT_FALSE(Form().CompatibleChecked());
  EXPECT_EQ(view_.Items, std::vector<std::string>{dev.reader});
  // Updated from the list like any other device.
  Form().UpdateEntry(0);
  EXPECT_EQ(FirmwareOf("stuck"), "1.01");
  EXPECT_TRUE(Logged("Firmware successfully updated."));
}

TEST_F(RigUpdate, EscapesEnabledForAGenericDriverReaderListIt) {
  Plug({{"id", "g"}, {"serial", "RF0009"}, {"driver", "msccid"}});
  driver_.OnEnable = [this] {
    std::string error;
    EXPECT_TRUE(rig_->SetEscape("g", true, &error)) << error;
  };
  StartWith101();
  EXPECT_EQ(driver_.EnableCalls.size(), 1u);
  ASSERT_EQ(view_.Items.size(), 1u);
  EXPECT_TRUE(Form().PCSC->FindReader(view_.Items[0])->UsesMsCcid);
}

}  // namespace
}  // namespace rf::test
