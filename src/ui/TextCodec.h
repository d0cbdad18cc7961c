// UTF-8 and UTF-16 conversions for the controls: program texts are UTF-8,
// the markup label scans UTF-16 characters like the platform's text calls.
#pragma once
#include <string>
#include <string_view>

namespace rf {

// Decodes UTF-8; every byte that does not begin a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) becomes
// U+FFFD. Characters above U+FFFF become surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view text);

// Encodes UTF-16; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace rf
