/*
 * Finds the build folders and programs the deliverable tests check, using paths fixed when the
 * tests are compiled, and supplies small file and shell helpers. Commands run through the shell
 * with std::system, with their output sent to a log file and the exit status taken from the wait
 * status.
 */
#include "DeliverableFiles.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace rf::deliverable {

std::string Win32Build() { return RF_TEST_WIN32_BUILD_DIR; }
std::string Win64Build() { return RF_TEST_WIN64_BUILD_DIR; }
std::string NativeBuild() { return RF_TEST_NATIVE_BUILD_DIR; }
// The Reflasher target sits at the top of the win32 build, or in its own
// folder when that is added as a subdirectory.
std::string ReflasherExe() {
  // Tries the top of the build first. When neither exists it still returns the top-level path, so
  // a caller's FileExists check reports the program as missing.
  for (const char* inBuild : {"Reflasher.exe", "src/app/win32/Reflasher.exe"}) {
    if (FileExists(Win32Build() + "/" + inBuild)) return Win32Build() + "/" + inBuild;
  }
  return Win32Build() + "/Reflasher.exe";
}
std::string FwattachTool() { return RF_TEST_FWATTACH; }

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  // An empty file gives true and no bytes; only a stream error makes this fail.
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

int RunCommand(const std::string& commandLine, const std::string& logFile) {
  // The parentheses group the whole command line, so stdout and stderr of every part of it go to
  // the log.
  const std::string full = "(" + commandLine + ") >'" + logFile + "' 2>&1";
  const int status = std::system(full.c_str());
  // A command that could not start or was ended by a signal gives -1; otherwise the result is its
  // exit status, 0 to 255.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool ToolOnPath(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace rf::deliverable
