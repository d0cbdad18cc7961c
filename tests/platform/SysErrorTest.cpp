// Why a system call failed, as the program says it: the names of the codes
// of every kind and the formatter.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/SysError.h"

namespace rf {
namespace {

TEST(SysError, FormatsNameCodeAndText) {
  const struct {
    TSysErrorKind kind;
    uint32_t code;
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {TSysErrorKind::Win32, 32, "ERROR_SHARING_VIOLATION",
       "The process cannot access the file because it is being used by another process.",
       "ERROR_SHARING_VIOLATION (32): The process cannot access the file because it is being used by another "
       "process."},
      {TSysErrorKind::Errno, 13, "EACCES", "Permission denied", "EACCES (13): Permission denied"},
      {TSysErrorKind::Scard, 0x8010001D, "SCARD_E_NO_SERVICE", "The Smart Card Resource Manager is not running.",
       "SCARD_E_NO_SERVICE (0x8010001D): The Smart Card Resource Manager is not running."},
      // No text (pcsc-lite has none for its statuses): the name and the code.
      {TSysErrorKind::Scard, 0, "SCARD_S_SUCCESS", "", "SCARD_S_SUCCESS (0x00000000)"},
      {TSysErrorKind::HResult, 0x80070005, "E_ACCESSDENIED", "Access is denied.",
       "E_ACCESSDENIED (0x80070005): Access is denied."},
      // SetupAPI's codes read better in hex.
      {TSysErrorKind::Win32, 0xE000020B, "ERROR_NO_SUCH_DEVINST", "", "ERROR_NO_SUCH_DEVINST (0xE000020B)"},
      // Codes the tables do not know.
      {TSysErrorKind::Win32, 12345, "", "Some text.", "error 12345: Some text."},
      {TSysErrorKind::Errno, 9999, "", "", "error 9999"},
      {TSysErrorKind::Scard, 0x8010FFFF, "", "", "0x8010FFFF"},
      // A failure the system tells by its text only (dlerror()).
      {TSysErrorKind::Text, 0, "", "libx.so: cannot open shared object file", "libx.so: cannot open shared object file"},
      {TSysErrorKind::None, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatSysError(c.kind, c.code, c.name, c.text), c.expected);
  }
}

TEST(SysError, NamesTheCodesOfEveryKind) {
  const struct {
    TSysError error;
    const char* name;
  } cases[] = {
      {Win32Error(5), "ERROR_ACCESS_DENIED"},
      {Win32Error(32), "ERROR_SHARING_VIOLATION"},
      {Win32Error(126), "ERROR_MOD_NOT_FOUND"},
      {Win32Error(740), "ERROR_ELEVATION_REQUIRED"},
      {Win32Error(0xE0000235), "ERROR_IN_WOW64"},
      {Win32Error(12345), ""},
      {ErrnoError(ENOENT), "ENOENT"},
      {ErrnoError(EACCES), "EACCES"},
      {ErrnoError(EROFS), "EROFS"},
      {ErrnoError(EWOULDBLOCK), "EAGAIN"},  // one value, two names: the first
      {ErrnoError(9999), ""},
      {ScardError(0x8010001D), "SCARD_E_NO_SERVICE"},
      {ScardError(0x8010002E), "SCARD_E_NO_READERS_AVAILABLE"},
      {ScardError(0x80100069), "SCARD_W_REMOVED_CARD"},
      // What the binding answers for an entry point the library lacks.
      {ScardError(0x80100022), "SCARD_E_UNSUPPORTED_FEATURE"},
      // pcsc-lite's SCARD_E_UNSUPPORTED_FEATURE, Windows' SCARD_E_UNEXPECTED.
      {ScardError(0x8010001F), "SCARD_E_UNSUPPORTED_FEATURE"},
      // The Windows library passes some Win32 codes through.
      {ScardError(6), "ERROR_INVALID_HANDLE"},
      {ScardError(109), "ERROR_BROKEN_PIPE"},
      {ScardError(0x80100099), ""},
      {HResultError(0x80004005), "E_FAIL"},
      {HResultError(0x80070020), "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)"},
      {HResultError(0x8007FFFF), ""},
      {TextError("anything"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.Name(), c.name) << c.error.Code;
  }
}

TEST(SysError, CarriesTheSystemsTextForTheFailedCall) {
  errno = 0;
  ASSERT_EQ(::open("/nonexistent/rf-sys-error", O_RDONLY), -1);
  const TSysError error = LastSysError();
  EXPECT_EQ(error.Kind, TSysErrorKind::Errno);
  EXPECT_EQ(error.Format(), "ENOENT (" + std::to_string(ENOENT) + "): No such file or directory");
  // This system has no texts for the codes of another.
  EXPECT_EQ(Win32Error(32).Format(), "ERROR_SHARING_VIOLATION (32)");
  EXPECT_EQ(ScardStatusText(0), "SCARD_S_SUCCESS (0x00000000)");
  EXPECT_EQ(ScardStatusText(0x8010000A), "SCARD_E_TIMEOUT (0x8010000A)");
  EXPECT_EQ(ScardStatusText(0x80100099), "0x80100099");
  EXPECT_FALSE(TSysError().Failed());
  EXPECT_TRUE(TextError("x").Failed());
}

}  // namespace
}  // namespace rf
