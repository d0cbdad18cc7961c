// Text conversion at the Win32 boundary: the program's texts are UTF-8, the
// wide API takes UTF-16. Only Windows code includes this.
#pragma once
#include <string>

namespace rf {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text, size_t length);
// Text in the system's ANSI code page (what the "A" functions return) to UTF-8.
std::string AnsiToUtf8(const std::string& text);

}  // namespace rf
