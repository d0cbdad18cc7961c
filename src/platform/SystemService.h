// Administering the machine's services from the console program: who runs
// the program, and running a system command (systemctl) to its end.
#pragma once
#include <string>
#include <vector>

namespace rf {

// POSIX: the effective user is root. Windows: false (the program asks for
// administrator rights through its manifest instead).
bool RunsAsRoot();

// Runs argv[0] (looked up on PATH) with the other elements as its arguments,
// with the program's standard streams, and waits for it. Its exit code; -1
// when it could not be started or did not end by itself. Windows: -1.
int RunCommandAndWait(const std::vector<std::string>& argv);

}  // namespace rf
