#include "platform/Shell.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/WinText.h"

namespace rf {

bool ShellOpen(const std::string& target) {
  if (target.empty()) return false;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", Utf8ToWide(target).c_str(), nullptr, nullptr, 0);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace rf
