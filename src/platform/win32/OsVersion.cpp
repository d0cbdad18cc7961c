#include "platform/OsVersion.h"

#include <windows.h>

#include <vector>

#include "platform/DynLib.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

static_assert(sizeof(OSVERSIONINFOA) == 148, "basic version record");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record");

using GetVersionExAFn = BOOL(WINAPI*)(LPOSVERSIONINFOA);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);

// The service pack text of a record: at most 127 characters before the end.
std::string ServicePackText(const CHAR (&text)[128]) {
  size_t n = 0;
  while (n < 127 && text[n] != '\0') ++n;
  return AnsiToUtf8(std::string(text, n));
}

// "ProductName" under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion, read only.
bool ReadProductName(std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return false;
  bool ok = false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"ProductName", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size < 65536) {
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key, L"ProductName", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
        ERROR_SUCCESS) {
      size_t length = got / sizeof(wchar_t);
      while (length > 0 && buffer[length - 1] == L'\0') --length;
      name = WideToUtf8(buffer.data(), length);
      ok = true;
    }
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace

bool ReadWindowsVersion(WindowsVersionInfo& info) {
  info = WindowsVersionInfo();
  const LibHandle kernel32 = LoadSystemLibrary("kernel32.dll");
  const auto getVersionEx = reinterpret_cast<GetVersionExAFn>(LibSymbol(kernel32, "GetVersionExA"));
  const auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(LibSymbol(kernel32, "IsWow64Process"));
  const auto getProductInfo = reinterpret_cast<GetProductInfoFn>(LibSymbol(kernel32, "GetProductInfo"));

  OSVERSIONINFOA basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  if (getVersionEx && getVersionEx(&basic)) {
    info.valid = true;
    info.platformId = basic.dwPlatformId;
    info.major = basic.dwMajorVersion;
    info.minor = basic.dwMinorVersion;
    info.build = basic.dwBuildNumber;
    info.servicePack = ServicePackText(basic.szCSDVersion);

    OSVERSIONINFOEXA extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    if (info.major >= 5 && getVersionEx(reinterpret_cast<LPOSVERSIONINFOA>(&extended))) {
      info.hasExtended = true;
      info.platformId = extended.dwPlatformId;
      info.major = extended.dwMajorVersion;
      info.minor = extended.dwMinorVersion;
      info.build = extended.dwBuildNumber;
      info.servicePack = ServicePackText(extended.szCSDVersion);
      info.servicePackMajor = extended.wServicePackMajor;
      info.servicePackMinor = extended.wServicePackMinor;
      info.suiteMask = extended.wSuiteMask;
      info.productType = extended.wProductType;
    }
  }

  info.mediaCenterMetric = GetSystemMetrics(87);  // SM_MEDIACENTER
  info.tabletMetric = GetSystemMetrics(86);       // SM_TABLETPC

  if (isWow64Process) {
    info.hasIsWow64Process = true;
    BOOL wow64 = FALSE;
    info.isWow64 = isWow64Process(GetCurrentProcess(), &wow64) && wow64;
  }
  if (getProductInfo) {
    info.hasGetProductInfo = true;
    DWORD type = 0;
    if (getProductInfo(info.major, info.minor, info.servicePackMajor, info.servicePackMinor, &type))
      info.productInfo = type;
  }
  info.hasProductName = ReadProductName(info.productName);

  FreeSystemLibrary(kernel32);
  return info.valid;
}

std::string ReadOsRelease() { return std::string(); }

}  // namespace rf
