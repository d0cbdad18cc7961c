// The run's log file: every line time-stamped and written to the file as it
// comes, so that the file is complete at any moment. The first line of a run
// replaces the previous run's file in one step; the others are appended.
#pragma once
#include <string>
#include <vector>

namespace rf {

// Sets up the log state: the file name (the platform's log folder +
// "QMRFWULG.txt" unless a path is given; the temporary folder when the log
// folder cannot be made) and an empty line list. Called once at start-up,
// before the first Log; tests call it again for a fresh log. A Log without
// InitLog sets up the default state first.
void InitLog(const std::string& fileName = std::string());

// Appends "hh:nn:ss:zzz" + two blanks + text (the local time of rf::Clock())
// to the lines and to the file: every line followed by CR LF, no byte-order
// mark. When the file was lost (a write failed, the name now holds something
// else) it is written anew, whole. A failing write is ignored: the caller
// never stops because of the log.
void Log(const std::string& text);

// From now on until the next InitLog the lines stay in memory only: the
// file, and the previous run's file at the name, are left alone (a check run
// reports its decisions and keeps the last update's log).
void KeepLogInMemory();

// Makes sure the file holds every line, then asks the platform shell to open it.
void OpenLogFile();

// Program end: writes the whole file once more only when it lost lines on
// the way, then closes it. Only the first call after InitLog does anything.
void FinishLog();

const std::string& LogFileName();
const std::vector<std::string>& LogLines();

// Whether the last write of the file succeeded (false before the first).
bool LogFileWritten();

// The diagnostic trace's file (platform/Trace.h): beside the log, its name
// with "-trace" before ".txt" ("QMRFWULG-trace.txt" next to "QMRFWULG.txt").
std::string TraceFileName();
// When the trace is on: starts its file (StartTraceFile) and writes the log's
// file name into it and, when the log's folder could not be used, why.
void StartTraceBesideLog();

}  // namespace rf
