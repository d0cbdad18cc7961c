// The native reflasher program against the rig: the silent update with the
// internal container built into the program, the driver warning on standard
// error, and the reader listing.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "RigFixture.h"
#include "base/FW_Language.h"
#include "base/FW_Messages.h"
#include "app/console/ConsoleMain.h"
#include "firmware/FW_AttachMarker.h"

namespace rf::test {
namespace {

class RigConsole : public TRigFormTest {
protected:
  // The program's texts in English, whatever the machine's locale.
  void SetUp() override {
    TRigFormTest::SetUp();
    const char* old = std::getenv("LC_ALL");
    oldLocale_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (oldLocale_)
      setenv("LC_ALL", oldLocale_->c_str(), 1);
    else
      unsetenv("LC_ALL");
    TRigFormTest::TearDown();
  }

  // The program in this process, on the scaled clock, with its own embedded
  // internal container.
  int RunInProcess(const std::vector<std::string>& parameters) {
    TMainEnvironment env;
    env.Parameters = parameters;
    env.ProgramFile = ProgramFile();
    out_.str("");
    err_.str("");
    return RunConsole(std::move(env), out_, err_);
  }
  // The program itself, on the real clock.
  int RunProgram(const std::vector<std::string>& parameters, const std::string& program = REFLASHER_PROGRAM) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    const int code = test::RunProgram(argv, Dir() + "out.txt", Dir() + "err.txt");
    out_.str(Text(Dir() + "out.txt"));
    err_.str(Text(Dir() + "err.txt"));
    return code;
  }
  static std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // The program copied into the test's program folder (in place of the
  // stand-in program file), so that its folder search sees only that folder.
  std::string CopyProgram() {
    fs::copy_file(REFLASHER_PROGRAM, ProgramFile(), fs::copy_options::overwrite_existing);
    fs::permissions(ProgramFile(), fs::perms::owner_all, fs::perm_options::add);
    return ProgramFile();
  }
  // The log the program wrote into its temporary folder, without time stamps.
  std::vector<std::string> ProgramLog() {
    std::vector<std::string> texts;
    std::istringstream in(Text(TempDir() + "QMRFWULG.txt"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      texts.push_back(line.size() >= 14 ? line.substr(14) : line);
    }
    return texts;
  }
  bool ProgramLogged(const std::vector<std::string>& inOrder) {
    const std::vector<std::string> texts = ProgramLog();
    auto at = texts.begin();
    for (const std::string& text : inOrder) {
      at = std::find(at, texts.end(), text);
      if (at == texts.end()) return false;
      ++at;
    }
    return true;
  }

  std::ostringstream out_;
  std::ostringstream err_;
  std::optional<std::string> oldLocale_;
};

// Where the program's own file holds the attached-container marker at a
// 16-byte boundary; -1 when nowhere.
long MarkerOffset(const std::vector<uint8_t>& file) {
  const TAttachMarker marker = BuildAttachMarker();
  for (size_t at = 0; at + marker.size() <= file.size(); at += 16)
    if (std::equal(marker.begin(), marker.end(), file.begin() + static_cast<std::ptrdiff_t>(at)))
      return static_cast<long>(at);
  return -1;
}

TEST_F(RigConsole, SilentUpdateWithTheInternalContainer) {
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  EXPECT_EQ(RunInProcess({"/silent"}), kExitOK);
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  EXPECT_TRUE(LoggedInOrder({"No attached firmware file found, using internal file.", "FW Ver = 1.01", "Silent mode",
                             "Firmware successfully updated."}));
  EXPECT_TRUE(err_.str().empty());
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(RigConsole, ProgramUpdatesAReaderWithItsInternalContainer) {
  // The program itself on the real clock: no ".bin" beside it and nothing
  // attached to it, so it writes its internal container to a temporary copy,
  // updates the reader from 1.00 to 1.01 and deletes the copy again.
  const rig::Plugged dev = Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  const std::string program = CopyProgram();
  EXPECT_EQ(RunProgram({"/silent"}, program), kExitOK) << err_.str();
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  const std::vector<std::string> log = ProgramLog();
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[1], "Vantor Firmware Update Tool V1.0.8");
  EXPECT_EQ(log[4], "No firmware file found, using attached file.");
  EXPECT_EQ(log[5], "No attached firmware file found, using internal file.");
  EXPECT_EQ(log[6].rfind("FW File = " + TempDir() + "TMP", 0), 0u) << log[6];
  EXPECT_TRUE(ProgramLogged({"FW Ver = 1.01", "FW VID = F1A9", "FW PID = 3A10", "Silent mode",
                             "Starting FW download, device = " + dev.reader, "  Device firmware = V1.00",
                             "Firmware successfully updated."}));
  EXPECT_EQ(log.back(), "Firmware successfully updated.");
  EXPECT_TRUE(err_.str().empty()) << err_.str();
  // Not a terminal: a plain line per phase, then the summary.
  EXPECT_NE(out_.str().find("VELDA 310 F (RF0001) 00 00: Writing firmware  15%\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("VELDA 310 F (RF0001) 00 00: updated from 1.00 to 1.01\n"), std::string::npos)
      << out_.str();
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(RigConsole, ProgramFindsAContainerAttachedToItself) {
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  const std::string program = CopyProgram();
  // The program keeps its marker only scrambled.
  EXPECT_EQ(MarkerOffset(ReadBytes(program)), -1);
  const size_t size = ReadBytes(program).size();
  ASSERT_TRUE(Attach(program, Container100(), {"--product", "Rig Special", "--mode", "1"}));
  EXPECT_EQ(MarkerOffset(ReadBytes(program)), static_cast<long>((size + 15) / 16 * 16));

  // The listing measures the reader against the attached 1.00, not the internal 1.01.
  EXPECT_EQ(RunProgram({}, program), kExitOK) << err_.str();
  EXPECT_NE(out_.str().find("VELDA 310 F (RF0001) 00 00  1.00"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("up to date"), std::string::npos) << out_.str();
  EXPECT_TRUE(ProgramLogged({"No firmware file found, using attached file.", "FW Ver = 1.00"}));
  EXPECT_FALSE(ProgramLogged({"No attached firmware file found, using internal file."}));
  EXPECT_TRUE(TempCopies().empty());

  // Silent: nothing is older than the attached firmware.
  EXPECT_EQ(RunProgram({"/s"}, program), kExitOK) << err_.str();
  EXPECT_EQ(Detaches("r"), 0);
  EXPECT_TRUE(ProgramLogged({"FW Ver = 1.00", "Silent mode"}));
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(RigConsole, ProgramListsTheReadersItWouldShow) {
  Plug({{"id", "a"}, {"serial", "RF0001"}, {"firmware", "1.01"}, {"driverVersion", "4.2"}});
  EXPECT_EQ(RunProgram({}), kExitOK);
  EXPECT_EQ(out_.str(),
            "Reader                      Firmware  Driver  PID   Serial  Status\n"
            "VELDA 310 F (RF0001) 00 00  1.01      4.2     3A10  RF0001  up to date\n");
  EXPECT_EQ(Detaches("a"), 0);
}

TEST_F(RigConsole, ProgramExitCodesWithoutAnUpdate) {
  // Nothing to update: 0; no device: 2; a named file that is not there: 1.
  Plug({{"id", "a"}, {"serial", "RF0001"}, {"firmware", "1.01"}});
  EXPECT_EQ(RunProgram({"/s"}), kExitOK);
  EXPECT_EQ(RunProgram({"/s", "--file=missing.bin"}), kExitFirmwareUnusable);
  std::string error;
  ASSERT_TRUE(rig_->Unplug("a", &error)) << error;
  EXPECT_EQ(RunProgram({"/s"}), kExitNoDevice);
  EXPECT_TRUE(TempCopies().empty());
  // No-wait without a device: 1 on the fourth tick of the list timer.
  EXPECT_EQ(RunProgram({"/nw"}), kExitNoWait);
  EXPECT_FALSE(ProgramLogged({"Silent mode"}));
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(RigConsole, ProgramSpeaksTheUsersLanguage) {
  const struct {
    const char* locale;
    const char* noDevice;
  } cases[] = {
      {"C", "No device found that matches this firmware."},
      {"de_DE.UTF-8", "Kein zu dieser Firmware passendes Gerät gefunden."},
      {"de_CH", "Kein zu dieser Firmware passendes Gerät gefunden."},
      {"en_US.UTF-8", "No device found that matches this firmware."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(RunProgram({}), kExitOK);
    EXPECT_NE(out_.str().find(c.noDevice), std::string::npos) << out_.str();
  }
}

TEST_F(RigConsole, DriverWarningGoesToStandardError) {
  Plug({{"id", "g"}, {"serial", "RF0001"}, {"driver", "msccid"}, {"escapeEnabled", true}});
  EXPECT_EQ(RunProgram({"/s", "/wc"}), kExitOK);
  EXPECT_NE(err_.str().find("Firmware update may fail with Generic MS CCID driver.\nKindly upgrade to manufacturer driver."),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(Detaches("g"), 0);
}

TEST_F(RigConsole, LinuxCcidReaderGetsTheDriverAdviceAndIsUpdatedOnceTheEscapeIsAllowed) {
  // The rig's driver folder stands in for /usr/lib/pcsc/drivers; its bundle
  // ships ifdDriverOptions 0x0000 as the distribution's CCID driver does.
  Plug({{"id", "r"}, {"pid", "3A10"}, {"serial", "RF0001"}, {"firmware", "1.00"}, {"driver", "linuxccid"}});
  const std::string folder = rig_->DriverFolder();
  EXPECT_EQ(RunProgram({"--silent", "--driver-folder", folder}), kExitNoDevice);
  const std::string advice = err_.str();
  EXPECT_NE(advice.find("reflasher: the PC/SC driver refuses the vendor commands (escape) of Corvanex VELDA 310 F "
                        "(RF0001) 00 00"),
            std::string::npos)
      << advice;
  EXPECT_NE(advice.find("  To allow them, edit " + rig_->DriverPlist() + ":\n"
                        "    set the value of <key>ifdDriverOptions</key> to <string>0x0001</string> (now 0x0000"),
            std::string::npos)
      << advice;
  EXPECT_NE(advice.find("then restart pcscd"), std::string::npos) << advice;
  EXPECT_NE(advice.find("sudo reflasher --enable-escape --driver-folder " + folder), std::string::npos) << advice;
  // The listing shows the reader with the refusal.
  EXPECT_EQ(RunProgram({"--driver-folder=" + folder}), kExitOK);
  EXPECT_NE(out_.str().find("driver refuses escape"), std::string::npos) << out_.str();

  EXPECT_EQ(RunProgram({"--enable-escape", "--driver-folder", folder}), kExitOK) << err_.str();
  EXPECT_NE(out_.str().find("ifdDriverOptions changed from 0x0000 to 0x0001"), std::string::npos) << out_.str();
  EXPECT_TRUE(std::filesystem::exists(rig_->DriverPlist() + ".reflasher-backup"));
  // Not pcscd's usual folder: the program does not restart the system's
  // pcscd; the rig's is restarted here.
  EXPECT_NE(out_.str().find("Restart the pcscd that loads its drivers from " + folder), std::string::npos);
  std::string error;
  ASSERT_TRUE(rig_->Restart(&error)) << error;

  EXPECT_EQ(RunProgram({"--silent", "--driver-folder", folder}), kExitOK) << err_.str();
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  EXPECT_TRUE(err_.str().empty()) << err_.str();
  EXPECT_NE(out_.str().find("VELDA 310 F (RF0001) 00 00: updated from 1.00 to 1.01"), std::string::npos)
      << out_.str();
}

TEST_F(RigConsole, ProgressIsRedrawnInPlaceOnATerminal) {
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  // script(1) gives the program a pseudo-terminal as its standard output.
  const std::string command = std::string("'") + REFLASHER_PROGRAM + "' --silent";
  EXPECT_EQ(RunProgram({"-qec", command, "/dev/null"}, "/usr/bin/script"), kExitOK) << err_.str();
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  const std::string out = out_.str();
  EXPECT_NE(out.find("\rVELDA 310 F (RF0001) 00 00: Switching to DFU mode   0%"), std::string::npos) << out;
  EXPECT_NE(out.find("\rVELDA 310 F (RF0001) 00 00: Writing firmware  50%"), std::string::npos) << out;
  EXPECT_NE(out.find("\rVELDA 310 F (RF0001) 00 00: Done 100%"), std::string::npos) << out;
  EXPECT_NE(out.find("VELDA 310 F (RF0001) 00 00: updated from 1.00 to 1.01"), std::string::npos) << out;
}

TEST_F(RigConsole, ProgramHelpVersionJsonAndBadOptions) {
  Plug({{"id", "a"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  EXPECT_EQ(RunProgram({"--help"}), kExitOK);
  EXPECT_EQ(out_.str().rfind("Usage: reflasher", 0), 0u) << out_.str();
  EXPECT_EQ(RunProgram({"--version"}), kExitOK);
  EXPECT_EQ(out_.str().rfind("reflasher 1.0.8\n", 0), 0u) << out_.str();
  EXPECT_EQ(RunProgram({"--silent", "--colour"}), kExitUsage);
  EXPECT_EQ(err_.str(), "reflasher: unrecognized option '--colour'\nTry 'reflasher --help' for more information.\n");
  // None of these wrote a log or touched the reader.
  EXPECT_FALSE(std::filesystem::exists(TempDir() + "QMRFWULG.txt"));
  EXPECT_EQ(Detaches("a"), 0);

  EXPECT_EQ(RunProgram({"--json"}), kExitOK) << err_.str();
  const nlohmann::json list = nlohmann::json::parse(out_.str());
  ASSERT_EQ(list["readers"].size(), 1u) << list.dump(2);
  EXPECT_EQ(list["readers"][0]["serial"], "RF0001");
  EXPECT_EQ(list["readers"][0]["firmware"], "1.00");
  EXPECT_EQ(list["readers"][0]["status"], "update-available");
  EXPECT_EQ(list["readers"][0]["programFirmware"], "1.01");
}

// The trace of the program itself: beside its log only when asked for
// (--trace, or REFLASHER_TRACE=1), the PC/SC calls against the real pcscd
// with their statuses, a failure with the system's reason, nothing of it in
// the log.
TEST_F(RigConsole, ProgramTracesBesideItsLogOnlyWhenAskedFor) {
  const rig::Plugged dev = Plug({{"id", "a"}, {"serial", "RF0001"}, {"firmware", "1.01"}});
  const std::string trace = TempDir() + "QMRFWULG-trace.txt";
  const auto traced = [&trace] {
    std::vector<std::string> texts;
    std::istringstream in(Text(trace));
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.size() > 13 && line.back() == '\r' && line.compare(10, 2, "  ") == 0) << line;
      texts.push_back(line.size() > 13 ? line.substr(12, line.size() - 13) : line);
    }
    return texts;
  };
  const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };

  EXPECT_EQ(RunProgram({"/s"}), kExitOK) << err_.str();
  EXPECT_FALSE(fs::exists(trace));

  // The report cannot be written (its folder is missing): the system's
  // reason in the log's line and in the trace.
  const std::string report = Dir() + "missing/r.json";
  const std::string reason = "ENOENT (" + std::to_string(ENOENT) + "): No such file or directory";
  EXPECT_EQ(RunProgram({"--silent", "--trace", "--report", report}), kExitOK) << err_.str();
  std::vector<std::string> lines = traced();
  const std::string ok = " -> SCARD_S_SUCCESS (0x00000000)";
  EXPECT_TRUE(has(lines, "SCardEstablishContext scope system" + ok)) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "SCardListReaders" + ok + ", \"" + dev.reader + "\"")) << ::testing::PrintToString(lines);
  const std::string connect = "SCardConnect \"" + dev.reader + "\" share 3 protocols 0x00000000" + ok;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&connect](const std::string& line) { return line.rfind(connect, 0) == 0; }))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "log file " + TempDir() + "QMRFWULG.txt"));
  EXPECT_TRUE(has(lines, "write " + report + " failed: " + reason)) << ::testing::PrintToString(lines);
  EXPECT_TRUE(ProgramLogged({"Report not written: " + report + " (cannot be written: " + reason + ")"}));
  for (const std::string& line : ProgramLog()) {
    EXPECT_EQ(line.find("SCARD_"), std::string::npos) << line;
    EXPECT_EQ(line.find("trace started"), std::string::npos) << line;
  }

  // The environment alone; another value leaves it off.
  fs::remove(trace);
  setenv("REFLASHER_TRACE", "0", 1);
  EXPECT_EQ(RunProgram({"/s"}), kExitOK) << err_.str();
  EXPECT_FALSE(fs::exists(trace));
  setenv("REFLASHER_TRACE", "1", 1);
  EXPECT_EQ(RunProgram({"/s"}), kExitOK) << err_.str();
  unsetenv("REFLASHER_TRACE");
  lines = traced();
  EXPECT_TRUE(has(lines, "SCardListReaders" + ok + ", \"" + dev.reader + "\"")) << ::testing::PrintToString(lines);
  EXPECT_EQ(Detaches("a"), 0);
}

}  // namespace
}  // namespace rf::test
