// The console program: the main window's start-up with a console view.
//
//   reflasher [FILE] [/silent] [/ignoreversion] [/ignoredfu] [/ignoreccid]
//             [/warnccid] [/nowait] [--file=PATH]
//
// With /silent it runs the update batch and ends with its exit code (0, 1, 2
// or 3); the driver warning goes to standard error. With /nowait it runs the
// list timer as the window would, updates the first listed device and ends
// with 1. Otherwise it prints the readers the window would list and ends
// with 0. On this system "/x" is an option, so a firmware file is given as a
// relative path or with --file=PATH.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "app/FW_Main.h"

namespace rf {

inline constexpr char kFileOption[] = "--file=";

// Moves a --file=PATH parameter (the last one wins) into FirmwareFile.
void TakeFileOption(TMainEnvironment& environment);

// The readers of the device list as lines of text (title, then firmware or
// boot loader, driver, PID and serial number, and the "up to date" mark).
std::vector<std::string> DescribeEntries(const TFWTestForm& form, int32_t targetMajor, int32_t targetMinor);

// Runs the program and returns its exit code.
int RunConsole(TMainEnvironment environment, std::ostream& out, std::ostream& err);

}  // namespace rf
