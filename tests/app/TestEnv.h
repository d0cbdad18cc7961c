// Shared pieces of the application-core tests: a private temporary folder per
// test (TMPDIR points there, so temporary firmware copies land in it), a
// fresh log, the test containers, a program file of our own and a way to run
// the container tools.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/FW_Language.h"
#include "base/FW_Log.h"

namespace rf::test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void AppendBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a program with arguments (no shell) and returns its exit code, -1 when
// it could not run. stdout and stderr go to the given files when named.
int RunProgram(const std::vector<std::string>& argv, const std::string& outFile = "", const std::string& errFile = "");

class TAppcoreTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The private folder, with a trailing '/'.
  const std::string& Dir() const { return dir_; }
  // Where the temporary copies go (TMPDIR), with a trailing '/'.
  const std::string& TempDir() const { return tempDir_; }
  // A program folder with a small program file "reflasher" in it.
  const std::string& ProgramDir() const { return programDir_; }
  const std::string& ProgramFile() const { return programFile_; }

  // Copies a file into the private folder (the current folder during the
  // test) and returns its relative name: on this system a parameter that
  // begins with '/' is an option, so files are named relative.
  std::string Local(const std::string& source, const std::string& name);

  // The names of the temporary copies ("TMP*.tmp") in TempDir.
  std::vector<std::string> TempCopies() const;

  // The log lines without their time stamps.
  static std::vector<std::string> LogTexts();
  static bool Logged(const std::string& text);
  static int LogIndex(const std::string& text, int from = 0);
  // True when the texts were logged in this order (others may lie between).
  static bool LoggedInOrder(const std::vector<std::string>& texts);

  // The test containers: update container 1.01 and 1.00 (vendor F1A9,
  // product 3A10) and a DFU image.
  static std::string Container101() { return RF_TEST_CONTAINER_101; }
  static std::string Container100() { return RF_TEST_CONTAINER_100; }
  static std::string DfuImage() { return RF_TEST_DFU_IMAGE; }

  // A copy of the 1.01 container (in the current folder) whose trailer names
  // these product ids; the rest of the container is unchanged.
  std::string ContainerFor(const std::vector<uint16_t>& productIds, const std::string& name);

  // fwattach EXE CONTAINER extra... (writes to EXE); true on exit code 0.
  static bool Attach(const std::string& exe, const std::string& container, const std::vector<std::string>& extra = {});

private:
  std::string dir_;
  std::string tempDir_;
  std::string programDir_;
  std::string programFile_;
  std::string oldTmpDir_;
  fs::path oldCwd_;
  bool hadTmpDir_ = false;
};

}  // namespace rf::test
