// The program's own executable file, the folder it lies in, the entries of a
// folder in the order the file system keeps them, and the raw-data resources
// the program carries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rf {

// The full path of the running program's executable file; empty when the
// system does not tell. Windows: GetModuleFileNameW. POSIX: /proc/self/exe.
std::string ProgramFilePath();

// The folder part of path, ending in a delimiter ("" for a bare name).
// Windows takes '\\', '/' and a drive colon as delimiters, POSIX only '/'.
std::string FolderOf(const std::string& path);

// The names (not paths) of the entries of folder (which ends in a delimiter)
// whose name ends in extension (e.g. ".bin"), ASCII case ignored, as the
// pattern "*" + extension matches them: entries of every kind, folders
// included, in the order the file system returns them (FindFirstFileW /
// readdir). Empty when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder, const std::string& extension);

// A raw-data resource of the program by name. Resources registered with
// RegisterProgramResource come first; then, on Windows, the executable's
// RT_RCDATA resource of that name. False when there is none (data empty).
bool ReadProgramResource(const std::string& name, std::vector<uint8_t>& data);

// Makes bytes that are built into the program available as a resource. The
// bytes must live as long as the program (a static array). Used where the
// executable format has no resources (the native builds).
void RegisterProgramResource(const std::string& name, const uint8_t* data, size_t size);

}  // namespace rf
