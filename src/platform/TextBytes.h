// Device strings are bytes, not always text: a serial number or a reader name
// may hold control bytes or bytes that are not UTF-8. The pieces every writer
// of such strings shares: the UTF-8 check, and the %XX form that stores any
// bytes in a line of text or a registry value name and gives them back.
#pragma once
#include <cstddef>
#include <string>

namespace rf {

// The length of the well-formed UTF-8 sequence at text[at] (no overlong form,
// no surrogate, nothing above U+10FFFF); 0 when none starts there.
size_t Utf8SequenceLength(const std::string& text, size_t at);

// text with control bytes (C0 and DEL) and '%' written as %XX; with
// invalidUtf8 also every byte that is not part of well-formed UTF-8.
std::string PercentEscape(const std::string& text, bool invalidUtf8);
// The bytes of an escaped text; a '%' not followed by two hex digits stays.
std::string PercentUnescape(const std::string& text);

}  // namespace rf
