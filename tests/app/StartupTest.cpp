// The start-up sequence: the log header, the window's texts, normal, silent
// and no-wait mode with their exit codes, and the "Load firmware file" dialog.
#include <regex>

#include "FakeReaders.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "platform/Trace.h"

namespace rf::test {
namespace {

using Startup = TFakeFormTest;

const char kReader[] = "Corvanex VELDA 310 F (SN0001) 00 00";

TEST_F(Startup, LogBeginsWithTheHeader) {
  Start({Local(Container101(), "fw.bin")});
  const std::vector<std::string> texts = LogTexts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(\d{4}-\d{2}-\d{2})"))) << texts[0];
  EXPECT_EQ(texts[1], "Vantor Firmware Update Tool V1.0.8");
  EXPECT_EQ(texts[2].rfind("OS = ", 0), 0u);
  EXPECT_EQ(texts[3], "CPU = i386");
  EXPECT_EQ(texts[4], "FW File = fw.bin");
}

TEST_F(Startup, NormalModeFillsTheWindowAndStartsTheListTimer) {
  EXPECT_EQ(Start({Local(Container101(), "fw.bin")}), std::nullopt);
  EXPECT_TRUE(view_.ListTimer);
  EXPECT_EQ(view_.TargetMajor, 1);
  EXPECT_EQ(view_.TargetMinor, 1);
  EXPECT_EQ(view_.ListPage, false);
  ASSERT_TRUE(view_.Texts);
  const TMainTexts& t = *view_.Texts;
  EXPECT_EQ(t.Caption, "Vantor Firmware Update Tool V1.0.8");
  EXPECT_EQ(t.SubTitle,
            "This program updates the firmware of <b>Vantor 310 F</b> devices to version <b>1.01</b> "
            "<a>(more information...)</a>");
  EXPECT_EQ(t.Version, "V1.0.8");
  EXPECT_EQ(t.CompatibleCheckBox, "Show Vantor 310 F devices only");
  EXPECT_EQ(t.VidLine, "VID: 0xF1A9");
  EXPECT_EQ(t.PidLine, "PID: 0x3A10");
  EXPECT_EQ(t.LanguageLink, "<a>Deutsch</a>");
  EXPECT_EQ(t.LoadFirmwareLink, "<a>Use a different firmware.</a>");
  EXPECT_FALSE(Logged("Silent mode"));
}

// The window's PID line lists every product id of the container in its order.
TEST_F(Startup, PidLineListsEveryProductIdOfTheContainer) {
  Start({ContainerFor({0x3A20, 0x3A10}, "two.bin")});
  ASSERT_TRUE(view_.Texts);
  EXPECT_EQ(view_.Texts->PidLine, "PID: 0x3A20, 0x3A10");
}

TEST_F(Startup, LanguageLinkSwitchesEveryTextAndBack) {
  // Everything but the title, the version, the rights notice and the ids
  // changes language; two clicks bring back the starting texts.
  Start({Local(Container101(), "fw.bin")});
  ASSERT_TRUE(view_.Texts);
  const TMainTexts english = *view_.Texts;
  Form().LanguageLabelLinkClicked();
  const TMainTexts german = *view_.Texts;
  const struct {
    const char* name;
    std::string TMainTexts::*field;
    bool changes;
  } fields[] = {
      {"caption", &TMainTexts::Caption, false},
      {"subtitle", &TMainTexts::SubTitle, true},
      {"version", &TMainTexts::Version, false},
      {"no-device line", &TMainTexts::NoDevice, true},
      {"VID", &TMainTexts::VidLine, false},
      {"PID", &TMainTexts::PidLine, false},
      {"load firmware link", &TMainTexts::LoadFirmwareLink, true},
      {"check box", &TMainTexts::CompatibleCheckBox, true},
      {"check box label", &TMainTexts::CheckBoxLabel, false},
      {"caution", &TMainTexts::Warning, true},
      {"rights notice", &TMainTexts::Rights, false},
      {"language link", &TMainTexts::LanguageLink, true},
  };
  for (const auto& f : fields) EXPECT_EQ(english.*f.field != german.*f.field, f.changes) << f.name;
  EXPECT_EQ(german.LanguageLink, "<a>English</a>");
  EXPECT_EQ(german.CompatibleCheckBox, "Nur Vantor 310 F Geräte anzeigen");
  EXPECT_EQ(german.NoDevice, "Kein zu dieser Firmware passendes Gerät gefunden.");
  EXPECT_EQ(german.SubTitle,
            "Dieses Programm aktualisiert die Firmware von <b>Vantor 310 F</b> Geräten auf Version <b>1.01</b> "
            "<a>(mehr Informationen...)</a>");
  Form().LanguageLabelLinkClicked();
  for (const auto& f : fields) EXPECT_EQ((*view_.Texts).*f.field, english.*f.field) << f.name;
}

TEST_F(Startup, RightsNoticeAndLogoOpenTheHomePage) {
  Start({Local(Container101(), "fw.bin")});
  ASSERT_TRUE(view_.Texts);
  // One link in the notice: the maker's name.
  const std::string& rights = view_.Texts->Rights;
  const size_t link = rights.find("<a>");
  ASSERT_NE(link, std::string::npos) << rights;
  EXPECT_EQ(rights.find("<a>", link + 1), std::string::npos) << rights;
  EXPECT_NE(rights.find("<a>Corvanex</a>"), std::string::npos) << rights;
  for (const int32_t language : {kLanguageGerman, kLanguageEnglish}) {
    SetLanguage(language);
    Form().RightsLabelLinkClicked();
    Form().QMLogoImageClick();
  }
  EXPECT_EQ(view_.LinksOpened, std::vector<std::string>(4, "https://www.corvanex.example/"));
}

TEST_F(Startup, SilentModeShowsNothingAndEndsWithItsExitCode) {
  // No device listed: 2. A listed device that needs nothing: 0. "nowait"
  // changes nothing in silent mode.
  struct Case {
    std::vector<std::string> extra;
    bool reader;
    int code;
  };
  for (const Case& c : {Case{{"/s"}, false, kExitNoDevice}, Case{{"-SILENT", "/nw"}, true, kExitOK}}) {
    fakepcsc::Reset();
    if (c.reader) AddFakeReader({.Name = kReader, .FwMinor = 1});
    view_ = TRecordingView();
    InitLog(Dir() + "log.txt");
    std::vector<std::string> parameters{Local(Container101(), "fw.bin")};
    parameters.insert(parameters.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Start(parameters), c.code);
    EXPECT_TRUE(Logged("Silent mode"));
    EXPECT_EQ(view_.TextsApplied, 0);
    EXPECT_FALSE(view_.ListTimer);
    EXPECT_TRUE(view_.Messages.empty());
    EXPECT_FALSE(Logged("Starting FW download, device = " + std::string(kReader)));
    Close();
  }
}

TEST_F(Startup, NoWaitWithoutDeviceEndsOnTheFourthTick) {
  EXPECT_EQ(Start({Local(Container101(), "fw.bin"), "/nowait"}), std::nullopt);
  for (int tick = 1; tick <= 3; ++tick) {
    Tick();
    EXPECT_EQ(view_.Ended, std::nullopt) << "tick " << tick;
  }
  // A device plugged in now is not updated any more.
  AddFakeReader({.Name = kReader});
  Tick();
  EXPECT_EQ(view_.Ended, kExitNoWait);
  EXPECT_EQ(Form().RequestedExit(), kExitNoWait);
  EXPECT_FALSE(Logged("Starting FW download, device = " + std::string(kReader)));
}

TEST_F(Startup, LoadFirmwareDialogRefusesAFileThatIsNotAContainer) {
  Start({Local(Container101(), "fw.bin")});
  WriteBytes(Dir() + "other.bin", std::vector<uint8_t>(61568, 0));
  const size_t lines = LogLines().size();
  const int texts = view_.TextsApplied;
  Form().LoadFirmwareFile(Dir() + "other.bin");
  ASSERT_EQ(view_.Messages.size(), 1u);
  EXPECT_TRUE(view_.Messages[0].Error);
  EXPECT_EQ(view_.Messages[0].Text, "The seleted file doesn't contain a valid firmware.");
  EXPECT_EQ(LogLines().size(), lines);
  EXPECT_EQ(view_.TextsApplied, texts);
  EXPECT_EQ(Form().Firmware->VersionMinor, 1);
  // A file that does not exist: nothing at all.
  Form().LoadFirmwareFile(Dir() + "gone.bin");
  EXPECT_EQ(view_.Messages.size(), 1u);
}

TEST_F(Startup, LoadFirmwareDialogReplacesTheContainer) {
  ASSERT_TRUE(Attach(ProgramFile(), Container101(), {"--product", "Special Reader", "--mode", "1"}));
  AddFakeReader({.Name = kReader});
  Start({});
  EXPECT_EQ(Form().InterfaceMode, 1);
  EXPECT_EQ(Form().ProductName, "Special Reader");

  Form().LoadFirmwareFile(Dir() + Local(Container100(), "older.bin"));
  EXPECT_TRUE(LoggedInOrder({"FW File changed", "FW File = " + Dir() + "older.bin", "FW Ver = 1.00", "FW VID = F1A9",
                             "FW PID = 3A10"}));
  EXPECT_EQ(Form().ProductName, "Vantor 310 F");
  EXPECT_EQ(Form().InterfaceMode, 255);
  EXPECT_TRUE(Form().FirmwareUsable);
  EXPECT_EQ(view_.TargetMajor, 1);
  EXPECT_EQ(view_.TargetMinor, 0);
  EXPECT_NE(view_.Texts->SubTitle.find("<b>1.00</b>"), std::string::npos);
  EXPECT_EQ(view_.Items, std::vector<std::string>{kReader});
  // The copy of the attached container stays the program's until it ends.
  ASSERT_TRUE(Form().TempFirmwareCopy);
  EXPECT_TRUE(Form().TempFirmwareCopy->Held());
}

// The trace goes beside the log when the option or the environment asks for
// it, with the PC/SC calls from the reader list's first one on, and never
// into the log; a run that leaves the log to another run under way writes
// none, a check (which keeps the last update's log) writes it.
TEST_F(Startup, TraceGoesBesideTheLogOnlyWhenAskedFor) {
  AddFakeReader({.Name = kReader, .FwMinor = 1});
  const std::string log = Dir() + "log.txt";
  const std::string trace = Dir() + "log-trace.txt";
  const struct {
    std::vector<std::string> parameters;
    const char* environment;  // REFLASHER_TRACE
    TRunClaim claim;
    bool traced;
  } cases[] = {
      {{"/s"}, nullptr, TRunClaim::Claimed, false},
      {{"/s", "/trace"}, nullptr, TRunClaim::Claimed, true},
      {{"-TR"}, nullptr, TRunClaim::Claimed, true},  // the window
      {{"/s"}, "1", TRunClaim::Claimed, true},
      {{"/s"}, "0", TRunClaim::Claimed, false},
      {{"/s", "/trace"}, nullptr, TRunClaim::Taken, false},
      {{"/check", "/trace"}, nullptr, TRunClaim::Claimed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.parameters) + (c.environment ? c.environment : ""));
    fs::remove(trace);
    fs::remove(log);
    InitLog(log);
    if (c.environment)
      setenv(kTraceVariable, c.environment, 1);
    else
      unsetenv(kTraceVariable);
    TMainEnvironment env = Environment(c.parameters);
    const TRunClaim claim = c.claim;
    env.ClaimSingleRun = [claim](std::string&) { return claim; };
    StartWith(std::move(env));
    Close();
    unsetenv(kTraceVariable);
    EXPECT_FALSE(Tracing());
    ASSERT_EQ(fs::exists(trace), c.traced);
    for (const std::string& line : LogTexts()) EXPECT_EQ(line.find(" -> SCARD_"), std::string::npos) << line;
    if (!c.traced) continue;
    const std::vector<uint8_t> bytes = ReadBytes(trace);
    const std::string text(bytes.begin(), bytes.end());
    for (const std::string& wanted :
         {std::string("  SCardEstablishContext scope system -> SCARD_S_SUCCESS (0x00000000)\r\n"),
          "  SCardListReaders -> SCARD_S_SUCCESS (0x00000000), \"" + std::string(kReader) + "\"\r\n",
          "  SCardConnect \"" + std::string(kReader) + "\" share 3 protocols 0x00000000 -> SCARD_S_SUCCESS",
          "  log file " + log + "\r\n"})
      EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " not in:\n" << text;
    // The reader list's first call comes before the run knew where its log goes.
    EXPECT_LT(text.find("SCardEstablishContext"), text.find("log file "));
  }
}

}  // namespace
}  // namespace rf::test
