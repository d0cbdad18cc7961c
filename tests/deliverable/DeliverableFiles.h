// Where the deliverable's checks find the built programs: the win32 and win64
// builds beside the native build these tests belong to.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rf::deliverable {

std::string Win32Build();
std::string Win64Build();
std::string NativeBuild();
std::string ReflasherExe();          // the win32 build's Reflasher.exe
std::string FwattachTool();          // the native fwattach

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

// Runs a shell command line; its output goes to logFile. The exit status, or
// -1 when it could not be run.
int RunCommand(const std::string& commandLine, const std::string& logFile);
bool ToolOnPath(const std::string& name);

}  // namespace rf::deliverable
