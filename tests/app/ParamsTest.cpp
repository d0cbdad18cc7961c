/*
 * Checks how TParams turns a list of command-line words, or argc/argv, into its flags, file name,
 * report file and error text. Each case builds a TParams, and the helpers copy seven of its fields
 * into an Expected so one comparison checks them all. Because Expected starts all false with an
 * empty name, a case only names what differs from that default.
 */
#include <gtest/gtest.h>

#include "app/FW_Params.h"

namespace rf {
namespace {

struct Expected {
  bool silent = false;
  std::string fileName;
  bool ignoreVersion = false;
  bool ignoreDfu = false;
  bool ignoreCcid = false;
  bool warnCcid = false;
  bool noWait = false;
};

// The fields are copied positionally in Expected's declaration order, so a field added to one
// struct must be added at the same place in the other.
Expected Of(const TParams& p) {
  return {p.Silent, p.FileName, p.IgnoreVersion, p.IgnoreDFU, p.IgnoreCCID, p.WarnCCID, p.NoWait};
}

// Each builder starts from the default and sets one field, so Nothing() means every flag is false
// and no file name was taken.
Expected Silent() { Expected e; e.silent = true; return e; }
Expected File(const std::string& name) { Expected e; e.fileName = name; return e; }
Expected Nothing() { return Expected(); }

void ExpectSame(const Expected& got, const Expected& want) {
  EXPECT_EQ(got.silent, want.silent);
  EXPECT_EQ(got.fileName, want.fileName);
  EXPECT_EQ(got.ignoreVersion, want.ignoreVersion);
  EXPECT_EQ(got.ignoreDfu, want.ignoreDfu);
  EXPECT_EQ(got.ignoreCcid, want.ignoreCcid);
  EXPECT_EQ(got.warnCcid, want.warnCcid);
  EXPECT_EQ(got.noWait, want.noWait);
}

struct Case {
  std::vector<std::string> params;
  Expected expected;
};

TEST(CommandLine, OptionsFileNamesAndWhatIsIgnored) {
  // The true argument lowercases ASCII letters in the file name but leaves non-ASCII bytes as they
  // are. One leading and one trailing quote are stripped, so three quotes leave one, and two
  // quotes leave an empty name, which counts as no file.
  const Case cases[] = {
      // Both prefixes, long and short forms, any ASCII case.
      {{"/S"}, Silent()},
      {{"-s"}, Silent()},
      {{"/Silent"}, Silent()},
      {{"-SILENT"}, Silent()},
      // Not options: a doubled prefix, a longer word, a bare word (a file name).
      {{"--silent"}, Nothing()},
      {{"/silentx"}, Nothing()},
      {{"silent"}, File("silent")},
      {{"/"}, Nothing()},
      {{"-"}, Nothing()},
      {{""}, Nothing()},
      {{"/unknown", "-x"}, Nothing()},
      // Only ASCII letters fold: a non-ASCII capital keeps the option from matching.
      {{"/\xC5\x9Eilent"}, Nothing()},
      // The first parameter longer than two characters is the file.
      {{"ab", "c.bin", "d.bin"}, File("c.bin")},
      {{"C:\\FW\\New.BIN"}, File("c:\\fw\\new.bin")},
      {{"\xC3\x84RGER.BIN"}, File("\xC3\x84rger.bin")},
      {{"\"C:\\My Files\\fw.bin\""}, File("c:\\my files\\fw.bin")},
      {{"\"abc"}, File("abc")},
      {{"abc\""}, File("abc")},
      {{"\"\"\""}, File("\"")},
      {{"\"\""}, Nothing()},
  };
  // The trace prints the word list, so a failure names the case in the table that produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.params));
    ExpectSame(Of(TParams(c.params, true)), c.expected);
  }
}

TEST(CommandLine, EveryOptionByNameAndShortForm) {
  // Pairs the spellings of each flag with a pointer to that flag, so one loop can test all of them
  // through params.*field.
  const std::pair<std::vector<std::string>, bool TParams::*> options[] = {
      {{"/silent", "/s"}, &TParams::Silent},
      {{"/IgnoreVersion", "-iv"}, &TParams::IgnoreVersion},
      {{"-ignoredfu", "/ID"}, &TParams::IgnoreDFU},
      {{"/ignoreccid", "-Ic"}, &TParams::IgnoreCCID},
      {{"-WarnCCID", "/wc"}, &TParams::WarnCCID},
      {{"/nowait", "-NW"}, &TParams::NoWait},
      {{"/Trace", "-tr"}, &TParams::Trace},
  };
  for (const auto& [forms, field] : options) {
    for (const std::string& form : forms) {
      const TParams params({form});
      int set = 0;
      // Counts how many listed flags are set, so each spelling must set its own flag and none of
      // the others, and must not be taken as the file name.
      for (const auto& other : options) set += (params.*other.second) ? 1 : 0;
      EXPECT_TRUE(params.*field) << form;
      EXPECT_EQ(set, 1) << form;
      EXPECT_TRUE(params.FileName.empty()) << form;
    }
  }
}

TEST(CommandLine, CheckIsASilentRunThatFlashesNothing) {
  for (const char* form : {"/check", "-CK", "/Check"}) {
    const TParams params({form});
    EXPECT_TRUE(params.Check) << form;
    EXPECT_TRUE(params.Silent) << form;
  }
  // Check is set only by its own option, not as a side effect of silent.
  EXPECT_FALSE(TParams({"/s"}).Check);
  EXPECT_FALSE(TParams({"/checkx"}).Check);
}

TEST(CommandLine, OptionsAndFileTogether) {
  Expected want = File("fw.bin");
  want.silent = want.ignoreVersion = want.warnCcid = true;
  // Options are still parsed after the file name, and only the first long bare word becomes the
  // file, so "other.bin" is dropped.
  ExpectSame(Of(TParams({"/s", "fw.bin", "-iv", "other.bin", "/WC"}, true)), want);
}

TEST(CommandLine, WithoutCaseFoldingTheFileNameKeepsItsCase) {
  // With false the file name keeps its case, while the enclosing quotes are still removed.
  const TParams params({"/SILENT", "\"Firmware/New.BIN\""}, false);
  EXPECT_TRUE(params.Silent);
  EXPECT_EQ(params.FileName, "Firmware/New.BIN");
}

TEST(CommandLine, TheReportTakesAFileButNeverAnOptionWord) {
  const struct {
    std::vector<std::string> params;
    std::string report;
    bool silent;
    bool error;
  } cases[] = {
      {{"/report", "/var/tmp/r.json", "/s"}, "/var/tmp/r.json", true, false},
      {{"-RP", "\"r.json\""}, "r.json", false, false},
      {{"/report", "/silent"}, "", true, true},
      {{"/report", "-S"}, "", true, true},
      {{"/rp", "/report", "r.json"}, "r.json", false, true},
      {{"/s", "/report"}, "", true, true},
      {{"/report", "/TR"}, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.params));
    const TParams params(c.params, false);
    EXPECT_EQ(params.ReportFile, c.report);
    EXPECT_EQ(params.Silent, c.silent);
    EXPECT_EQ(params.Error.empty(), !c.error);
  }
}

TEST(CommandLine, TheProgramNameIsNotAParameter) {
  const char* argv[] = {"reflasher.exe", "/nw", "x.bin"};
  // Built from argc/argv, argv[0] is skipped, so the program name never becomes the file.
  const TParams params(3, argv, true);
  EXPECT_TRUE(params.NoWait);
  EXPECT_EQ(params.FileName, "x.bin");
}

TEST(CommandLine, ProgramVersionText) { EXPECT_EQ(ProgramVersion(), "V1.0.8"); }

}  // namespace
}  // namespace rf
