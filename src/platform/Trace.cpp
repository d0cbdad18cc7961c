#include "platform/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"

namespace rf {

namespace detail {
std::atomic<bool> g_tracing{false};
}

namespace {

// Lines kept while no file is named; a run that never names one keeps no more.
constexpr size_t kMaxKeptLines = 10000;

struct TTraceState {
  std::mutex lock;
  uint32_t startTick = 0;
  std::vector<std::string> kept;
  size_t dropped = 0;
  TAppendFile file;
  bool toFile = false;
};

TTraceState& State() {
  static TTraceState state;
  return state;
}

// Set while this thread writes a line: a failure of the trace's own file
// must not write into the trace.
thread_local bool t_writing = false;

std::string Elapsed(uint32_t ms) {
  char text[24];
  std::snprintf(text, sizeof text, "%6u.%03u  ", ms / 1000u, ms % 1000u);
  return text;
}

// One line each: a control byte in a name or a system's text becomes '?'.
void WriteLine(TTraceState& state, std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  const std::string line = Elapsed(TickMs() - state.startTick) + text + "\r\n";
  if (!state.toFile) {
    if (state.kept.size() < kMaxKeptLines)
      state.kept.push_back(line);
    else
      ++state.dropped;
    return;
  }
  // A file that cannot take a line any more gets none after it.
  if (!state.file.Append(line)) state.toFile = false;
}

}  // namespace

bool TraceRequestedByEnvironment() {
  const char* value = std::getenv(kTraceVariable);
  return value && std::strcmp(value, "1") == 0;
}

void EnableTrace() {
  TTraceState& state = State();
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    if (Tracing()) return;
    state.startTick = TickMs();
    state.kept.clear();
    state.dropped = 0;
    detail::g_tracing.store(true, std::memory_order_relaxed);
  }
  const LocalTime t = Clock().Now();
  char text[80];
  std::snprintf(text, sizeof text, "trace started %04d-%02d-%02d %02d:%02d:%02d.%03d local time", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond);
  Trace(text);
}

bool StartTraceFile(const std::string& path) {
  if (!Tracing()) return false;
  TTraceState& state = State();
  const std::lock_guard<std::mutex> guard(state.lock);
  std::string content;
  for (const std::string& line : state.kept) content += line;
  if (state.dropped > 0) content += Elapsed(TickMs() - state.startTick) + std::to_string(state.dropped) +
                                    " lines left out: no file was named\r\n";
  t_writing = true;
  state.toFile = state.file.Start(path, content);
  t_writing = false;
  if (state.toFile) {
    state.kept.clear();
    state.dropped = 0;
  }
  return state.toFile;
}

void FinishTrace() {
  TTraceState& state = State();
  const std::lock_guard<std::mutex> guard(state.lock);
  detail::g_tracing.store(false, std::memory_order_relaxed);
  state.file.Close();
  state.toFile = false;
  state.kept.clear();
  state.dropped = 0;
}

void Trace(const std::string& text) {
  if (!Tracing() || t_writing) return;
  TTraceState& state = State();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (!Tracing()) return;
  t_writing = true;
  WriteLine(state, text);
  t_writing = false;
}

TSysError NoteFailure(const std::string& what, TSysError error) {
  if (Tracing()) Trace(what + " failed: " + error.Format());
  return error;
}

}  // namespace rf
