#include "platform/SysError.h"

#include <cerrno>
#include <cstdio>

#include "platform/PcscAbi.h"
#include "platform/SysErrorNames.h"

namespace rf {
namespace {

struct TName {
  uint32_t code;
  const char* name;
};

#define RF_NAME_ENTRY(name, value) {value, #name},
constexpr TName kWin32Names[] = {RF_WIN32_ERRORS(RF_NAME_ENTRY) RF_WIN32_ERRORS_UNCHECKED(RF_NAME_ENTRY)};
constexpr TName kHResultNames[] = {RF_HRESULTS(RF_NAME_ENTRY)};
constexpr TName kScardNames[] = {RF_SCARD_STATUSES(RF_NAME_ENTRY)};
#undef RF_NAME_ENTRY

// errno values differ between systems: the table takes them from <cerrno>.
// Where two names share a value (EAGAIN and EWOULDBLOCK on Linux) the first wins.
#define RF_ERRNO_ENTRY(name) {static_cast<uint32_t>(name), #name},
constexpr TName kErrnoNames[] = {
    RF_ERRNO_ENTRY(EPERM) RF_ERRNO_ENTRY(ENOENT) RF_ERRNO_ENTRY(ESRCH) RF_ERRNO_ENTRY(EINTR)
    RF_ERRNO_ENTRY(EIO) RF_ERRNO_ENTRY(ENXIO) RF_ERRNO_ENTRY(E2BIG) RF_ERRNO_ENTRY(ENOEXEC)
    RF_ERRNO_ENTRY(EBADF) RF_ERRNO_ENTRY(ECHILD) RF_ERRNO_ENTRY(EAGAIN) RF_ERRNO_ENTRY(ENOMEM)
    RF_ERRNO_ENTRY(EACCES) RF_ERRNO_ENTRY(EFAULT) RF_ERRNO_ENTRY(EBUSY) RF_ERRNO_ENTRY(EEXIST)
    RF_ERRNO_ENTRY(EXDEV) RF_ERRNO_ENTRY(ENODEV) RF_ERRNO_ENTRY(ENOTDIR) RF_ERRNO_ENTRY(EISDIR)
    RF_ERRNO_ENTRY(EINVAL) RF_ERRNO_ENTRY(ENFILE) RF_ERRNO_ENTRY(EMFILE) RF_ERRNO_ENTRY(ENOTTY)
    RF_ERRNO_ENTRY(EFBIG) RF_ERRNO_ENTRY(ENOSPC) RF_ERRNO_ENTRY(ESPIPE) RF_ERRNO_ENTRY(EROFS)
    RF_ERRNO_ENTRY(EMLINK) RF_ERRNO_ENTRY(EPIPE) RF_ERRNO_ENTRY(ERANGE) RF_ERRNO_ENTRY(EDEADLK)
    RF_ERRNO_ENTRY(ENAMETOOLONG) RF_ERRNO_ENTRY(ENOLCK) RF_ERRNO_ENTRY(ENOSYS) RF_ERRNO_ENTRY(ENOTEMPTY)
    RF_ERRNO_ENTRY(EILSEQ)
#ifdef ETXTBSY
    RF_ERRNO_ENTRY(ETXTBSY)
#endif
#ifdef ELOOP
    RF_ERRNO_ENTRY(ELOOP)
#endif
#ifdef ENOTSUP
    RF_ERRNO_ENTRY(ENOTSUP)
#endif
#ifdef ETIMEDOUT
    RF_ERRNO_ENTRY(ETIMEDOUT)
#endif
#ifdef ECONNREFUSED
    RF_ERRNO_ENTRY(ECONNREFUSED)
#endif
#ifdef ENOMEDIUM
    RF_ERRNO_ENTRY(ENOMEDIUM)
#endif
#ifdef EDQUOT
    RF_ERRNO_ENTRY(EDQUOT)
#endif
};
#undef RF_ERRNO_ENTRY

template <size_t N>
const char* Lookup(const TName (&table)[N], uint32_t code) {
  for (const TName& entry : table)
    if (entry.code == code) return entry.name;
  return nullptr;
}

std::string Hex8(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// Win32 codes and errno values in decimal; SetupAPI's (0xE0000000 and up),
// HRESULTs and PC/SC statuses in hex.
std::string CodeText(TSysErrorKind kind, uint32_t code) {
  const bool decimal = kind == TSysErrorKind::Errno || (kind == TSysErrorKind::Win32 && code < 0x10000u);
  return decimal ? std::to_string(code) : Hex8(code);
}

}  // namespace

const char* Win32ErrorName(uint32_t code) { return Lookup(kWin32Names, code); }
const char* HResultName(uint32_t code) { return Lookup(kHResultNames, code); }
const char* ErrnoName(int code) { return code < 0 ? nullptr : Lookup(kErrnoNames, static_cast<uint32_t>(code)); }

const char* ScardStatusName(uint32_t status) {
  if (status == 0x8010001Fu) return kPcscUnsupportedFeature == status ? "SCARD_E_UNSUPPORTED_FEATURE" : "SCARD_E_UNEXPECTED";
  if (status == 0x80100022u) return "SCARD_E_UNSUPPORTED_FEATURE";
  if (status != 0 && status < 0x10000u) return Win32ErrorName(status);
  return Lookup(kScardNames, status);
}

std::string ScardStatusText(uint32_t status) {
  const char* name = ScardStatusName(status);
  return name ? std::string(name) + " (" + Hex8(status) + ")" : Hex8(status);
}

TSysError Win32Error(uint32_t code) { return {TSysErrorKind::Win32, code, {}}; }
TSysError HResultError(uint32_t code) { return {TSysErrorKind::HResult, code, {}}; }
TSysError ScardError(uint32_t status) { return {TSysErrorKind::Scard, status, {}}; }
TSysError ErrnoError(int code) { return {TSysErrorKind::Errno, static_cast<uint32_t>(code), {}}; }
TSysError TextError(const std::string& text) { return {TSysErrorKind::Text, 0, text}; }

std::string TSysError::Name() const {
  const char* name = nullptr;
  switch (Kind) {
    case TSysErrorKind::Win32: name = Win32ErrorName(Code); break;
    case TSysErrorKind::Scard: name = ScardStatusName(Code); break;
    case TSysErrorKind::Errno: name = ErrnoName(static_cast<int>(Code)); break;
    case TSysErrorKind::HResult:
      name = HResultName(Code);
      if (!name && (Code & 0xFFFF0000u) == 0x80070000u) {
        if (const char* win32 = Win32ErrorName(Code & 0xFFFFu)) return std::string("HRESULT_FROM_WIN32(") + win32 + ")";
      }
      break;
    case TSysErrorKind::None:
    case TSysErrorKind::Text: break;
  }
  return name ? name : std::string();
}

std::string TSysError::Format() const { return FormatSysError(Kind, Code, Name(), Text()); }

std::string FormatSysError(TSysErrorKind kind, uint32_t code, const std::string& name, const std::string& text) {
  if (kind == TSysErrorKind::None) return std::string();
  if (kind == TSysErrorKind::Text) return text;
  std::string result;
  if (!name.empty())
    result = name + " (" + CodeText(kind, code) + ")";
  else if (kind == TSysErrorKind::Win32 || kind == TSysErrorKind::Errno)
    result = "error " + CodeText(kind, code);
  else
    result = CodeText(kind, code);
  if (!text.empty()) result += ": " + text;
  return result;
}

}  // namespace rf
