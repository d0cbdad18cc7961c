// The platform pieces that guard a run in the field: the one-run lock, the
// journal's store and the temporary copy that goes with the process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/PendingStore.h"
#include "platform/RunLock.h"

namespace rf {
namespace {

namespace fs = std::filesystem;

TEST(RunLock, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
  test::ScratchDir dir;
  test::EnvVar runtime("RUNTIME_DIRECTORY", dir.Path());
  TRunLock first;
  TRunLock second;
  EXPECT_EQ(first.Acquire(), TRunLock::TResult::Acquired);
  EXPECT_EQ(second.Acquire(), TRunLock::TResult::Taken);
  EXPECT_FALSE(second.Held());
  // Another process sees it taken too.
  const pid_t child = fork();
  if (child == 0) {
    TRunLock other;
    _exit(other.Acquire() == TRunLock::TResult::Taken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.Release();
  EXPECT_EQ(second.Acquire(), TRunLock::TResult::Acquired);
  EXPECT_TRUE(fs::is_regular_file(dir.Path() + "/reflasher.lock"));
}

TEST(RunLock, ALinkPlantedAtTheLockNameIsNeverFollowed) {
  test::ScratchDir dir;
  test::EnvVar runtime("RUNTIME_DIRECTORY", dir.Path());
  fs::create_symlink(dir.Path() + "/victim", dir.Path() + "/reflasher.lock");
  TRunLock lock;
  EXPECT_EQ(lock.Acquire(), TRunLock::TResult::Failed);
  EXPECT_FALSE(fs::exists(dir.Path() + "/victim"));
}

TEST(RunLock, TheFirstOfSeveralRuntimeFoldersCountsAndAnEmptyOneNamesNoFolder) {
  test::ScratchDir dir;
  {
    test::EnvVar runtime("RUNTIME_DIRECTORY", dir.Path() + ":/nonexistent");
    TRunLock lock;
    EXPECT_EQ(lock.Acquire(), TRunLock::TResult::Acquired);
    EXPECT_TRUE(fs::is_regular_file(dir.Path() + "/reflasher.lock"));
  }
  // ":folder" lists an empty first entry: the lock goes where it goes
  // without RUNTIME_DIRECTORY, never into the root folder.
  const bool rootHadOne = fs::exists("/reflasher.lock");
  test::EnvVar runtime("RUNTIME_DIRECTORY", ":" + dir.Path());
  TRunLock lock;
  EXPECT_NE(lock.Acquire(), TRunLock::TResult::Failed);
  EXPECT_EQ(fs::exists("/reflasher.lock"), rootHadOne);
}

TEST(PendingStore, EntriesSurviveTheProcessAndAnyBytesRoundTrip) {
  test::ScratchDir dir;
  const std::string folder = dir.Path() + "/state/reflasher";
  test::EnvVar state("STATE_DIRECTORY", folder);
  TStoredEntries entries;
  // No store yet: empty, not an error.
  ASSERT_TRUE(SystemPendingStore()->Read(entries));
  EXPECT_TRUE(entries.empty());

  // A serial number is the device's text: tabs, line ends and '%' must not
  // break the file's lines.
  const std::string odd = "A\tB\nC%41\r";
  ASSERT_TRUE(SystemPendingStore()->Write("RF0042", "3A10 1.01"));
  ASSERT_TRUE(SystemPendingStore()->Write(odd, "3A10 1.01"));
  ASSERT_TRUE(SystemPendingStore()->Write("RF0042", "3A10 1.02"));
  ASSERT_TRUE(SystemPendingStore()->Read(entries));
  EXPECT_EQ(entries, (TStoredEntries{{"RF0042", "3A10 1.02"}, {odd, "3A10 1.01"}}));

  ASSERT_TRUE(SystemPendingStore()->Remove("RF0042"));
  EXPECT_TRUE(SystemPendingStore()->Remove("never there"));
  ASSERT_TRUE(SystemPendingStore()->Read(entries));
  EXPECT_EQ(entries, (TStoredEntries{{odd, "3A10 1.01"}}));
}

TEST(PendingStore, ALinkAtTheFileNameIsReplacedNotWrittenThrough) {
  test::ScratchDir dir;
  test::EnvVar state("STATE_DIRECTORY", dir.Path());
  test::WriteFile(dir.Path() + "/victim", "keep");
  fs::create_symlink(dir.Path() + "/victim", dir.Path() + "/pending");
  TStoredEntries entries;
  EXPECT_FALSE(SystemPendingStore()->Read(entries));
  ASSERT_TRUE(SystemPendingStore()->Write("RF0042", "3A10 1.01"));
  EXPECT_EQ(test::ReadFile(dir.Path() + "/victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.Path() + "/pending"));
}

TEST(TempCopy, LosesItsNameOnceReadAndNeverRemovesAnotherFile) {
  test::ScratchDir dir;
  const std::string folder = dir.Path() + "/";
  test::WriteFile(folder + "TMP00000.tmp", "taken");
  const std::vector<uint8_t> bytes(61568, 0xA5);
  {
    TTempCopy copy;
    ASSERT_TRUE(copy.Create(folder, bytes.data(), bytes.size()));
    EXPECT_EQ(copy.Path(), folder + "TMP00001.tmp");
    std::vector<uint8_t> read;
    EXPECT_EQ(ReadFileBytes(copy.Path(), 0, 1 << 20, read), TReadStatus::Ok);
    EXPECT_EQ(read, bytes);
    copy.ReleaseName();
    EXPECT_FALSE(fs::exists(copy.Path()));
    EXPECT_TRUE(copy.Held());
    // Another file at the name since then is not the copy's to remove.
    test::WriteFile(copy.Path(), "someone else's");
  }
  EXPECT_EQ(test::ReadFile(folder + "TMP00001.tmp"), "someone else's");
  EXPECT_EQ(test::ReadFile(folder + "TMP00000.tmp"), "taken");
}

TEST(ReadFile, TellsMissingUnreadableAndOutOfRange) {
  test::ScratchDir dir;
  const std::string folder = dir.Path() + "/";
  test::WriteFile(folder + "small", "12345");
  mkfifo((folder + "fifo").c_str(), 0600);
  std::vector<uint8_t> data;
  EXPECT_EQ(ReadFileBytes(folder + "none", 0, 10, data), TReadStatus::Missing);
  EXPECT_EQ(ReadFileBytes(folder, 0, 10, data), TReadStatus::Unreadable);
  EXPECT_EQ(ReadFileBytes(folder + "fifo", 0, 10, data), TReadStatus::Unreadable);
  EXPECT_EQ(ReadFileBytes(folder + "small", 6, 10, data), TReadStatus::SizeOutOfRange);
  EXPECT_EQ(ReadFileBytes(folder + "small", 0, 4, data), TReadStatus::SizeOutOfRange);
  EXPECT_EQ(ReadFileBytes(folder + "small", 5, 5, data), TReadStatus::Ok);
  EXPECT_EQ(data.size(), 5u);
}

}  // namespace
}  // namespace rf
