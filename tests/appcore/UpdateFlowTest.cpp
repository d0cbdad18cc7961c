// The update flow up to the download and around a failed one, and the silent
// batch's choice of readers, over the scripted PC/SC library. The scripted
// readers refuse the detach escape, so every download fails before the reader
// leaves; whole updates run against the rig (RigUpdateTest).
#include "FakeReaders.h"
#include "app/FW_Language.h"
#include "app/FW_Messages.h"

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

}  // namespace
}  // namespace rf::test
