#include "platform/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/WinText.h"

namespace rf {

std::vector<std::string> CommandLineParameters(int, const char* const*) {
  std::vector<std::string> params;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return params;
  for (int i = 1; i < count; ++i) params.push_back(WideToUtf8(args[i], wcslen(args[i])));
  LocalFree(args);
  return params;
}

}  // namespace rf
