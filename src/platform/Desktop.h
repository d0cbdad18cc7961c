// Whether a person can see and answer the program's windows.
#pragma once

namespace rf {

// Windows: false in session 0 (services, a deployment agent running as
// SYSTEM) and on a window station that is not visible (no WSF_VISIBLE); a
// window there waits for a click nobody can give. POSIX: whether standard
// input is a terminal.
bool HasInteractiveDesktop();

}  // namespace rf
