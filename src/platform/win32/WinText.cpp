/*
 * Converts text between UTF-8, the system ANSI code page and UTF-16 with the Win32 conversion
 * calls, each in two passes: the first asks for the output length, the second fills a buffer of
 * exactly that size. Empty input, or a length query that fails, gives an empty result.
 */
#include "platform/win32/WinText.h"

#include <windows.h>

namespace rf {
namespace {

std::wstring ToWide(UINT codePage, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  // The byte count is passed instead of -1, so embedded NULs are converted and no terminator is
  // counted into the result.
  const int n = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), n);
  return wide;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }

std::string WideToUtf8(const wchar_t* text, size_t length) {
  if (!text || length == 0) return std::string();
  const int len = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, len, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

std::string AnsiToUtf8(const std::string& text) { return WideToUtf8(ToWide(CP_ACP, text)); }

}  // namespace rf
