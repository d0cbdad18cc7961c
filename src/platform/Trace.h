// The diagnostic trace: a plain-text file for support, apart from the log,
// with one line per PC/SC call (pcsc/FW_SimplePCSCRaw) and one per failed
// system call with its reason (NoteFailure), each line led by the seconds
// since the trace began on the program's clock. Off unless the program
// switches it on (its trace option, or REFLASHER_TRACE=1 in the
// environment); while it is off nothing is built: every caller asks Tracing()
// first, one load of a flag.
//
// Lines are kept in memory until StartTraceFile names the file (the program
// does so once it knows the run may write beside its log); from then on each
// line goes to the file as it comes, so that the file is complete at any
// moment. The file is made as the log's is (TAppendFile: a new file takes the
// name in one step, a link at the name is never followed).
#pragma once
#include <atomic>
#include <string>

#include "platform/SysError.h"

namespace rf {

namespace detail {
extern std::atomic<bool> g_tracing;
}

inline bool Tracing() { return detail::g_tracing.load(std::memory_order_relaxed); }

// The environment variable that switches the trace on: "1".
inline constexpr char kTraceVariable[] = "REFLASHER_TRACE";
// Whether the environment asks for the trace (REFLASHER_TRACE=1).
bool TraceRequestedByEnvironment();

// Switches the trace on (nothing when it is on already); its first line gives
// the local time at which it began.
void EnableTrace();
// From now on the trace goes to this file, replacing what is there; the lines
// kept so far come first. False when the file cannot be made (the lines stay
// in memory only).
bool StartTraceFile(const std::string& path);
// Closes the file and switches the trace off; the lines kept are dropped.
void FinishTrace();

// One line (nothing while the trace is off).
void Trace(const std::string& text);

// A failed system call: what failed (the call and what it was about, e.g.
// "open /var/log/reflasher/QMRFWULG.txt") and why, as one trace line
// "what failed: reason". Returns the error for the caller to carry up.
TSysError NoteFailure(const std::string& what, TSysError error);

}  // namespace rf
