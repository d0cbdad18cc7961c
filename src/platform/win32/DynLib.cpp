#include "platform/DynLib.h"

#include <windows.h>

#include <string>

namespace rf {

LibHandle LoadSystemLibrary(const char* name, TSysError* reason) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 needs KB2533623 on Vista/7; without it the
  // flag is rejected with ERROR_INVALID_PARAMETER, and we then load by the full
  // path of the system folder, which is just as safe.
  HMODULE h = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h && GetLastError() == ERROR_INVALID_PARAMETER) {
    char dir[MAX_PATH];
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH - 1) {
      std::string path(dir, n);
      path += '\\';
      path += name;
      h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  if (!h && reason) *reason = LastSysError();
  return reinterpret_cast<LibHandle>(h);
}

bool RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Through void*: GetProcAddress's generic pointer type differs from the real one.
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      kernel ? reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")) : nullptr);
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  SetDllDirectoryW(L"");
  return false;
}

void* LibSymbol(LibHandle lib, const char* name) {
  return lib ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}

void FreeSystemLibrary(LibHandle lib) {
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

}  // namespace rf
