// The platform pieces that guard a run in the field: the one-run lock, the
// journal's store and the temporary copy that goes with the process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/PendingStore.h"
#include "platform/RunLock.h"

namespace rf {
namespace {

namespace fs = std::filesystem;

// The lock's folder stands in for /run/reflasher for one test; the checks on
// it are the real ones.
class LockFolder {
public:
  LockFolder() : folder_(dir_.Path() + "/run") {
    ::chmod(dir_.Path().c_str(), 0755);  // other users may look for the lock
    TRunLock::UseFolderForTests(folder_);
  }
  ~LockFolder() { TRunLock::UseFolderForTests(""); }
  const std::string& Folder() const { return folder_; }
  std::string File() const { return folder_ + "/reflasher.lock"; }

private:
  test::ScratchDir dir_;
  std::string folder_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RunLock, OneHolderAtATimeInARootOnlyFolderWhateverTheUmask) {
  LockFolder lock;
  const mode_t oldMask = ::umask(077);
  TRunLock first;
  TRunLock second;
  EXPECT_EQ(first.Acquire(), TRunLock::TResult::Acquired);
  ::umask(oldMask);
  EXPECT_EQ(ModeOf(lock.Folder()), 0755u);
  EXPECT_EQ(ModeOf(lock.File()), 0644u);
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
  EXPECT_TRUE(fs::is_regular_file(lock.File()));
}

TEST(RunLock, OneFixedNameThatNoEnvironmentMoves) {
  // A plain build once made "/reflasher.lock" from RUNTIME_DIRECTORY=":".
  for (const char* runtime : {":", "", "/tmp", "relative"}) {
    SCOPED_TRACE(runtime);
    test::EnvVar variable("RUNTIME_DIRECTORY", std::string(runtime));
    EXPECT_EQ(TRunLock::RootLockPath(), "/run/reflasher/reflasher.lock");
    LockFolder lock;
    TRunLock held;
    EXPECT_EQ(held.Acquire(), TRunLock::TResult::Acquired);
    EXPECT_TRUE(fs::is_regular_file(lock.File()));
  }
  EXPECT_FALSE(fs::exists("/reflasher.lock"));
}

TEST(RunLock, WhatOthersCouldHoldOrPlantFailsTheLockInsteadOfSkippingIt) {
  struct Case {
    const char* name;
    std::function<void(const LockFolder&)> plant;
  };
  const Case cases[] = {
      {"link at the name",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder());
         fs::create_symlink(l.Folder() + "/victim", l.File());
       }},
      {"FIFO at the name",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder());
         ::mkfifo(l.File().c_str(), 0666);
       }},
      {"folder at the name",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder());
         fs::create_directory(l.File());
       }},
      {"a user's file at the name",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder());
         test::WriteFile(l.File(), "");
         ::chown(l.File().c_str(), 65534, 65534);
       }},
      {"folder others can write",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder());
         ::chmod(l.Folder().c_str(), 01777);
       }},
      {"folder of another user",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder());
         ::chown(l.Folder().c_str(), 65534, 65534);
       }},
      {"link to a folder",
       [](const LockFolder& l) {
         fs::create_directory(l.Folder() + ".real");
         fs::create_directory_symlink(l.Folder() + ".real", l.Folder());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockFolder lock;
    c.plant(lock);
    TRunLock held;
    EXPECT_EQ(held.Acquire(), TRunLock::TResult::Failed);
    EXPECT_FALSE(held.Held());
    EXPECT_FALSE(held.Error().empty());
    EXPECT_FALSE(fs::exists(lock.Folder() + "/victim"));
  }
}

TEST(RunLock, AUserRunLocksInItsRuntimeFolderAndSeesARootRun) {
  LockFolder lock;
  test::ScratchDir user;
  ASSERT_EQ(::chown(user.Path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(user.Path().c_str(), 0700), 0);
  test::EnvVar runtime("XDG_RUNTIME_DIR", user.Path());
  const auto userRun = [] {
    TRunLock held;
    return static_cast<int>(held.Acquire());
  };
  TRunLock root;
  ASSERT_EQ(root.Acquire(), TRunLock::TResult::Acquired);
  EXPECT_EQ(test::AsNobody(userRun), static_cast<int>(TRunLock::TResult::Taken));
  root.Release();
  EXPECT_EQ(test::AsNobody(userRun), static_cast<int>(TRunLock::TResult::Acquired));
  EXPECT_TRUE(fs::is_regular_file(user.Path() + "/reflasher.lock"));
  // The user cannot hold root's lock against root's runs.
  EXPECT_EQ(test::AsNobody([&] {
              const int fd = ::open(lock.File().c_str(), O_RDWR | O_CREAT, 0644);
              return fd < 0 ? 0 : 1;
            }),
            0);
  {
    test::EnvVar none("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(test::AsNobody(userRun), static_cast<int>(TRunLock::TResult::Failed));
  }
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

TEST(PendingStore, AJournalThatCannotBeReadNowIsNeverShrunk) {
  test::ScratchDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string path = dir.Path() + "/pending";
  test::EnvVar state("STATE_DIRECTORY", dir.Path());
  // Too long to be read: kept whole, the write fails.
  std::string big = "RF0001\t3A10 1.01\n";
  big.resize((1 << 20) + 1, '#');
  test::WriteFile(path, big);
  EXPECT_FALSE(SystemPendingStore()->Write("RF0042", "3A10 1.01"));
  EXPECT_EQ(test::ReadFile(path), big);

  // Not readable by this user (EACCES): kept as well.
  test::WriteFile(path, "RF0001\t3A10 1.01\n");
  ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
    _exit(SystemPendingStore()->Write("RF0042", "3A10 1.01") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(test::ReadFile(path), "RF0001\t3A10 1.01\n");

  // What is no journal at all is replaced: a FIFO.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(SystemPendingStore()->Write("RF0042", "3A10 1.01"));
  EXPECT_EQ(test::ReadFile(path), "RF0042\t3A10 1.01\n");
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
