// Why a call to the system failed, as the system says it: the code (a Win32
// error, an HRESULT, a PC/SC status or an errno value), its symbolic name
// where the tables know it, and the system's own text. A platform function
// that fails with false hands one of these up beside its Boolean (an
// out-parameter or an Error() accessor), so that a log line or the trace can
// say why.
#pragma once
#include <cstdint>
#include <string>

namespace rf {

enum class TSysErrorKind : uint8_t {
  None,     // no failure
  Win32,    // GetLastError(), LSTATUS
  HResult,  // an HRESULT
  Scard,    // a PC/SC status
  Errno,    // errno
  Text,     // a failure the system describes by text only (dlerror())
};

struct TSysError {
  TSysErrorKind Kind = TSysErrorKind::None;
  uint32_t Code = 0;
  // Text: the system's text; otherwise empty (the text is looked up by code).
  std::string Detail;

  bool Failed() const { return Kind != TSysErrorKind::None; }
  // The symbolic name ("ERROR_SHARING_VIOLATION", "ENOENT",
  // "SCARD_E_NO_SERVICE"); empty when the tables do not know the code.
  std::string Name() const;
  // The system's text in UTF-8 without a trailing line end: FormatMessageW on
  // Windows, strerror_r for errno elsewhere; empty where the system has none.
  std::string Text() const;
  // Name, code and text, e.g. "ERROR_SHARING_VIOLATION (32): The process
  // cannot access the file because it is being used by another process.";
  // empty for None.
  std::string Format() const;
};

TSysError Win32Error(uint32_t code);
TSysError HResultError(uint32_t code);
TSysError ScardError(uint32_t status);
TSysError ErrnoError(int code);
TSysError TextError(const std::string& text);
// The calling thread's last error: GetLastError() on Windows, errno elsewhere.
// Taken right after the failing call, before anything else can change it.
TSysError LastSysError();

// The formatter: "NAME (code): text". Win32 codes and errno values in
// decimal, HRESULTs and PC/SC statuses as 0x + eight hex digits; without a
// name "error 1234" or "0x8010FFFF"; ": text" only when there is a text.
std::string FormatSysError(TSysErrorKind kind, uint32_t code, const std::string& name, const std::string& text);

// The symbolic names; nullptr when unknown. A PC/SC status below 0x10000 is
// a Win32 error code (the Windows library passes some through).
const char* Win32ErrorName(uint32_t code);
const char* HResultName(uint32_t code);
const char* ScardStatusName(uint32_t status);
const char* ErrnoName(int code);

// A PC/SC status as the trace shows it: "SCARD_S_SUCCESS (0x00000000)", or
// "0x80101234" when the name is unknown.
std::string ScardStatusText(uint32_t status);

}  // namespace rf
