#include "app/FW_Log.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Shell.h"

namespace rf {
namespace {

constexpr char kLogFileName[] = "QMRFWULG.txt";

struct LogState {
  bool ready = false;
  bool written = false;
  std::string fileName;
  std::vector<std::string> lines;
};

LogState& State() {
  static LogState state;
  if (!state.ready) {
    state.ready = true;
    state.fileName = TempFolder() + kLogFileName;
  }
  return state;
}

std::string TimeStamp(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", t.hour, t.minute, t.second, t.millisecond);
  return text;
}

void WriteLogFile() {
  LogState& state = State();
  std::string content;
  for (const std::string& line : state.lines) {
    content += line;
    content += "\r\n";
  }
  state.written = WriteWholeFile(state.fileName, content);
}

}  // namespace

void InitLog(const std::string& fileName) {
  LogState& state = State();
  state.fileName = fileName.empty() ? TempFolder() + kLogFileName : fileName;
  state.lines.clear();
  state.written = false;
}

void Log(const std::string& text) {
  State().lines.push_back(TimeStamp(Clock().Now()) + "  " + text);
  WriteLogFile();
}

void OpenLogFile() {
  WriteLogFile();
  ShellOpen(State().fileName);
}

void FinishLog() { WriteLogFile(); }

const std::string& LogFileName() { return State().fileName; }
const std::vector<std::string>& LogLines() { return State().lines; }
bool LogFileWritten() { return State().written; }

}  // namespace rf
