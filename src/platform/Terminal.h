// Whether the program writes to a terminal (a person watching) or to a file
// or pipe.
#pragma once

namespace rf {

// POSIX: isatty on standard output. Windows: false.
bool StandardOutputIsTerminal();

}  // namespace rf
