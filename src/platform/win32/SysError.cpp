#include "platform/SysError.h"

#include <windows.h>
#include <setupapi.h>

#include <cstring>

#include "platform/SysErrorNames.h"
#include "platform/win32/WinText.h"

namespace rf {

// The tables' values are the system's.
#define RF_CHECK_VALUE(name, value) static_assert(static_cast<uint32_t>(name) == (value), #name);
RF_WIN32_ERRORS(RF_CHECK_VALUE)
RF_HRESULTS(RF_CHECK_VALUE)
RF_SCARD_STATUSES(RF_CHECK_VALUE)
#undef RF_CHECK_VALUE
static_assert(static_cast<uint32_t>(SCARD_E_UNEXPECTED) == 0x8010001Fu);
static_assert(static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE) == 0x80100022u);

namespace {

// The system's message for the code: in English where the system has it (the
// log is English), else in the system's language. No line end at the end.
std::string SystemMessage(uint32_t code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  wchar_t text[1024];
  DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 1024, nullptr);
  if (length == 0) length = FormatMessageW(kFlags, nullptr, code, 0, text, 1024, nullptr);
  while (length > 0 && (text[length - 1] == L' ' || text[length - 1] == L'\r' || text[length - 1] == L'\n')) --length;
  return WideToUtf8(text, length);
}

}  // namespace

std::string TSysError::Text() const {
  switch (Kind) {
    case TSysErrorKind::Win32:
    case TSysErrorKind::HResult:
    case TSysErrorKind::Scard: return SystemMessage(Code);
    case TSysErrorKind::Errno: {
      const char* text = std::strerror(static_cast<int>(Code));
      return text ? AnsiToUtf8(text) : std::string();
    }
    case TSysErrorKind::Text: return Detail;
    case TSysErrorKind::None: break;
  }
  return std::string();
}

TSysError LastSysError() { return Win32Error(GetLastError()); }

}  // namespace rf
