// The diagnostic trace: off unless switched on, lines kept until its file is
// named, each line stamped and on a line of its own, the file made as the
// log's is, and failures with their reasons.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/Trace.h"

namespace rf {
namespace {

namespace fs = std::filesystem;

class TraceTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rftrace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    FinishTrace();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The file's lines without their time stamps; each line must carry one
  // ("seconds.milliseconds" and two blanks) and end in CR LF.
  static std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    const std::regex stamped(R"( *[0-9]+\.[0-9]{3}  (.*)\r)");
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
      lines.push_back(match.size() > 1 ? match[1].str() : line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  std::string dir_;
};

TEST_F(TraceTest, OffItWritesNothing) {
  EXPECT_FALSE(Tracing());
  Trace("a line");
  NoteFailure("open x", ErrnoError(ENOENT));
  EXPECT_FALSE(StartTraceFile(dir_ + "trace.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "trace.txt"));
}

TEST_F(TraceTest, LinesWaitForTheFileThenGoToItAsTheyCome) {
  EnableTrace();
  ASSERT_TRUE(Tracing());
  Trace("before the file");
  const TSysError carried = NoteFailure("open /x/y", ErrnoError(ENOENT));
  EXPECT_EQ(carried.Kind, TSysErrorKind::Errno);
  EXPECT_EQ(carried.Code, static_cast<uint32_t>(ENOENT));
  ASSERT_TRUE(StartTraceFile(dir_ + "trace.txt"));
  // Every line is in the file as soon as it is traced.
  Trace("after\tthe\x01 file");
  std::vector<std::string> lines = Lines(dir_ + "trace.txt");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("trace started ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" local time"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "before the file");
  EXPECT_EQ(lines[2], "open /x/y failed: ENOENT (" + std::to_string(ENOENT) + "): No such file or directory");
  EXPECT_EQ(lines[3], "after?the? file");

  // Finished: off, and the file stays as it was.
  FinishTrace();
  EXPECT_FALSE(Tracing());
  Trace("too late");
  EXPECT_EQ(Lines(dir_ + "trace.txt").size(), 4u);
}

TEST_F(TraceTest, TheFileReplacesWhatIsAtTheNameAndNeverFollowsALink) {
  const std::string target = dir_ + "other.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir_ + "trace.txt");
  EnableTrace();
  ASSERT_TRUE(StartTraceFile(dir_ + "trace.txt"));
  EXPECT_FALSE(fs::is_symlink(dir_ + "trace.txt"));
  EXPECT_EQ(Lines(dir_ + "trace.txt").size(), 1u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep");
}

TEST_F(TraceTest, AFileThatCannotBeMadeKeepsTheLinesForTheNextName) {
  EnableTrace();
  Trace("kept");
  // Its own failure is not traced into itself.
  EXPECT_FALSE(StartTraceFile(dir_ + "missing/trace.txt"));
  ASSERT_TRUE(StartTraceFile(dir_ + "trace.txt"));
  const std::vector<std::string> lines = Lines(dir_ + "trace.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "kept");
}

TEST_F(TraceTest, OnlyOneInTheEnvironmentAsksForIt) {
  const char* old = std::getenv(kTraceVariable);
  const std::string saved = old ? old : "";
  for (const auto& [value, on] : {std::pair<const char*, bool>{"1", true}, {"0", false}, {"", false}, {"yes", false},
                                  {nullptr, false}}) {
    if (value)
      ::setenv(kTraceVariable, value, 1);
    else
      ::unsetenv(kTraceVariable);
    EXPECT_EQ(TraceRequestedByEnvironment(), on) << (value ? value : "(unset)");
  }
  if (old)
    ::setenv(kTraceVariable, saved.c_str(), 1);
  else
    ::unsetenv(kTraceVariable);
}

}  // namespace
}  // namespace rf
