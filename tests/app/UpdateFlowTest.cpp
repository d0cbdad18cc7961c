// The update flow up to the download and around a failed one, and the silent
// batch's choice of readers, over the scripted PC/SC library. The scripted
// readers refuse the detach escape, so every download fails before the reader
// leaves; whole updates run against the rig (RigUpdateTest).
#include <algorithm>

#include "FakeReaders.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "platform/Clock.h"

namespace rf::test {
namespace {

const char kReader[] = "Corvanex VELDA 310 F (SN0001) 00 00";

class UpdateFlow : public TFakeFormTest {
protected:
  std::optional<int> StartWith101(std::vector<std::string> extra = {}) {
    std::vector<std::string> parameters{Local(Container101(), "fw.bin")};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    return Start(parameters);
  }
  static std::string Starting(const std::string& name) { return "Starting FW download, device = " + name; }
};

TEST_F(UpdateFlow, ReaderHoldingACardIsRefusedWithNothingLogged) {
  AddFakeReader({.Name = kReader, .CardPresent = true});
  StartWith101();
  const size_t lines = LogLines().size();
  const size_t escapes = fakepcsc::Fake().EscapesTo(kReader).size();
  Form().UpdateEntry(0);
  EXPECT_EQ(view_.Focused, 1);
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_TRUE(view_.Messages[0].Error);
  EXPECT_EQ(view_.Messages[0].Text,
            "A smart card is present in the card reader.<br>Please remove the card and try again.");
  EXPECT_EQ(LogLines().size(), lines);
  EXPECT_EQ(fakepcsc::Fake().EscapesTo(kReader).size(), escapes);
}

TEST_F(UpdateFlow, GenericDriverReaderIsRefusedWithTheDriverWarning) {
  struct Case {
    const char* name;
    uint16_t vid;
    bool warnccid;
    bool refused;
    std::string text;
  };
  const std::string hp =
      "<b>Firmware update may fail with Generic MS CCID driver.</b><br>"
      "<b>Kindly upgrade the smartcard reader to the HP Smartcard CCID Keyboard driver.</b>";
  const std::string maker =
      "<b>Firmware update may fail with Generic MS CCID driver.</b><br><b>Kindly upgrade to manufacturer driver.</b>";
  const Case cases[] = {
      {"HP keyboard, no option", 0x03F0, false, true, hp},
      {"HP keyboard, warnccid", 0x03F0, true, true, hp},
      {"maker, warnccid", 0xF1A9, true, true, maker},
      {"maker, no option", 0xF1A9, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    view_ = TRecordingView();
    InitLog(Dir() + "log.txt");
    AddFakeReader({.Name = kReader, .Vid = c.vid, .GenericDriver = true});
    StartWith101(c.warnccid ? std::vector<std::string>{"/wc"} : std::vector<std::string>{});
    ASSERT_EQ(view_.Items.size(), 1u);
    Form().UpdateEntry(0);
    if (c.refused) {
      ASSERT_EQ(view_.Messages.size(), 1u);
      EXPECT_EQ(view_.Messages[0].Text, c.text);
      EXPECT_EQ(LogTexts().back(), c.text);
      EXPECT_FALSE(Logged(Starting(kReader)));
    } else {
      EXPECT_TRUE(Logged(Starting(kReader)));
    }
    Close();
  }
}

TEST_F(UpdateFlow, DriverWarningIsLoggedInTheLanguageShown) {
  AddFakeReader({.Name = kReader, .GenericDriver = true});
  SetLanguage(kLanguageGerman);
  StartWith101({"/wc"});
  Form().UpdateEntry(0);
  const std::string german = "<b>" + msgMsCcidMayFail[0] + "</b><br><b>" + msgUseMakerDriver[0] + "</b>";
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_EQ(view_.Messages[0].Text, german);
  EXPECT_EQ(LogTexts().back(), german);
}

TEST_F(UpdateFlow, HpReaderOnItsOwnDriverIsUpdated) {
  AddFakeReader({.Name = kReader, .Vid = 0x03F0, .Pid = 0x3A10});
  StartWith101();
  Form().UpdateEntry(0);
  EXPECT_TRUE(LoggedInOrder({Starting(kReader), "  Device VID = 03F0", "Switching device to DFU mode"}));
}

TEST_F(UpdateFlow, RefusalsAfterTheLogBlockLeaveTheDeviceAlone) {
  // A device in DFU mode whose boot loader did not answer gets the boot
  // loader message; a container that is not an update container ends the
  // flow silently. Neither starts a download nor locks the window.
  struct Case {
    const char* name;
    bool dfuWithoutAnswer;
    std::string lastLine;
    bool message;
  };
  const Case cases[] = {
      {"boot loader does not answer", true, "This bootloader is not supported!", true},
      {"container of another kind", false, "  Device serial = SN0001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    view_ = TRecordingView();
    InitLog(Dir() + "log.txt");
    std::string name = kReader;
    if (c.dfuWithoutAnswer) {
      name = "Corvanex DLA7 DFU Adapter 00 00";
      AddFakeDfuDevice(name, 1, 3, false);
      StartWith101();
    } else {
      AddFakeReader({.Name = name});
      TMainEnvironment env = Environment({});
      env.ReadResource = [](const std::string&, std::vector<uint8_t>& data) {
        data = ReadBytes(DfuImage());
        return true;
      };
      StartWith(std::move(env));
    }
    TPCSCReader* reader = Form().PCSC->FindReader(name);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(Form().UpdateReader(reader, 0));

    EXPECT_TRUE(LoggedInOrder({"#########################################################", Starting(name)}));
    EXPECT_EQ(LogTexts().back(), c.lastLine);
    if (c.dfuWithoutAnswer) {
      EXPECT_TRUE(LoggedInOrder({Starting(name), "  Device type = DFU", "  Device bootloader = V0.0"}));
    }
    EXPECT_FALSE(Logged("Switching device to DFU mode"));
    EXPECT_EQ(view_.ListDisabledCount, 0);
    EXPECT_TRUE(view_.ListTimer);
    EXPECT_EQ(view_.ProgressRow, -1);
    ASSERT_EQ(view_.Messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(view_.Messages[0].Text, "<b>" + LangText(msgBadBootloader) + "</b><br><br>" +
                                            LangText(msgCannotSwitchBack) + "<br>" + LangText(msgReplacement) +
                                            "<br><br>" + LangText(msgViewLog));
      EXPECT_FALSE(Form().CompatibleChecked());
    }
    Close();
  }
}

TEST_F(UpdateFlow, FailedUpdateIsRetriedOnceThenReported) {
  AddFakeReader({.Name = kReader});
  StartWith101();
  ASSERT_TRUE(view_.ListTimer);
  bool lockedDuringRun = false;
  view_.OnMessage = [&](const TShownMessage&) { lockedDuringRun = !view_.ListTimer; };
  Form().UpdateEntry(0);

  EXPECT_TRUE(LoggedInOrder({"", "#########################################################", Starting(kReader),
                             "  Device type = Vantor 310 F", "  Device driver = V4.2", "  Device firmware = V1.00",
                             "  Device PID = 3A10", "  Device VID = F1A9", "  Device serial = SN0001",
                             "Switching device to DFU mode", "ScardControl(READER_DFU_DETACH) failed",
                             "Firmware update failed (1).", "Switching device to DFU mode",
                             "ScardControl(READER_DFU_DETACH) failed", "Firmware update failed (2)."}));
  EXPECT_FALSE(Logged("Firmware successfully updated."));
  // Both runs sent the detach escape twice (16 bytes, then 09 alone).
  int detaches = 0;
  for (const fakepcsc::Bytes& escape : fakepcsc::Fake().EscapesTo(kReader))
    if (!escape.empty() && escape[0] == 0x09) ++detaches;
  EXPECT_EQ(detaches, 4);

  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_TRUE(view_.Messages[0].Error);
  EXPECT_EQ(view_.Messages[0].Text, LangText(msgUpdateFailed) + "<br><br>" + LangText(msgViewLog));
  EXPECT_TRUE(lockedDuringRun);  // the message comes before the window unlocks
  // The list shows everything now, so a device left in DFU mode can be chosen.
  EXPECT_FALSE(Form().CompatibleChecked());
  EXPECT_EQ(view_.ProgressText, kReader);
  EXPECT_EQ(view_.ProgressRow, 0);
  EXPECT_FALSE(view_.ProgressActive);
  EXPECT_EQ(view_.Progress.front(), 0);
  EXPECT_EQ(view_.ListDisabledCount, 1);
  EXPECT_TRUE(view_.ListEnabled);
  EXPECT_TRUE(view_.ListTimer);
  EXPECT_FALSE(Form().Busy);

  view_.Messages[0].OnLink(1, "Click here to view the log file.");
  EXPECT_EQ(view_.LogOpened, 1);
}

TEST_F(UpdateFlow, NoWaitModeUpdatesTheFirstReaderWithoutMessages) {
  AddFakeReader({.Name = "B reader", .Serial = "2"});
  AddFakeReader({.Name = "A reader", .Serial = "1"});
  StartWith101({"/nw"});
  Tick();
  EXPECT_TRUE(Logged(Starting("A reader")));
  EXPECT_TRUE(Logged("Firmware update failed (2)."));
  EXPECT_FALSE(Logged(Starting("B reader")));
  EXPECT_TRUE(view_.Messages.empty());
  EXPECT_EQ(view_.Ended, std::nullopt);
  Tick();
  EXPECT_EQ(view_.Ended, kExitNoWait);
}

// A tick that arrives while a refresh pumps messages (the escape enabler
// waiting for its tool) does not count: the update runs on the next one.
TEST_F(UpdateFlow, NoWaitTickDuringARefreshIsNotLost) {
  AddFakeReader({.Name = "A reader", .Serial = "1"});
  StartWith101({"/nw"});
  Form().Refreshing = true;
  Tick();
  EXPECT_FALSE(Logged(Starting("A reader")));
  Form().Refreshing = false;
  Tick();
  EXPECT_TRUE(Logged(Starting("A reader")));
  Tick();
  EXPECT_EQ(view_.Ended, kExitNoWait);
}

TEST_F(UpdateFlow, SilentBatchUpdatesOnlyOlderReaders) {
  AddFakeReader({.Name = "A current", .FwMinor = 1, .Serial = "1"});
  AddFakeReader({.Name = "B newer", .FwMajor = 2, .Serial = "2"});
  AddFakeReader({.Name = "C older", .Serial = "3"});
  EXPECT_EQ(StartWith101({"/s"}), kExitUpdateFailed);
  EXPECT_TRUE(Logged(Starting("C older")));
  EXPECT_FALSE(Logged(Starting("A current")));
  EXPECT_FALSE(Logged(Starting("B newer")));
  EXPECT_TRUE(view_.Messages.empty());
}

TEST_F(UpdateFlow, SilentBatchStopsAtTheFirstFailure) {
  // With "ignoreversion" the current reader comes first by name; its failure
  // stops the batch before the older one.
  AddFakeReader({.Name = "B older", .Serial = "2"});
  AddFakeReader({.Name = "A current", .FwMinor = 1, .Serial = "1"});
  EXPECT_EQ(StartWith101({"/s", "/iv"}), kExitUpdateFailed);
  EXPECT_TRUE(Logged(Starting("A current")));
  EXPECT_FALSE(Logged(Starting("B older")));
}

TEST_F(UpdateFlow, SilentIgnoreVersionTakesDevicesInDfuMode) {
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
  EXPECT_EQ(StartWith101({"/s"}), kExitNoDevice);
  Close();

  InitLog(Dir() + "log.txt");
  EXPECT_EQ(StartWith101({"/s", "/iv"}), kExitUpdateFailed);
  EXPECT_TRUE(LoggedInOrder({Starting("Corvanex DLA7 DFU Adapter 00 00"), "  Device type = DFU",
                             "  Device bootloader = V1.3", "Device is already in DFU mode", "Bootloader = V1.3"}));
}

TEST_F(UpdateFlow, SilentBatchSkipsAndWarnsForGenericDriverReaders) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    uint16_t vid;
    bool warned;
    bool hpText;
    bool tried;
  };
  const Case cases[] = {
      {"HP keyboard", {}, 0x03F0, true, true, false},
      {"maker, warnccid", {"/wc"}, 0xF1A9, true, false, false},
      {"maker, no option", {}, 0xF1A9, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    view_ = TRecordingView();
    InitLog(Dir() + "log.txt");
    AddFakeReader({.Name = kReader, .Vid = c.vid, .GenericDriver = true});
    std::vector<std::string> parameters{"/s"};
    parameters.insert(parameters.end(), c.extra.begin(), c.extra.end());
    const std::optional<int> code = StartWith101(parameters);
    EXPECT_EQ(Logged("Skipping and Warning for MS CCID reader VIDPID " + std::string(c.vid == 0x03F0 ? "03F0" : "F1A9") +
                     "3A10"),
              c.warned);
    EXPECT_EQ(Logged(Starting(kReader)), c.tried);
    if (c.warned) {
      EXPECT_EQ(code, kExitOK);
      ASSERT_EQ(view_.Messages.size(), 1u);
      EXPECT_EQ(view_.Messages[0].Text.find("HP Smartcard") != std::string::npos, c.hpText);
      EXPECT_EQ(LogTexts().back(), view_.Messages[0].Text);
    } else {
      EXPECT_TRUE(view_.Messages.empty());
    }
    Close();
  }
}

TEST_F(UpdateFlow, SilentIgnoreCcidSkipsWithoutWarning) {
  AddFakeReader({.Name = "Generic", .Serial = "1", .GenericDriver = true});
  AddFakeReader({.Name = "Vendor", .FwMinor = 1, .Serial = "2"});
  EXPECT_EQ(StartWith101({"/s", "/ic"}), kExitOK);
  EXPECT_FALSE(Logged(Starting("Generic")));
  EXPECT_TRUE(view_.Messages.empty());
}

// Readers that answer the detach escape but never show up in DFU mode: each
// run ends with code 11 after the 60-second wait for the device, on a clock
// that runs a thousand times faster. The waits process window messages, which
// is where a test unplugs readers in the middle of a run.
class UpdateFlowWaits : public UpdateFlow {
protected:
  void SetUp() override {
    UpdateFlow::SetUp();
    SetClock(&clock_);
  }
  void TearDown() override {
    SetMessageProcessor(nullptr);
    UpdateFlow::TearDown();
    SetClock(nullptr);
  }
  static fakepcsc::Reader& AddDetachingReader(const TFakeReader& fake) {
    fakepcsc::Reader& r = AddFakeReader(fake);
    r.Escape({0x09}, {0, {}});
    return r;
  }
  // Unplugs the reader the first time window messages are processed while
  // the run for the named device waits for it in DFU mode.
  void UnplugDuringUpdateOf(const std::string& updated, const std::string& unplugged) {
    SetMessageProcessor([=, done = false]() mutable {
      if (done || LogIndex("Waiting for DFU device", LogIndex(Starting(updated))) < 0) return;
      fakepcsc::Fake().Remove(unplugged);
      done = true;
    });
  }
  ScaledClock clock_{1000.0};
};

TEST_F(UpdateFlowWaits, ReaderGoneAfterTheFirstRun) {
  // The reader leaves during its first run: no second run in any mode; the
  // window says the reader is gone and lists everything, so that the device
  // left in DFU mode can be chosen; no-wait and silent mode show nothing.
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool message;
  };
  const Case cases[] = {
      {"normal", {}, true},
      {"no-wait", {"/nw"}, false},
      {"silent", {"/s"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakepcsc::Reset();
    view_ = TRecordingView();
    InitLog(Dir() + "log.txt");
    AddDetachingReader({.Name = kReader});
    UnplugDuringUpdateOf(kReader, kReader);
    const std::optional<int> code = StartWith101(c.extra);
    if (c.extra.empty()) Form().UpdateEntry(0);
    if (c.extra == std::vector<std::string>{"/nw"}) Tick();

    EXPECT_TRUE(LoggedInOrder({Starting(kReader), "DFU device not found. Timeout.", "Firmware update failed (1)."}));
    EXPECT_EQ(LogIndex(Starting(kReader), LogIndex(Starting(kReader)) + 1), -1);
    EXPECT_FALSE(Logged("Firmware update failed (2)."));
    EXPECT_FALSE(Form().Busy);
    if (c.message) {
      ASSERT_EQ(view_.Messages.size(), 1u);
      EXPECT_TRUE(view_.Messages[0].Error);
      EXPECT_EQ(view_.Messages[0].Text, LangText(msgReaderLost));
      EXPECT_FALSE(Form().CompatibleChecked());
    } else {
      EXPECT_TRUE(view_.Messages.empty());
    }
    if (c.extra == std::vector<std::string>{"/s"}) {
      EXPECT_EQ(code, kExitUpdateFailed);
      EXPECT_EQ(LogTexts().back(), "Firmware update failed (1).");
    } else {
      EXPECT_EQ(code, std::nullopt);
      EXPECT_FALSE(view_.ProgressActive);
      EXPECT_TRUE(view_.ListEnabled);
      EXPECT_TRUE(view_.ListTimer);
    }
    if (c.message) {
      EXPECT_EQ(view_.ListPage, false);
    }
    if (c.extra == std::vector<std::string>{"/nw"}) {
      EXPECT_EQ(view_.Ended, std::nullopt);
      Tick();
      EXPECT_EQ(view_.Ended, kExitNoWait);
    }
    SetMessageProcessor(nullptr);
    Close();
  }
}

TEST_F(UpdateFlowWaits, BoxClearedDuringAFailedRunStillShowsEveryDevice) {
  // The user clears the check box while the run waits (its refresh cannot run
  // then); the run fails: the list must then show the reader of another
  // product too, in both failure paths.
  const char* const other = "Other Reader 00 00";
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "reader gone" : "second run failed");
    fakepcsc::Reset();
    view_ = TRecordingView();
    InitLog(Dir() + "log.txt");
    if (gone)
      AddDetachingReader({.Name = kReader});
    else
      AddFakeReader({.Name = kReader});  // refuses the detach: both runs fail
    AddFakeReader({.Name = other, .Pid = 0x4B20, .Serial = "SN0002"});
    StartWith101();
    ASSERT_TRUE(Form().CompatibleChecked());
    ASSERT_EQ(view_.Items, std::vector<std::string>{kReader});

    SetMessageProcessor([this, gone, done = false]() mutable {
      if (done || !Logged(Starting(kReader))) return;
      done = true;
      Form().CheckBoxLabelClick();  // skipped refresh: the run holds the list
      Form().UpdateEntry(0);        // a second click is ignored
      if (gone) fakepcsc::Fake().Remove(kReader);
    });
    Form().UpdateEntry(0);
    SetMessageProcessor(nullptr);

    EXPECT_EQ(LogIndex(Starting(kReader), LogIndex(Starting(kReader)) + 1), -1);
    EXPECT_FALSE(Form().CompatibleChecked());
    EXPECT_NE(std::find(view_.Items.begin(), view_.Items.end(), other), view_.Items.end());
    ASSERT_EQ(view_.Messages.size(), 1u);
    EXPECT_TRUE(view_.Messages[0].Error);
    Close();
  }
}

TEST_F(UpdateFlowWaits, SilentBatchExaminesTheRestAfterAFailureButSkipsReadersThatLeft) {
  // A fails; B, a keyboard on the generic driver, is unplugged during A's
  // run and is passed over without a word; C, another one, is still there:
  // its line is logged after the failure and the keyboard warning is shown.
  AddDetachingReader({.Name = "A older", .Serial = "1"});
  AddFakeReader({.Name = "B keyboard", .Vid = 0x03F0, .Pid = 0x3A10, .Serial = "2", .GenericDriver = true});
  AddFakeReader({.Name = "C keyboard", .Vid = 0x03F0, .Pid = 0x3A11, .Serial = "3", .GenericDriver = true});
  UnplugDuringUpdateOf("A older", "B keyboard");
  EXPECT_EQ(Start({ContainerFor({0x3A10, 0x3A11}, "both.bin"), "/s"}), kExitUpdateFailed);

  EXPECT_TRUE(LoggedInOrder({Starting("A older"), "Firmware update failed (2).",
                             "Skipping and Warning for MS CCID reader VIDPID 03F03A11"}));
  EXPECT_FALSE(Logged("Skipping and Warning for MS CCID reader VIDPID 03F03A10"));
  EXPECT_FALSE(Logged(Starting("C keyboard")));
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_EQ(view_.Messages[0].Text,
            "<b>" + LangText(msgMsCcidMayFailHp) + "</b><br><b>" + LangText(msgUseHpDriver) + "</b>");
  EXPECT_EQ(LogTexts().back(), view_.Messages[0].Text);
}

}  // namespace
}  // namespace rf::test
