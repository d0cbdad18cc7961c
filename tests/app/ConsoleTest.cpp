// The console program's own pieces: plain text from markup, the command line
// (GNU long options beside the Windows forms), the reader table and its JSON,
// the progress lines, the driver advice and --enable-escape, over the
// scripted PC/SC library.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <unistd.h>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FakeReaders.h"
#include "app/console/ConsoleMain.h"
#include "app/console/ConsoleView.h"
#include "driver/PcscDriverBundle.h"
#include "platform/Clock.h"

namespace rf::test {
namespace {

namespace fs = std::filesystem;

TEST(MarkupToPlainText, DropsTagsAndBreaksLines) {
  EXPECT_EQ(MarkupToPlainText("<b>Firmware update failed.</b><br><br>Select <a>this</a>."),
            "Firmware update failed.\n\nSelect this.");
  EXPECT_EQ(MarkupToPlainText("a < b"), "a < b");
  EXPECT_EQ(MarkupToPlainText(""), "");
}

TEST(ParseConsoleOptions, TranslatesLongOptionsAndKeepsTheWindowsForms) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> parameters;
    std::string file;
  } cases[] = {
      {{"--silent", "--ignore-version", "--ignore-dfu", "--ignore-ccid", "--warn-ccid", "--no-wait", "--check",
        "--trace"},
       {"/silent", "/ignoreversion", "/ignoredfu", "/ignoreccid", "/warnccid", "/nowait", "/check", "/trace"},
       ""},
      // The Windows forms and a plain file pass unchanged, whatever their case.
      {{"/S", "-iv", "/Unknown", "fw.bin"}, {"/S", "-iv", "/Unknown", "fw.bin"}, ""},
      // --file in both forms; the last one wins.
      {{"--file=/fw/a.bin", "-s", "--file", "/fw/b.bin"}, {"-s"}, "/fw/b.bin"},
      // The report's two parameters go last, so that a plain firmware file
      // stays the core's first plain parameter.
      {{"--report", "r.json", "fw.bin", "--silent"}, {"fw.bin", "/silent", "/report", "r.json"}, ""},
      {{"--report=/tmp/r.json"}, {"/report", "/tmp/r.json"}, ""},
      // After "--" a name that looks like an option is the firmware file.
      {{"--", "--silent"}, {}, "--silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const TConsoleOptions options = ParseConsoleOptions(c.arguments);
    EXPECT_EQ(options.Error, "");
    EXPECT_EQ(options.Parameters, c.parameters);
    EXPECT_EQ(options.FirmwareFile, c.file);
  }
  const TConsoleOptions own = ParseConsoleOptions({"--json", "--enable-escape", "--driver-folder=/d", "-h"});
  EXPECT_TRUE(own.Json && own.EnableEscape && own.Help);
  EXPECT_EQ(own.DriverFolder, "/d");
}

TEST(ParseConsoleOptions, UsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--sillent"}, "unrecognized option '--sillent'"},
      {{"--Silent"}, "unrecognized option '--Silent'"},
      {{"-s", "--bogus=1"}, "unrecognized option '--bogus=1'"},
      {{"--file"}, "option '--file' requires an argument"},
      {{"--report="}, "option '--report' requires an argument"},
      {{"--silent=yes"}, "option '--silent' doesn't allow an argument"},
      {{"--help=me"}, "option '--help' doesn't allow an argument"},
      // An option after --report is never its file.
      {{"--report", "--silent"}, "option '--report' requires an argument"},
      {{"--report", "/silent"}, "option '--report' requires an argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(ParseConsoleOptions(c.arguments).Error, c.error);
  }
}

TEST(UpdatePhaseText, FollowsTheDownloadsProgressRanges) {
  const struct {
    int percent;
    const char* phase;
  } cases[] = {{0, "Switching to DFU mode"}, {4, "Switching to DFU mode"}, {5, "Waiting for the device in DFU mode"},
               {15, "Writing firmware"},     {79, "Writing firmware"},      {80, "Waiting for the reader"},
               {90, "Writing configuration"}, {100, "Done"}};
  for (const auto& c : cases) EXPECT_EQ(UpdatePhaseText(c.percent), c.phase) << c.percent;
}

TEST(ConsoleViewProgress, RedrawsOneLineOnATerminal) {
  std::ostringstream out, err;
  TConsoleView view(out, err, true);
  view.BatchUpdateStarted("VELDA 310 F (SN0001) 00 00", false, "1.00", "1.01");
  view.BatchUpdateProgress(5);
  view.BatchUpdateProgress(42);
  view.BatchUpdateEnded(true);
  EXPECT_EQ(out.str(),
            "\rVELDA 310 F (SN0001) 00 00: Switching to DFU mode   0%"
            "\rVELDA 310 F (SN0001) 00 00: Waiting for the device in DFU mode   5%"
            // the shorter text wipes the rest of the longer one
            "\rVELDA 310 F (SN0001) 00 00: Writing firmware  42%                  "
            "\rVELDA 310 F (SN0001) 00 00: Done 100%            \n");
  EXPECT_EQ(view.SummaryLines(), std::vector<std::string>{"VELDA 310 F (SN0001) 00 00: updated from 1.00 to 1.01"});
}

TEST(ConsoleViewProgress, PlainLinePerPhaseOffTheTerminal) {
  std::ostringstream out, err;
  TConsoleView view(out, err, false);
  view.BatchUpdateStarted("A", false, "1.00", "1.01");
  for (int percent : {1, 2, 3, 5, 20, 21, 60}) view.BatchUpdateProgress(percent);
  view.BatchUpdateEnded(false);
  view.BatchUpdateStarted("DLA7 DFU Adapter", true, "1.3", "1.01");
  view.BatchUpdateEnded(true);
  EXPECT_EQ(out.str(),
            "A: Switching to DFU mode   0%\n"
            "A: Waiting for the device in DFU mode   5%\n"
            "A: Writing firmware  20%\n"
            "DLA7 DFU Adapter: Switching to DFU mode   0%\n"
            "DLA7 DFU Adapter: Done 100%\n");
  const std::vector<std::string> summary = view.SummaryLines();
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0].rfind("A: update failed (see ", 0), 0u) << summary[0];
  EXPECT_EQ(summary[1], "DLA7 DFU Adapter: updated from DFU mode to 1.01");
}

// A driver folder with a CCID bundle and another bundle, and a stand-in for
// the machine (root or not, the commands it was asked to run).
class DriverFolder : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rf-drivers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    Bundle("ifd-ccid.bundle", "0x0000", {{"0x08E6", "0x3437"}, {"0xF1A9", "0x3A10"}});
    Bundle("other.bundle", "0x0004", {{"0x1234", "0x0001"}});
    system_.DriverFolder = dir_.string();
    system_.ServiceDriverFolder = (dir_ / "not-the-service-folder").string();
    system_.RunsAsRoot = [this] { return root_; };
    system_.RunCommand = [this](const std::vector<std::string>& argv) {
      commands_.push_back(argv);
      return restartCode_;
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Bundle(const std::string& name, const std::string& options,
              const std::vector<std::pair<std::string, std::string>>& ids) {
    fs::create_directories(dir_ / name / "Contents");
    std::string vendors, products;
    for (const auto& [vendor, product] : ids) {
      vendors += "\t\t<string>" + vendor + "</string>\n";
      products += "\t\t<string>" + product + "</string>\n";
    }
    std::ofstream(dir_ / name / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>ifdDriverOptions</key>\n\t<string>" << options << "</string>\n"
        << "\t<key>ifdVendorID</key>\n\t<array>\n" << vendors << "\t</array>\n"
        << "\t<key>ifdProductID</key>\n\t<array>\n" << products << "\t</array>\n</dict>\n</plist>\n";
  }
  std::string Plist(const std::string& bundle) const { return (dir_ / bundle / "Contents" / "Info.plist").string(); }
  static std::string Text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Always on the test's folder, never on the machine's own.
  int EnableEscape() {
    TMainEnvironment env;
    env.Parameters = {"--enable-escape", "--driver-folder", dir_.string()};
    if (claim_) env.ClaimSingleRun = [this](std::string& reason) {
      reason = "test";
      return *claim_;
    };
    out_.str("");
    err_.str("");
    return RunConsole(std::move(env), out_, err_, system_);
  }

  fs::path dir_;
  TConsoleSystem system_;
  bool root_ = true;
  std::optional<TRunClaim> claim_;
  int restartCode_ = 0;
  std::vector<std::vector<std::string>> commands_;
  std::ostringstream out_, err_;
};

TEST_F(DriverFolder, PlistTexts) {
  const std::string ccid = Text(Plist("ifd-ccid.bundle"));
  EXPECT_EQ(ReadDriverOptions(ccid), 0u);
  EXPECT_EQ(ReadDriverOptions(Text(Plist("other.bundle"))), 4u);
  EXPECT_EQ(ReadDriverOptions("<dict></dict>"), std::nullopt);
  EXPECT_EQ(ReadDriverOptions("<key>ifdDriverOptions</key><string>zz</string>"), std::nullopt);
  EXPECT_EQ(ReadDriverOptions(WithDriverOptions(ccid, 0x0005)), 5u);
  EXPECT_NE(WithDriverOptions(ccid, 1).find("<string>0x0001</string>"), std::string::npos);
  // A file without the key gets it inside its dictionary.
  const std::string added = WithDriverOptions("<plist>\n<dict>\n\t<key>a</key>\n</dict>\n</plist>\n", 1);
  EXPECT_EQ(added, "<plist>\n<dict>\n\t<key>a</key>\n\t<key>ifdDriverOptions</key>\n\t<string>0x0001</string>\n"
                   "</dict>\n</plist>\n");
  EXPECT_EQ(WithDriverOptions("no plist", 1), "");

  EXPECT_TRUE(PlistListsDevice(ccid, 0xF1A9, 0x3A10));
  EXPECT_TRUE(PlistListsDevice(ccid, 0xF1A9, 0));
  EXPECT_FALSE(PlistListsDevice(ccid, 0xF1A9, 0x3A20));
  EXPECT_FALSE(PlistListsDevice(ccid, 0x3437, 0x08E6)) << "vendor and product of one row";
}

TEST_F(DriverFolder, ACommentedOutKeyIsNotTheKey) {
  const std::string plist =
      "<plist>\n<dict>\n<!-- <key>ifdDriverOptions</key>\n<string>0x0001</string> -->\n"
      "\t<key>ifdDriverOptions</key>\n\t<string>0x0004</string>\n"
      "<!-- <key>ifdVendorID</key><array><string>0xF1A9</string></array> -->\n</dict>\n</plist>\n";
  EXPECT_EQ(ReadDriverOptions(plist), 4u);
  const std::string changed = WithDriverOptions(plist, 5);
  EXPECT_NE(changed.find("<!-- <key>ifdDriverOptions</key>\n<string>0x0001</string> -->"), std::string::npos);
  EXPECT_NE(changed.find("\t<string>0x0005</string>"), std::string::npos) << changed;
  EXPECT_FALSE(PlistListsDevice(plist, 0xF1A9, 0));
  // Only a commented-out key: the key is missing, and is added.
  const std::string commented = "<dict>\n<!-- <key>ifdDriverOptions</key><string>0x0001</string> -->\n</dict>";
  EXPECT_EQ(ReadDriverOptions(commented), std::nullopt);
  EXPECT_EQ(ReadDriverOptions(WithDriverOptions(commented, 1)), 1u);
}

TEST_F(DriverFolder, EnableEscapeChangesALinksTargetAndKeepsTheLink) {
  // Debian: Info.plist is a link to the conffile in /etc.
  const std::string plist = Plist("ifd-ccid.bundle");
  const fs::path etc = dir_ / "etc";
  fs::create_directory(etc);
  fs::rename(plist, etc / "libccid_Info.plist");
  fs::create_symlink(etc / "libccid_Info.plist", plist);
  const std::string original = Text((etc / "libccid_Info.plist").string());
  EXPECT_EQ(EnableEscape(), kExitOK) << err_.str();
  EXPECT_TRUE(fs::is_symlink(plist));
  EXPECT_EQ(ReadDriverOptions(Text((etc / "libccid_Info.plist").string())), 1u);
  EXPECT_EQ(Text(plist + ".reflasher-backup"), original);
  EXPECT_NE(out_.str().find("The file changed is " + (etc / "libccid_Info.plist").string()), std::string::npos)
      << out_.str();
  EXPECT_FALSE(fs::exists(etc / "libccid_Info.plist.reflasher-new"));
}

TEST_F(DriverFolder, EnableEscapeWritesNoFileThroughAPlantedLink) {
  const std::string plist = Plist("ifd-ccid.bundle");
  const std::string victim = (dir_ / "victim").string();
  std::ofstream(victim) << "keep";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  // A side file's name and the backup's name planted as links to the victim.
  fs::create_symlink(victim, plist + ".reflasher-new");
  fs::create_symlink(victim, plist + ".reflasher-backup");
  EXPECT_EQ(EnableEscape(), kExitOK) << err_.str();
  EXPECT_EQ(ReadDriverOptions(Text(plist)), 1u);
  EXPECT_EQ(Text(victim), "keep");
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(fs::symlink_status(plist + ".reflasher-new")));
}

TEST_F(DriverFolder, EnableEscapeRefusesABundleOthersCanChange) {
  const std::string plist = Plist("ifd-ccid.bundle");
  for (const fs::path& folder : {dir_ / "ifd-ccid.bundle", dir_ / "ifd-ccid.bundle" / "Contents"}) {
    SCOPED_TRACE(folder.string());
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(EnableEscape(), kExitIoError);
    EXPECT_NE(err_.str().find("is not root's alone"), std::string::npos) << err_.str();
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(EnableEscape(), kExitIoError);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    EXPECT_EQ(ReadDriverOptions(Text(plist)), 0u);
    EXPECT_FALSE(fs::exists(plist + ".reflasher-backup"));
  }
}

TEST_F(DriverFolder, EnableEscapeChangesOnlyTheCcidDriversBundle) {
  // The readers are listed by another driver's bundle only.
  fs::remove_all(dir_ / "ifd-ccid.bundle");
  Bundle("other.bundle", "0x0004", {{"0xF1A9", "0x3A10"}});
  EXPECT_EQ(EnableEscape(), kExitIoError);
  EXPECT_NE(err_.str().find("belongs to another driver than the CCID driver"), std::string::npos) << err_.str();
  EXPECT_EQ(ReadDriverOptions(Text(Plist("other.bundle"))), 4u);
  EXPECT_FALSE(fs::exists(Plist("other.bundle") + ".reflasher-backup"));
  EXPECT_TRUE(commands_.empty());
}

TEST_F(DriverFolder, FindsTheBundleThatServesTheDevice) {
  EXPECT_EQ(DriverPlistFor(dir_.string(), 0xF1A9, 0x3A10), Plist("ifd-ccid.bundle"));
  EXPECT_EQ(DriverPlistFor(dir_.string(), 0x1234, 0x0001), Plist("other.bundle"));
  // Nobody lists it: the CCID bundle's path all the same.
  EXPECT_EQ(DriverPlistFor(dir_.string(), 0xF1A9, 0x3B99), Plist("ifd-ccid.bundle"));
}

TEST_F(DriverFolder, EnableEscapeNeedsRoot) {
  root_ = false;
  EXPECT_EQ(EnableEscape(), kExitNoPermission);
  EXPECT_NE(err_.str().find("needs root"), std::string::npos) << err_.str();
  EXPECT_EQ(ReadDriverOptions(Text(Plist("ifd-ccid.bundle"))), 0u);
  EXPECT_FALSE(fs::exists(Plist("ifd-ccid.bundle") + ".reflasher-backup"));
}

TEST_F(DriverFolder, EnableEscapeChangesThePlistOnceAndKeepsTheFirstBackup) {
  const std::string plist = Plist("ifd-ccid.bundle");
  const std::string original = Text(plist);
  fs::permissions(plist, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  // Not the system service's folder: the pcscd that uses it is not known.
  EXPECT_EQ(EnableEscape(), kExitOK) << err_.str();
  EXPECT_EQ(ReadDriverOptions(Text(plist)), 1u);
  EXPECT_EQ(Text(plist + ".reflasher-backup"), original);
  EXPECT_EQ(fs::status(plist).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_NE(out_.str().find("ifdDriverOptions changed from 0x0000 to 0x0001"), std::string::npos) << out_.str();
  EXPECT_TRUE(commands_.empty());
  EXPECT_NE(out_.str().find("Restart the pcscd that loads its drivers from " + dir_.string()), std::string::npos);

  // Set again by hand to 0x0002: the change keeps the other bits, and the
  // backup of the distribution's file is not overwritten.
  std::ofstream(plist) << WithDriverOptions(original, 2);
  EXPECT_EQ(EnableEscape(), kExitOK);
  EXPECT_EQ(ReadDriverOptions(Text(plist)), 3u);
  EXPECT_EQ(Text(plist + ".reflasher-backup"), original);
  EXPECT_NE(out_.str().find("Backup kept from an earlier change"), std::string::npos) << out_.str();

  // Allowed already: nothing written.
  EXPECT_EQ(EnableEscape(), kExitOK);
  EXPECT_NE(out_.str().find("already"), std::string::npos) << out_.str();
}

TEST_F(DriverFolder, EnableEscapeRestartsTheServicesPcscd) {
  system_.ServiceDriverFolder = dir_.string();
  const struct {
    int restartCode;
    bool restarted;
  } cases[] = {{0, true}, {1, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restartCode);
    const std::string cleared = WithDriverOptions(Text(Plist("ifd-ccid.bundle")), 0);
    std::ofstream(Plist("ifd-ccid.bundle")) << cleared;
    commands_.clear();
    restartCode_ = c.restartCode;
    EXPECT_EQ(EnableEscape(), kExitOK);
    EXPECT_EQ(commands_, (std::vector<std::vector<std::string>>{{"systemctl", "restart", "pcscd.service"}}));
    EXPECT_EQ(out_.str().find("pcscd restarted.") != std::string::npos, c.restarted) << out_.str();
    EXPECT_EQ(err_.str().find("restart it yourself") != std::string::npos, !c.restarted) << err_.str();
  }
}

TEST_F(DriverFolder, EnableEscapeTakesTheRunLock) {
  system_.ServiceDriverFolder = dir_.string();
  const struct {
    TRunClaim claim;
    int exitCode;
  } cases[] = {{TRunClaim::Taken, kExitAnotherRun}, {TRunClaim::Failed, kExitRunLockFailed}};
  for (const auto& c : cases) {
    claim_ = c.claim;
    EXPECT_EQ(EnableEscape(), c.exitCode);
    // Neither the driver nor pcscd was touched.
    EXPECT_EQ(ReadDriverOptions(Text(Plist("ifd-ccid.bundle"))), 0u);
    EXPECT_TRUE(commands_.empty());
  }
  claim_ = TRunClaim::Claimed;
  EXPECT_EQ(EnableEscape(), kExitOK) << err_.str();
  EXPECT_EQ(ReadDriverOptions(Text(Plist("ifd-ccid.bundle"))), 1u);
}

TEST_F(DriverFolder, EnableEscapeWithoutADriverFails) {
  fs::remove_all(dir_ / "ifd-ccid.bundle");
  EXPECT_EQ(EnableEscape(), kExitIoError);
  EXPECT_NE(err_.str().find("does not exist"), std::string::npos) << err_.str();
  EXPECT_TRUE(commands_.empty());
}

TEST_F(DriverFolder, AdviceNamesThePlistTheKeyAndTheRestart) {
  const std::vector<TRefusedReader> refused{{"Corvanex VELDA 310 F (SN0009) 00 00", 0x3A10}};
  const std::vector<std::string> advice = EscapeAdvice(refused, dir_.string(), false);
  const std::vector<std::string> expected{
      "reflasher: the PC/SC driver refuses the vendor commands (escape) of Corvanex VELDA 310 F (SN0009) 00 00",
      "  To allow them, edit " + Plist("ifd-ccid.bundle") + ":",
      "    set the value of <key>ifdDriverOptions</key> to <string>0x0001</string> (now 0x0000; bit 0x0001 allows "
      "the escape),",
      "  then restart pcscd: sudo systemctl restart pcscd.service",
      "  Or let reflasher do both (it keeps a backup .reflasher-backup): sudo reflasher --enable-escape "
      "--driver-folder " + dir_.string()};
  EXPECT_EQ(advice, expected);

  // Changed but not loaded yet: only the restart is missing.
  const std::string changed = WithDriverOptions(Text(Plist("ifd-ccid.bundle")), 1);
  std::ofstream(Plist("ifd-ccid.bundle")) << changed;
  const std::vector<std::string> restart = EscapeAdvice(refused, dir_.string(), true);
  ASSERT_EQ(restart.size(), 3u) << ::testing::PrintToString(restart);
  EXPECT_EQ(restart[1], "  " + Plist("ifd-ccid.bundle") +
                            " allows them already (ifdDriverOptions = 0x0001), but pcscd has not loaded it since:");
}

class Console : public TFakeFormTest {
protected:
  int Run(const std::vector<std::string>& parameters) {
    TMainEnvironment env = Environment(parameters);
    out_.str("");
    err_.str("");
    return RunConsole(std::move(env), out_, err_);
  }
  // A reader of the maker whose driver refuses the escape (the Linux CCID
  // driver without the option): it answers attributes only.
  void AddRefusingReader(const std::string& name) {
    fakepcsc::Reader& r = fakepcsc::Fake().Add(name);
    r.TextAttribute(kScardAttrVendorName, "Corvanex");
    r.DwordAttribute(kScardAttrVendorIfdVersion, 0x01000000);
  }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(Console, ListsTheReadersAsATable) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0001) 00 00", .FwMinor = 1});
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0002) 00 00", .Serial = "SN0002", .GenericDriver = true});
  // Not listed beside fitting readers, as in the window.
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
  Local(Container101(), "fw.bin");
  EXPECT_EQ(Run({"--file=fw.bin"}), kExitOK);
  EXPECT_EQ(out_.str(),
            "Reader                      Firmware  Driver   PID   Serial  Status\n"
            "VELDA 310 F (SN0001) 00 00  1.01      4.2      3A10  SN0001  up to date\n"
            "VELDA 310 F (SN0002) 00 00  1.00      MS CCID  3A10  SN0002  update available\n");
  EXPECT_TRUE(err_.str().empty());
}

TEST_F(Console, ControlCharactersOfADeviceNeverReachTheTerminal) {
  // A title-setting escape in the name, a C1 CSI and a stray byte in the serial.
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN1) 00 00\x1B]0;pwned\x07", .FwMinor = 1,
                 .Serial = "SN\xC2\x9B" "2J\x9B\x7F"});
  Local(Container101(), "fw.bin");
  EXPECT_EQ(Run({"--file=fw.bin"}), kExitOK);
  const std::string out = out_.str();
  for (const std::string control : {"\x1B", "\x07", "\x9B", "\x7F"})
    EXPECT_EQ(out.find(control), std::string::npos) << ::testing::PrintToString(out);
  EXPECT_NE(out.find("?]0;pwned"), std::string::npos) << out;
  EXPECT_NE(out.find("?2J??"), std::string::npos) << out;
  EXPECT_EQ(TerminalText("a\nb\t\xC3\xA4"), "a?b?\xC3\xA4");
  EXPECT_EQ(TerminalText("a\nb", true), "a\nb");
}

TEST_F(Console, AReportWithoutAFileNameIsACommandLineError) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0001) 00 00", .Serial = "SN0001"});
  EXPECT_EQ(Run({"--file=" + Local(Container101(), "fw.bin"), "/report", "/silent"}), kExitUsage);
  EXPECT_EQ(err_.str(), "reflasher: /report needs a file name\nTry 'reflasher --help' for more information.\n");
  EXPECT_TRUE(out_.str().empty());
  EXPECT_TRUE(fakepcsc::Fake().connects.empty());
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(Console, ListsADeviceInDfuModeAndARefusingReader) {
  AddFakeDfuDevice("Corvanex DLA7 DFU Adapter 00 00");
  AddRefusingReader("Corvanex VELDA 310 F (SN0009) 00 00");
  EXPECT_EQ(Run({"--file=" + Local(Container101(), "fw.bin")}), kExitOK);
  EXPECT_EQ(out_.str(),
            "Reader                      Firmware         Driver  PID   Serial  Status\n"
            "DLA7 DFU Adapter 00 00      Boot loader 1.3  -       -     -       DFU mode\n"
            "VELDA 310 F (SN0009) 00 00  -                -       3A10  -       driver refuses escape\n");
  EXPECT_NE(err_.str().find("ifdDriverOptions"), std::string::npos) << err_.str();
  // The Windows form leaves the DFU device out.
  EXPECT_EQ(Run({"--file=fw.bin", "/ignoredfu"}), kExitOK);
  EXPECT_EQ(out_.str().find("DLA7"), std::string::npos) << out_.str();
}

TEST_F(Console, ListsTheReadersAsJson) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0001) 00 00", .FwMinor = 1});
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN\"2\") 00 00", .Serial = "SN\"2\""});
  AddRefusingReader("Corvanex VELDA 310 F (SN0009) 00 00");
  EXPECT_EQ(Run({"--json", "--file", Local(Container101(), "fw.bin")}), kExitOK);
  const nlohmann::json list = nlohmann::json::parse(out_.str());
  EXPECT_EQ(list["version"], "1.0.8");
  EXPECT_EQ(list["firmware"]["version"], "1.01");
  EXPECT_EQ(list["firmware"]["productIds"], nlohmann::json::array({"3A10"}));
  std::map<std::string, nlohmann::json> readers;
  for (const nlohmann::json& reader : list["readers"]) readers[reader["reader"].get<std::string>()] = reader;
  ASSERT_EQ(readers.size(), 3u) << list.dump(2);
  const nlohmann::json current = readers["Corvanex VELDA 310 F (SN0001) 00 00"];
  EXPECT_EQ(current, nlohmann::json::parse(R"({"reader": "Corvanex VELDA 310 F (SN0001) 00 00",
      "name": "VELDA 310 F (SN0001) 00 00", "firmware": "1.01", "bootloader": null, "driver": "4.2",
      "vendorId": "F1A9", "productId": "3A10", "serial": "SN0001", "status": "up-to-date",
      "statusText": "up to date", "programFirmware": "1.01"})"));
  const nlohmann::json quoted = readers["Corvanex VELDA 310 F (SN\"2\") 00 00"];
  EXPECT_EQ(quoted["serial"], "SN\"2\"");
  EXPECT_EQ(quoted["status"], "update-available");
  const nlohmann::json refusing = readers["Corvanex VELDA 310 F (SN0009) 00 00"];
  EXPECT_EQ(refusing["status"], "escape-refused");
  EXPECT_TRUE(refusing["firmware"].is_null());
  // The advice goes to standard error, beside the JSON.
  EXPECT_NE(err_.str().find("refuses the vendor commands (escape) of Corvanex VELDA 310 F (SN0009) 00 00"),
            std::string::npos)
      << err_.str();
}

TEST_F(Console, ShowsTheNoDevicePageWithoutReaders) {
  EXPECT_EQ(Run({"--file=" + Local(Container101(), "fw.bin")}), kExitOK);
  EXPECT_EQ(out_.str(),
            "No device found that matches this firmware.\n"
            "VID: 0xF1A9\n"
            "PID: 0x3A10\n");
}

TEST_F(Console, HelpVersionAndBadOptionsTouchNothing) {
  AddFakeReader({.Name = "Corvanex VELDA 310 F (SN0001) 00 00"});
  EXPECT_EQ(Run({"--help", "--silent"}), kExitOK);
  EXPECT_EQ(out_.str().rfind("Usage: reflasher [OPTION...] [FILE]\n", 0), 0u) << out_.str();
  EXPECT_EQ(Run({"-h"}), kExitOK);
  EXPECT_NE(out_.str().find("--ignore-version"), std::string::npos);
  EXPECT_EQ(Run({"--version"}), kExitOK);
  EXPECT_EQ(out_.str(), "reflasher 1.0.8\nVantor Firmware Update Tool V1.0.8\n");
  EXPECT_EQ(Run({"--silent", "--frobnicate"}), kExitUsage);
  EXPECT_EQ(err_.str(), "reflasher: unrecognized option '--frobnicate'\nTry 'reflasher --help' for more information.\n");
  EXPECT_TRUE(out_.str().empty());
  // None of them listed or updated anything.
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(Console, NoWaitRunsTheListTimerUntilTheProgramEnds) {
  ScaledClock fast(50.0);
  SetClock(&fast);
  const int code = Run({"fw.bin", "--no-wait"});
  SetClock(nullptr);
  EXPECT_EQ(code, kExitNoWait);
}

TEST_F(Console, SilentDriverWarningGoesToStandardError) {
  AddFakeReader({.Name = "Generic", .GenericDriver = true});
  EXPECT_EQ(Run({Local(Container101(), "fw.bin"), "/s", "--warn-ccid"}), kExitOK);
  EXPECT_EQ(err_.str(), "Firmware update may fail with Generic MS CCID driver.\nKindly upgrade to manufacturer driver.\n");
  EXPECT_EQ(out_.str(), "No reader needs an update.\n");
}

TEST_F(Console, CheckNamesTheReadersAnUpdateIsAvailableFor) {
  AddFakeReader({.Name = "A older", .Serial = "1"});
  AddFakeReader({.Name = "B current", .FwMinor = 1, .Serial = "2"});
  EXPECT_EQ(Run({Local(Container101(), "fw.bin"), "--check"}), kExitUpdateAvailable);
  EXPECT_EQ(out_.str(), "A older: update available\n");
  EXPECT_TRUE(err_.str().empty()) << err_.str();
}

TEST_F(Console, SilentWithoutAFittingReaderSaysSoOnStandardError) {
  AddRefusingReader("Corvanex VELDA 310 F (SN0009) 00 00");
  EXPECT_EQ(Run({Local(Container101(), "fw.bin"), "--silent"}), kExitNoDevice);
  EXPECT_TRUE(out_.str().empty()) << out_.str();
  EXPECT_NE(err_.str().find("reflasher: No device found that matches this firmware.\n"), std::string::npos);
  EXPECT_NE(err_.str().find("ifdDriverOptions"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace rf::test
