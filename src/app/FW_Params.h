// The command line, the program's version text and its exit codes.
#pragma once
#include <string>
#include <vector>

#include "base/FW_Version.h"

namespace rf {

// Exit codes of the program.
constexpr int kExitOK = 0;                 // window closed; silent: nothing failed
constexpr int kExitFirmwareUnusable = 1;   // silent: the firmware cannot be used ("Halt.")
constexpr int kExitNoDevice = 2;           // silent: no device listed
constexpr int kExitUpdateFailed = 3;       // silent: an update failed
constexpr int kExitAnotherRun = 4;         // another run of the program is under way
constexpr int kExitUpdateAvailable = 5;    // check: an update is available for a reader
// Silent: the run lock could not be set up, so nothing was done. Not 4 (a
// script waits and tries again; this needs an administrator) nor 5 (an update
// is available): EX_OSERR of sysexits.h.
constexpr int kExitRunLockFailed = 71;
constexpr int kExitNoWait = 1;             // no-wait mode, whatever the outcome
constexpr int kExitBadCommandLine = 64;    // the command line is wrong: nothing was done (EX_USAGE)

// Windows file names ignore case, so the command line's file name can be
// folded with everything else; on other systems it keeps its case.
#ifdef _WIN32
constexpr bool kFoldFileNameCase = true;
#else
constexpr bool kFoldFileNameCase = false;
#endif

// The parsed command line. Options begin with '-' or '/' and are matched
// without regard to ASCII case ("/silent", "-S"); "/report" takes the next
// parameter as the report file, also one that begins with '/', but never an
// option word (without a file Error says so); "/check" implies "/silent";
// the first other
// parameter longer than two characters is the firmware file. Anything else is
// ignored.
class TParams {
public:
  // params: the parameters after the program name, UTF-8.
  explicit TParams(const std::vector<std::string>& params, bool foldFileNameCase = kFoldFileNameCase);
  // argv[0] is the program and is skipped.
  TParams(int argc, const char* const* argv, bool foldFileNameCase = kFoldFileNameCase);

  bool Silent = false;
  std::string FileName;
  bool IgnoreVersion = false;
  bool IgnoreDFU = false;
  bool IgnoreCCID = false;
  bool WarnCCID = false;
  bool NoWait = false;
  // "check": a silent run that decides and flashes nothing (Silent is set too).
  bool Check = false;
  // "trace": the diagnostic trace beside the log (platform/Trace.h).
  bool Trace = false;
  // Where the run's report goes ("/report FILE"); empty: no report.
  std::string ReportFile;
  // A command-line error ("/report" without a file name); empty: none.
  std::string Error;

  // One of the option words above, in any of its forms ("/silent", "-S", "/rp").
  static bool IsOptionWord(const std::string& param);

private:
  void Parse(const std::vector<std::string>& params, bool foldFileNameCase);
};

// text with the ASCII letters A to Z turned to lower case, all else unchanged.
std::string AsciiLowerCase(const std::string& text);

}  // namespace rf
