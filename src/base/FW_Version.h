// The program's version, shown in the window, the about dialog and the log.
#pragma once
#include <string>

namespace rf {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 8;

// "V" + major + "." + minor + "." + build: "V1.0.8".
std::string ProgramVersion();

}  // namespace rf
