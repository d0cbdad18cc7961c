// Opening a document or a web address with the user's default program.
#pragma once
#include <string>

namespace rf {

// Asks the desktop to open target (a file path or a URL) and returns whether
// the request was handed over. Windows: ShellExecuteW "open" with
// SW_SHOWNORMAL (the opening program's window is shown), true for a result
// above 32. POSIX: xdg-open started directly (no shell) with target as its
// one argument; true when it could be started. An empty target, and on POSIX
// one beginning with '-' (xdg-open would read it as an option), give false.
bool ShellOpen(const std::string& target);

}  // namespace rf
