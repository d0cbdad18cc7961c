// The run's log file: every line time-stamped, the whole file rewritten after
// every line so that it is complete at any moment.
#pragma once
#include <string>
#include <vector>

namespace rf {

// Sets up the log state: the file name (temporary folder + "QMRFWULG.txt"
// unless a path is given) and an empty line list. Called once at start-up,
// before the first Log; tests call it again for a fresh log. A Log without
// InitLog sets up the default state first.
void InitLog(const std::string& fileName = std::string());

// Appends "hh:nn:ss:zzz" + two blanks + text (the local time of rf::Clock())
// and rewrites the file: every line followed by CR LF, no byte-order mark.
// A failing write is ignored: the caller never stops because of the log.
void Log(const std::string& text);

// Writes the file, then asks the platform shell to open it.
void OpenLogFile();

// Writes the lines once more (program end).
void FinishLog();

const std::string& LogFileName();
const std::vector<std::string>& LogLines();

// Whether the last write of the file succeeded (false before the first).
bool LogFileWritten();

}  // namespace rf
