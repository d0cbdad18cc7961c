#include "base/FW_Log.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "platform/Trace.h"

namespace rf {
namespace {

constexpr char kLogFileName[] = "QMRFWULG.txt";

struct LogState {
  bool ready = false;
  bool written = false;
  bool finished = false;
  bool memoryOnly = false;
  std::string fileName;
  // Why the log folder could not be used (the folder tried, the reason).
  std::string folderTried;
  TSysError folderProblem;
  std::vector<std::string> lines;
  // The run's file, from its first line on.
  TAppendFile file;
};

// The log folder's file; the temporary folder's when that cannot be had, and
// LogFileName then names that one.
void UseDefaultFileName(LogState& state) {
  std::string folder;
  state.folderProblem = TSysError();
  const bool usable = LogFolder(folder, &state.folderProblem);
  state.folderTried = usable ? std::string() : folder;
  state.fileName = (usable ? folder : TempFolder()) + kLogFileName;
}

LogState& State() {
  static LogState state;
  if (!state.ready) {
    state.ready = true;
    UseDefaultFileName(state);
  }
  return state;
}

std::string TimeStamp(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// The whole log as a new file at the name: the run's first line, or when the
// file was lost (a write failed, the name was taken by something else).
void StartLogFile() {
  LogState& state = State();

  std::string content;
  for (const std::string& line : state.lines) {
    content += line;
    content += "\r\n";
  }
  state.written = state.file.Start(state.fileName, content);
}

// One more line: appended to the run's file as it is written.
void WriteLogLine(const std::string& line) {
  LogState& state = State();
  if (state.memoryOnly) return;
  if (state.written && state.file.Named() && state.file.Append(line + "\r\n")) return;
  StartLogFile();
}

}  // namespace

void InitLog(const std::string& fileName) {
  LogState& state = State();
  state.file.Close();
  if (fileName.empty()) {
    UseDefaultFileName(state);
  } else {
    state.fileName = fileName;
    state.folderTried.clear();
    state.folderProblem = TSysError();
  }
  state.lines.clear();
  state.written = false;
  state.finished = false;
  state.memoryOnly = false;
}

void KeepLogInMemory() { State().memoryOnly = true; }

void Log(const std::string& text) {
  LogState& state = State();
  state.lines.push_back(TimeStamp(Clock().Now()) + "  " + text);
  WriteLogLine(state.lines.back());
}

void OpenLogFile() {
  LogState& state = State();
  if (state.memoryOnly) return;
  if (!state.written || !state.file.Named()) StartLogFile();
  ShellOpen(state.fileName);
}

void FinishLog() {
  LogState& state = State();
  if (state.memoryOnly) return;
  // Once: a later call (after the run lock is gone) must not write over
  // another run's log.
  if (state.finished) return;
  state.finished = true;
  // A file that lost lines on the way (or never came) gets them all now.
  if (!state.written || !state.file.Named()) StartLogFile();
  state.file.Close();
}

const std::string& LogFileName() { return State().fileName; }
const std::vector<std::string>& LogLines() { return State().lines; }
bool LogFileWritten() { return State().written; }

std::string TraceFileName() {
  const std::string& log = State().fileName;
  const std::string suffix = ".txt";
  if (log.size() >= suffix.size() && log.compare(log.size() - suffix.size(), suffix.size(), suffix) == 0)
    return log.substr(0, log.size() - suffix.size()) + "-trace" + suffix;
  return log + "-trace.txt";
}

void StartTraceBesideLog() {
  if (!Tracing()) return;
  LogState& state = State();
  StartTraceFile(TraceFileName());
  Trace("log file " + state.fileName);
  if (state.folderProblem.Failed())
    Trace("log folder " + (state.folderTried.empty() ? std::string("(none)") : state.folderTried) +
          " not usable, the temporary folder instead: " + state.folderProblem.Format());
}

}  // namespace rf
