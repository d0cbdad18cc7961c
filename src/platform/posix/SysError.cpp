#include "platform/SysError.h"

#include <cerrno>
#include <cstring>

namespace rf {
namespace {

// strerror_r comes in two forms: the XSI one returns 0 and fills the buffer,
// the GNU one returns the text (which may or may not be the buffer).
[[maybe_unused]] const char* StrerrorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* StrerrorText(const char* result, const char*) { return result; }

}  // namespace

std::string TSysError::Text() const {
  if (Kind == TSysErrorKind::Text) return Detail;
  if (Kind != TSysErrorKind::Errno) return std::string();
  char buffer[256] = {};
  const char* text = StrerrorText(::strerror_r(static_cast<int>(Code), buffer, sizeof buffer), buffer);
  return text ? text : std::string();
}

TSysError LastSysError() { return ErrnoError(errno); }

}  // namespace rf
