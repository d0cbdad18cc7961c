#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cstdio>
#include <filesystem>

#include "TestSupport.h"
#include "base/FW_Log.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace rf {
namespace {

// A clock whose local time the test sets.
class FixedClock : public IClock {
public:
  LocalTime now;
  uint32_t TickMs() override { return 0; }
  void SleepMs(uint32_t) override {}
  LocalTime Now() override { return now; }
  void Set(int h, int m, int s, int ms) {
    now.hour = h;
    now.minute = m;
    now.second = s;
    now.millisecond = ms;
  }
};

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    SetClock(&clock);
    logPath = dir / "QMRFWULG.txt";
    InitLog(logPath);
  }
  void TearDown() override {
    SetClock(nullptr);
    InitLog();
  }

  test::ScratchDir dir;
  FixedClock clock;
  std::string logPath;
};

TEST_F(LogTest, LinesCarryTheTimeAndTwoBlanksAndTheFileIsRewrittenWithCrLf) {
  clock.Set(9, 5, 3, 7);
  Log("Vantor Firmware Update Tool V1.0.8");
  clock.Set(23, 59, 59, 999);
  Log("");  // separates blocks: time stamp and the two blanks only
  clock.Set(0, 0, 0, 0);
  Log("Ger\xC3\xA4t gefunden");

  const std::vector<std::string> expected = {
      "09:05:03:007  Vantor Firmware Update Tool V1.0.8",
      "23:59:59:999  ",
      "00:00:00:000  Ger\xC3\xA4t gefunden",
  };
  EXPECT_EQ(LogLines(), expected);
  // UTF-8 bytes as they are, no byte-order mark, CR LF after every line.
  EXPECT_EQ(test::ReadFile(logPath),
            "09:05:03:007  Vantor Firmware Update Tool V1.0.8\r\n"
            "23:59:59:999  \r\n"
            "00:00:00:000  Ger\xC3\xA4t gefunden\r\n");
  EXPECT_TRUE(LogFileWritten());
}

TEST_F(LogTest, TheFileIsCompleteAfterEveryLine) {
  clock.Set(12, 0, 0, 1);
  Log("one");
  EXPECT_EQ(test::ReadFile(logPath), "12:00:00:001  one\r\n");
  Log("two");
  EXPECT_EQ(test::ReadFile(logPath), "12:00:00:001  one\r\n12:00:00:001  two\r\n");
}

TEST_F(LogTest, ASecondRunLeavesOnlyItsOwnLines) {
  clock.Set(10, 0, 0, 0);
  for (const char* text : {"2026-01-01", "first run", "more of the first run"}) Log(text);
  FinishLog();

  InitLog(logPath);  // the next run
  clock.Set(11, 0, 0, 0);
  Log("second run");
  EXPECT_EQ(test::ReadFile(logPath), "11:00:00:000  second run\r\n");
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(LogTest, ARunKeptInMemoryLeavesTheLastFileAlone) {
  clock.Set(10, 0, 0, 0);
  Log("the last update");
  FinishLog();

  InitLog(logPath);  // a check run
  KeepLogInMemory();
  clock.Set(11, 0, 0, 0);
  Log("check");
  OpenLogFile();
  FinishLog();
  EXPECT_EQ(test::ReadFile(logPath), "10:00:00:000  the last update\r\n");
  EXPECT_EQ(LogLines().size(), 1u);

  InitLog(logPath);  // the run after it writes again
  Log("update");
  EXPECT_EQ(test::ReadFile(logPath), "11:00:00:000  update\r\n");
}

TEST_F(LogTest, TheDefaultNameIsInTheLogFolder) {
  UseLogFolderForTests(dir.Path() + "/log");
  InitLog();
  UseLogFolderForTests("");
  EXPECT_EQ(LogFileName(), dir.Path() + "/log/QMRFWULG.txt");
  Log("x");
  EXPECT_TRUE(FileExists(dir / "log/QMRFWULG.txt"));
}

TEST_F(LogTest, ALinkOrFifoPlantedAtTheLogNameIsReplacedNotWrittenThrough) {
  // The log takes the name over with a file of its own: the link's target
  // keeps its content, and a FIFO without a reader never blocks the caller.
  const std::string victim = dir / "victim.txt";
  test::WriteFile(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), logPath.c_str()), 0);
  clock.Set(8, 0, 0, 0);
  Log("first");
  EXPECT_TRUE(LogFileWritten());
  EXPECT_EQ(test::ReadFile(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(logPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_EQ(::unlink(logPath.c_str()), 0);
  ASSERT_EQ(::mkfifo(logPath.c_str(), 0600), 0);
  Log("second");  // a blocking open of the FIFO would hang here
  EXPECT_TRUE(LogFileWritten());
  EXPECT_EQ(test::ReadFile(logPath), "08:00:00:000  first\r\n08:00:00:000  second\r\n");
}

TEST_F(LogTest, AnUnwritableFolderOnlyLosesTheFile) {
  InitLog(dir / "missing-folder/QMRFWULG.txt");
  Log("still running");
  EXPECT_FALSE(LogFileWritten());
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(LogTest, OnlyTheFirstFinishWritesTheFile) {
  Log("a");
  FinishLog();
  // After the run's end the name may be another run's log.
  test::WriteFile(logPath, "another run");
  FinishLog();
  EXPECT_EQ(test::ReadFile(logPath), "another run");
}

TEST(LogFolder, RootLogsUnderVarLogUsersInTheirStateFolderAndMessagesNameTheFile) {
  std::string folder;
  ASSERT_TRUE(LogFolder(folder));
  EXPECT_EQ(folder, "/var/log/reflasher/");

  test::ScratchDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string state = dir / "state";
  const std::string temp = dir / "temp";
  std::filesystem::create_directory(state);
  std::filesystem::create_directory(temp);
  ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
  test::EnvVar tmp("TMPDIR", temp);
  // A root run's log in the shared temporary folder is not the user's.
  test::WriteFile(temp + "/QMRFWULG.txt", "root's");
  ::chmod((temp + "/QMRFWULG.txt").c_str(), 0644);
  const auto userRun = [] {
    InitLog();
    Log("user");
    FinishLog();
    std::printf("%s", LogFileName().c_str());
    return test::ReadFile(LogFileName()).find("  user\r\n") != std::string::npos ? 0 : 1;
  };
  {
    test::EnvVar xdg("XDG_STATE_HOME", state);
    EXPECT_EQ(test::AsNobody(userRun), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(state + "/reflasher/QMRFWULG.txt"));
    EXPECT_EQ(test::ReadFile(temp + "/QMRFWULG.txt"), "root's");
  }
  {
    // No state folder to be had: the temporary folder's file, named as such.
    test::EnvVar xdg("XDG_STATE_HOME", dir / "root-only");
    std::filesystem::create_directory(dir / "root-only");
    ::chmod((dir / "root-only").c_str(), 0755);
    test::EnvVar home("HOME", std::nullopt);
    ::unlink((temp + "/QMRFWULG.txt").c_str());
    EXPECT_EQ(test::AsNobody(userRun), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(temp + "/QMRFWULG.txt"));
  }
}

}  // namespace
}  // namespace rf
