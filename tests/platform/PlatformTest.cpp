// The platform pieces the application stands on: temporary files, private
// folders, whole-file writes and the shell's open operation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "platform/Files.h"
#include "platform/Shell.h"

namespace rf {
namespace {

// TempFolder takes TMPDIR and appends a '/' only when one is missing.
TEST(TempFolder, FollowsTmpdirAndEndsWithADelimiter) {
  {
    test::EnvVar tmp("TMPDIR", "/var/tmp/sub");
    EXPECT_EQ(TempFolder(), "/var/tmp/sub/");
  }
  {
    test::EnvVar tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  // An unset TMPDIR and an empty one both fall back to /tmp/.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::EnvVar tmp("TMPDIR", unset);
    EXPECT_EQ(TempFolder(), "/tmp/");
  }
}

TEST(TempFile, TakesTheFirstFreeNameAndNeverReusesWhatIsThere) {
  test::ScratchDir dir;
  const std::string folder = dir.Path() + "/";
  // The number is zero-padded to five digits.
  EXPECT_EQ(TempFileName(0), "TMP00000.tmp");
  EXPECT_EQ(TempFileName(12345), "TMP12345.tmp");

  // TMP00000 is a file, TMP00001 a dangling link, TMP00002 a link to a file.
  test::WriteFile(folder + "TMP00000.tmp", "old");
  const std::string target = folder + "target";
  // Names 0 to 2 are taken by a file, a link to nothing and a link to a file. CreateTemp must
  // count each as taken, a link to nothing included.
  ASSERT_EQ(::symlink((folder + "nowhere").c_str(), (folder + "TMP00001.tmp").c_str()), 0);
  test::WriteFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), (folder + "TMP00002.tmp").c_str()), 0);

  TNewFile file;
  ASSERT_TRUE(file.CreateTemp(folder));
  // The three taken names are skipped, so the first free number is 3.
  EXPECT_EQ(file.Path(), folder + "TMP00003.tmp");
  EXPECT_TRUE(file.Write("abc", 3));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(test::ReadFile(file.Path()), "abc");
  EXPECT_EQ(test::ReadFile(folder + "TMP00000.tmp"), "old");
  EXPECT_EQ(test::ReadFile(target), "keep");
  // "nowhere" still missing shows the link to nothing was not followed when creating.
  EXPECT_FALSE(FileExists(folder + "nowhere"));

  struct stat st {};
  ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
  // The mask keeps the group and other bits, and all of them must be zero.
  EXPECT_EQ(st.st_mode & 0077, 0u);  // only the user may read the copy
}

TEST(TempFile, CreatingAnExistingNameFails) {
  test::ScratchDir dir;
  test::WriteFile(dir / "replug64.exe", "in use");
  TNewFile file;
  // An existing name is refused rather than truncated, and the handle stays closed. A name not yet
  // used succeeds.
  EXPECT_FALSE(file.Create(dir / "replug64.exe"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Create(dir / "replug640.exe"));
}

TEST(TempFile, AFolderThatCannotBeWrittenGivesNoFile) {
  TNewFile file;
  EXPECT_FALSE(file.CreateTemp("/nonexistent-folder/"));
  EXPECT_FALSE(file.IsOpen());
}

TEST(TempFile, CreateTempFileUsesTheTemporaryFolder) {
  test::ScratchDir dir;
  test::EnvVar tmp("TMPDIR", dir.Path());
  std::string first, second;
  ASSERT_TRUE(CreateTempFile(first));
  ASSERT_TRUE(CreateTempFile(second));
  EXPECT_EQ(first, dir / "TMP00000.tmp");
  // The second call gets the next number because the first file still exists.
  EXPECT_EQ(second, dir / "TMP00001.tmp");
  EXPECT_TRUE(FileExists(first));
  EXPECT_TRUE(RemoveFile(first));
  EXPECT_FALSE(FileExists(first));
  // Removing a name that is already gone reports false.
  EXPECT_FALSE(RemoveFile(first));
}

TEST(WholeFile, ReplacesTheContent) {
  test::ScratchDir dir;
  const std::string path = dir / "f.txt";
  EXPECT_TRUE(WriteWholeFile(path, "a longer first content"));
  EXPECT_TRUE(WriteWholeFile(path, "short"));
  EXPECT_EQ(test::ReadFile(path), "short");
  EXPECT_TRUE(WriteWholeFile(path, ""));
  EXPECT_EQ(test::ReadFile(path), "");
  // A folder cannot take the content.
  EXPECT_FALSE(WriteWholeFile(dir.Path(), "a folder"));
}

TEST(WholeFile, TakesTheNamesPlaceInOneStep) {
  // A reader that opened the old file still reads the whole old content: the
  // new content came as a new file, the old one was never truncated. Nothing
  // is left beside the target.
  test::ScratchDir dir;
  const std::string path = dir / "f.txt";
  ASSERT_TRUE(WriteWholeFile(path, "old content\r\n"));
  // Opened before the rewrite. Had the file been truncated in place, this read would see empty or
  // new bytes.
  FILE* old = std::fopen(path.c_str(), "rb");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(WriteWholeFile(path, "new\r\n"));
  char buffer[64] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer, old);
  std::fclose(old);
  EXPECT_EQ(std::string(buffer, n), "old content\r\n");
  EXPECT_EQ(test::ReadFile(path), "new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file that ends up under the name has mode 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  int entries = 0;
  // Exactly one entry means no side file was left beside the target.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WholeFile, NeverWritesThroughALinkOrIntoAFifo) {
  test::ScratchDir dir;
  const std::string victim = dir / "victim.txt";
  ASSERT_TRUE(WriteWholeFile(victim, "keep"));
  const std::string link = dir / "log.txt";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  // The link itself is replaced by a regular file, as lstat confirms, and its target keeps its
  // content.
  EXPECT_TRUE(WriteWholeFile(link, "log"));  // the link's name now holds the log
  EXPECT_EQ(test::ReadFile(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(WholeFile, TheInPlaceFallbackChecksBeforeItEmptiesTheFile) {
  // A name too long for a side file beside it: only the in-place write is left.
  test::ScratchDir dir;
  // 250 characters plus any suffix for a side file exceed the usual 255-byte limit on a file name,
  // which forces the in-place path.
  const std::string name = dir / std::string(250, 'r');
  test::WriteFile(name, "old");
  EXPECT_TRUE(WriteWholeFile(name, "new"));
  EXPECT_EQ(test::ReadFile(name), "new");
  // A second name of another file is never emptied nor written.
  const std::string victim = dir / "victim";
  ASSERT_EQ(::unlink(name.c_str()), 0);
  test::WriteFile(victim, "keep");
  ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0);
  // The name is now a second hard link of victim. The write is refused and victim is neither
  // emptied nor written.
  EXPECT_FALSE(WriteWholeFile(name, "new"));
  EXPECT_EQ(test::ReadFile(victim), "keep");
}

// The report's file: what the user named is written, never replaced by a
// file of its own where it is a device, a pipe or a link.
TEST(ChosenFile, DevicesAndPipesAreWrittenInPlaceLinksAtTheirTarget) {
  test::ScratchDir dir;
  struct stat before {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  std::string error;
  EXPECT_TRUE(WriteChosenFile("/dev/null", "{}", error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  // An unchanged inode shows the device was written in place, not replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // /dev/stdout: a link to the process's standard output, here a pipe.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Standard output is pointed at the pipe's write end and restored before any check prints. The
  // write end is then closed so only the pipe's reader holds it.
  const int savedOut = ::dup(1);
  ::dup2(pipeFds[1], 1);
  const bool toStdout = WriteChosenFile("/dev/stdout", "report\n", error);
  ::dup2(savedOut, 1);
  ::close(savedOut);
  ::close(pipeFds[1]);
  char buffer[16] = {};
  EXPECT_TRUE(toStdout) << error;
  // 7 is the length of "report\n".
  EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "report\n");
  ::close(pipeFds[0]);
  struct stat std {};
  ASSERT_EQ(::lstat("/dev/stdout", &std), 0);
  // /dev/stdout is itself a link, so a link to a device is written at its target.
  EXPECT_TRUE(S_ISLNK(std.st_mode));

  // A link: its target gets the report, the link stays.
  std::filesystem::create_directory(dir / "reports");
  test::WriteFile(dir / "reports/desk.json", "old");
  // The link target is relative and resolves inside dir.
  ASSERT_EQ(::symlink("reports/desk.json", (dir / "report.json").c_str()), 0);
  EXPECT_TRUE(WriteChosenFile(dir / "report.json", "new", error)) << error;
  EXPECT_EQ(test::ReadFile(dir / "reports/desk.json"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "report.json"));

  // Nothing or a regular file: a file of its own.
  EXPECT_TRUE(WriteChosenFile(dir / "plain.json", "one", error));
  EXPECT_TRUE(WriteChosenFile(dir / "plain.json", "two", error));
  EXPECT_EQ(test::ReadFile(dir / "plain.json"), "two");

  // Refused, with a reason: a folder, a link to nothing.
  ASSERT_EQ(::symlink((dir / "nothing").c_str(), (dir / "dangling.json").c_str()), 0);
  for (const std::string& refused : {dir.Path(), dir / "dangling.json"}) {
    SCOPED_TRACE(refused);
    error.clear();
    EXPECT_FALSE(WriteChosenFile(refused, "x", error));
    EXPECT_FALSE(error.empty());
  }
  // The dangling link's target was not created by the refused write.
  EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
}

TEST(ChosenFile, DiscardRemovesTheOldFileButNoDevice) {
  test::ScratchDir dir;
  test::WriteFile(dir / "r.json", "last run");
  // A regular file is deleted. Through a link, the target goes and the link stays. A device is
  // left alone.
  DiscardChosenFile(dir / "r.json");
  EXPECT_FALSE(std::filesystem::exists(dir / "r.json"));
  test::WriteFile(dir / "target.json", "last run");
  ASSERT_EQ(::symlink("target.json", (dir / "link.json").c_str()), 0);
  DiscardChosenFile(dir / "link.json");
  EXPECT_FALSE(std::filesystem::exists(dir / "target.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  DiscardChosenFile("/dev/null");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(PrivateFolder, IsNewOwnerOnlyAndNamedUnpredictably) {
  test::ScratchDir dir;
  const std::string parent = dir.Path() + "/";
  std::string first, second;
  ASSERT_TRUE(CreatePrivateFolder(parent, first));
  ASSERT_TRUE(CreatePrivateFolder(parent, second));
  EXPECT_NE(first, second);
  for (const std::string& folder : {first, second}) {
    // Each folder starts with the parent plus "rf", ends with '/', and two calls give different
    // names.
    EXPECT_EQ(folder.rfind(parent + "rf", 0), 0u) << folder;
    EXPECT_EQ(folder.back(), '/');
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::string folder = "stale";
  EXPECT_FALSE(CreatePrivateFolder("/nonexistent-folder/", folder));
  // On failure the output is cleared rather than left with its old value.
  EXPECT_EQ(folder, "");
}

TEST(PrivateFolder, RemovalTakesEverythingInsideButNeverFollowsALink) {
  test::ScratchDir dir;
  const std::string outside = dir / "outside";
  std::filesystem::create_directory(outside);
  test::WriteFile(outside + "/keep.txt", "keep");

  std::string folder;
  ASSERT_TRUE(CreatePrivateFolder(dir.Path() + "/", folder));
  test::WriteFile(folder + "replug64.exe", "MZ");
  std::filesystem::create_directory(folder + "sub");
  test::WriteFile(folder + "sub/left.txt", "x");
  // Links to a folder outside, to a file outside and to nothing. Removal must delete the links
  // themselves, never what they point at.
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (folder + "to-file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (folder + "dangling").c_str()), 0);

  EXPECT_TRUE(RemoveFolderTree(folder));
  // symlink_status is used so that a leftover link would still count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
  EXPECT_EQ(test::ReadFile(outside + "/keep.txt"), "keep");

  // A link in the folder's own place is not followed either; gone is false.
  const std::string link = dir / "rflink";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // A link in the folder's own place is refused and what it points at is untouched. Removing the
  // already removed folder also reports false.
  EXPECT_FALSE(RemoveFolderTree(link + "/"));
  EXPECT_EQ(test::ReadFile(outside + "/keep.txt"), "keep");
  EXPECT_FALSE(RemoveFolderTree(folder));
}

// A stand-in xdg-open on PATH that records its arguments, one per line, after
// their count.
class ShellOpenTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    record = dir / "opened.txt";
    const std::string script = dir / "xdg-open";
    // The script writes to a .part file and renames it. The record appears only when complete, so
    // Recorded never reads half of it.
    test::WriteFile(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" + record +
                                ".part\"\nmv \"" + record + ".part\" \"" + record + "\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    // The scratch folder comes first on PATH, so this script is found before any other xdg-open.
    path.emplace("PATH", dir.Path() + ":/usr/bin:/bin");
  }

  // The stand-in runs detached; wait (briefly) for its record.
  std::string Recorded() {
    // Up to 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !FileExists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test::ReadFile(record);
  }

  test::ScratchDir dir;
  std::string record;
  std::optional<test::EnvVar> path;
};

TEST_F(ShellOpenTest, TheAddressIsOneArgumentAndNoShellReadsIt) {
  // The address holds &, ;, $(), backticks and |. A count of 1 with the exact text shows it
  // arrived as one argument. No "pwned" file shows nothing in it ran.
  const std::string address = "https://support.corvanex.example/?a=1&b=2; touch " + dir.Path() +
                              "/pwned $(id) `id` | x";
  ASSERT_TRUE(ShellOpen(address));
  EXPECT_EQ(Recorded(), "1\n" + address + "\n");
  EXPECT_FALSE(FileExists(dir / "pwned"));
}

TEST_F(ShellOpenTest, OpenUrlAndTheLogFileGoThroughTheShell) {
  ASSERT_TRUE(OpenURL(kHomePage));
  EXPECT_EQ(Recorded(), std::string("1\n") + kHomePage + "\n");
  // The record is removed so the next Recorded waits for a new one.
  ASSERT_TRUE(RemoveFile(record));

  // With the log in the scratch folder, OpenLogFile must hand the opener exactly that path.
  InitLog(dir / "QMRFWULG.txt");
  Log("opened");
  OpenLogFile();
  EXPECT_EQ(Recorded(), "1\n" + dir / "QMRFWULG.txt" + "\n");
  InitLog();
}

TEST_F(ShellOpenTest, RefusesWhatTheOpenerWouldTakeForAnOption) {
  // An empty argument and one starting with a dash are refused before anything starts, so no
  // record appears.
  EXPECT_FALSE(ShellOpen(""));
  EXPECT_FALSE(ShellOpen("--help"));
  EXPECT_FALSE(FileExists(record));
}

TEST(ShellOpen, WithoutAnOpenerNothingIsStarted) {
  test::ScratchDir dir;
  // PATH names only an empty folder, so no opener can be found.
  test::EnvVar path("PATH", dir.Path());
  EXPECT_FALSE(ShellOpen("https://www.corvanex.example/"));
}

}  // namespace
}  // namespace rf
