#include "platform/ProgramFiles.h"

#include <windows.h>

#include <vector>

#include "platform/win32/WinText.h"

namespace rf {

std::string ProgramFilePath() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return WideToUtf8(buffer.data(), n);
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t delimiter = path.find_last_of("\\/:");
  return delimiter == std::string::npos ? std::string() : path.substr(0, delimiter + 1);
}

std::vector<std::string> FolderEntries(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  // The system's own pattern match, as the file search of the platform does it.
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Utf8ToWide(folder + "*" + extension).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = WideToUtf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace rf
