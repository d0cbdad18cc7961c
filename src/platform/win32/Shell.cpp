#include "platform/Shell.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/WinText.h"

namespace rf {

bool ShellOpen(const std::string& target) {
  if (target.empty()) return false;
  // SW_SHOWNORMAL: the program that opens it (the editor for the log, the
  // browser for a link) shows its window; with 0 (SW_HIDE) it would run
  // invisibly.
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", Utf8ToWide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace rf
