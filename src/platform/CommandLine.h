// The program's command-line parameters as UTF-8 texts.
#pragma once
#include <string>
#include <vector>

namespace rf {

// The parameters after the program name. Windows: taken from the wide command
// line (GetCommandLineW, CommandLineToArgvW), so names outside the ANSI code
// page arrive intact; argc and argv are not used. POSIX: argv[1] to argv[argc-1].
std::vector<std::string> CommandLineParameters(int argc, const char* const* argv);

}  // namespace rf
