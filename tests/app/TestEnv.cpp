/*
 * Gives each test a private folder under /tmp, with temp and program subfolders, a fresh log and a
 * filler program file. SetUp points TMPDIR and STATE_DIRECTORY into that folder and makes it the
 * current folder; TearDown restores them and deletes the folder. The other helpers build on that
 * state: they read the log without time stamps, list the temporary copies, write a container with
 * other product ids, and run the attach tool as a child process.
 */
#include "TestEnv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rf::test {

int RunProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty())
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!errFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes args[0] as a path and does no PATH search; it returns an error number
  // instead of setting errno.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal also gives -1, so -1 never collides with a real exit code (0 to
  // 255).
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TAppcoreTest::SetUp() {
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's name.
  char pattern[] = "/tmp/app-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = std::string(pattern) + "/";
  tempDir_ = dir_ + "temp/";
  programDir_ = dir_ + "program/";
  fs::create_directories(tempDir_);
  fs::create_directories(programDir_);
  programFile_ = programDir_ + "reflasher";
  // A program file of a few blocks: big enough to be searched, no container in it.
  WriteBytes(programFile_, std::vector<uint8_t>(100000, 0x5A));

  // The old value is kept so that TearDown can restore it, or unset TMPDIR if it was unset before.
  const char* old = std::getenv("TMPDIR");
  hadTmpDir_ = old != nullptr;
  if (old) oldTmpDir_ = old;
  setenv("TMPDIR", tempDir_.c_str(), 1);
  // The program's journal stays inside the test's folder: tests run side by
  // side, and none may touch the machine's own. (The test build of the
  // program keeps its run lock and log in TMPDIR: TestBuildHooks.cpp.)
  setenv("STATE_DIRECTORY", (dir_ + "state").c_str(), 1);

  oldCwd_ = fs::current_path();
  fs::current_path(dir_);

  InitLog(dir_ + "log.txt");
  SetLanguage(kLanguageEnglish);
}

std::string TAppcoreTest::Local(const std::string& source, const std::string& name) {
  // Overwriting lets looped test cases copy to the same name again.
  fs::copy_file(source, dir_ + name, fs::copy_options::overwrite_existing);
  return name;
}

void TAppcoreTest::TearDown() {
  if (hadTmpDir_)
    setenv("TMPDIR", oldTmpDir_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  unsetenv("STATE_DIRECTORY");
  SetLanguage(kLanguageEnglish);
  std::error_code ec;
  fs::current_path(oldCwd_, ec);
  // A failed test leaves its folder behind, with log.txt and any temporary copies.
  if (!HasFailure()) fs::remove_all(dir_, ec);
}

std::vector<std::string> TAppcoreTest::TempCopies() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tempDir_)) {
    const std::string name = entry.path().filename().string();
    // Twelve characters are "TMP", five free characters and ".tmp", for example TMPAB12C.tmp.
    if (name.size() == 12 && name.compare(0, 3, "TMP") == 0 && name.compare(8, 4, ".tmp") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TAppcoreTest::LogTexts() {
  std::vector<std::string> texts;
  // "hh:nn:ss:zzz" + two blanks
  for (const std::string& line : LogLines()) texts.push_back(line.size() >= 14 ? line.substr(14) : line);
  return texts;
}

bool TAppcoreTest::Logged(const std::string& text) { return LogIndex(text) >= 0; }

int TAppcoreTest::LogIndex(const std::string& text, int from) {
  const std::vector<std::string> texts = LogTexts();
  // A negative from starts the search at the first line.
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<int>(i);
  return -1;
}

bool TAppcoreTest::LoggedInOrder(const std::vector<std::string>& texts) {
  int at = 0;
  for (const std::string& text : texts) {
    const int found = LogIndex(text, at);
    if (found < 0) return false;
    // Each search starts after the previous match, so a text listed twice must be logged twice.
    at = found + 1;
  }
  return true;
}

std::string TAppcoreTest::ContainerFor(const std::vector<uint16_t>& productIds, const std::string& name) {
  std::vector<uint8_t> bytes = ReadBytes(Container101());
  const std::string magic = "EPROMVALID";
  const auto last = std::find_end(bytes.begin(), bytes.end(), magic.begin(), magic.end());
  EXPECT_NE(last, bytes.end());
  // The product id list starts 74 bytes after the last "EPROMVALID". Each id is written low byte
  // first (0x3A10 becomes 10 3A), and two zero bytes end the list.
  size_t at = static_cast<size_t>(last - bytes.begin()) + 74;
  for (uint16_t id : productIds) {
    bytes[at++] = static_cast<uint8_t>(id & 0xFF);
    bytes[at++] = static_cast<uint8_t>(id >> 8);
  }
  bytes[at++] = 0;
  bytes[at++] = 0;
  WriteBytes(dir_ + name, bytes);
  return name;
}

bool TAppcoreTest::Attach(const std::string& exe, const std::string& container, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{FWATTACH_TOOL, exe, container};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // Both output streams go to a file next to exe, so the tool prints nothing into the test output.
  const std::string quiet = exe + ".attach-log";
  return RunProgram(argv, quiet, quiet) == 0;
}

}  // namespace rf::test
