// The native reflasher program against the rig: the silent update with the
// internal container built into the program, the driver warning on standard
// error, and the reader listing.
#include <cstdlib>
#include <optional>
#include <sstream>

#include "RigFixture.h"
#include "app/FW_Language.h"
#include "app/FW_Messages.h"
#include "app/console/ConsoleMain.h"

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
  // The program itself, on the real clock (only for runs without waits).
  int RunProgram(const std::vector<std::string>& parameters) {
    std::vector<std::string> argv{REFLASHER_PROGRAM};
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

  std::ostringstream out_;
  std::ostringstream err_;
  std::optional<std::string> oldLocale_;
};

TEST_F(RigConsole, SilentUpdateWithTheInternalContainer) {
  Plug({{"id", "r"}, {"serial", "RF0001"}, {"firmware", "1.00"}});
  EXPECT_EQ(RunInProcess({"/silent"}), kExitOK);
  EXPECT_EQ(FirmwareOf("r"), "1.01");
  EXPECT_TRUE(LoggedInOrder({"No attached firmware file found, using internal file.", "FW Ver = 1.01", "Silent mode",
                             "Firmware successfully updated."}));
  EXPECT_TRUE(err_.str().empty());
  EXPECT_TRUE(TempCopies().empty());
}

TEST_F(RigConsole, ProgramListsTheReadersItWouldShow) {
  const rig::Plugged current = Plug({{"id", "a"}, {"serial", "RF0001"}, {"firmware", "1.01"}, {"driverVersion", "4.2"}});
  EXPECT_EQ(RunProgram({}), kExitOK);
  const std::string out = out_.str();
  EXPECT_NE(out.find("Vantor Firmware Update Tool V1.0.8"), std::string::npos) << out;
  EXPECT_NE(out.find("Firmware:    V1.01, up to date"), std::string::npos) << out;
  EXPECT_NE(out.find("Driver:      V4.2"), std::string::npos) << out;
  EXPECT_NE(out.find("PID:         3A10"), std::string::npos) << out;
  EXPECT_NE(out.find("Serial:      RF0001"), std::string::npos) << out;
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
}

TEST_F(RigConsole, DriverWarningGoesToStandardError) {
  Plug({{"id", "g"}, {"serial", "RF0001"}, {"driver", "msccid"}, {"escapeEnabled", true}});
  EXPECT_EQ(RunProgram({"/s", "/wc"}), kExitOK);
  EXPECT_NE(err_.str().find("Firmware update may fail with Generic MS CCID driver.\nKindly upgrade to manufacturer driver."),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(Detaches("g"), 0);
}

}  // namespace
}  // namespace rf::test
