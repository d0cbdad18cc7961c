// Run-time binding to the PC/SC library and the byte-string helpers that all
// command building relies on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rf {

// A growable byte string; length 0 is allowed.
using TBytes = std::vector<uint8_t>;

// --- byte-string helpers ----------------------------------------------------
// Parses a hex command text: letters upper-cased, every non-hex character
// dropped, an odd digit count padded with a leading 0 ("ABC" -> 0A BC).
TBytes HexToBytes(const std::string& text);
// 0-9, A-F (either case) -> 0..15; anything else -> 255.
uint8_t HexDigitValue(char c);
// One character per byte, no conversion; a zero byte stays a NUL inside the string.
std::string BytesToString(const TBytes& bytes);
TBytes ConcatBytes(const TBytes& first, const TBytes& second);
// A 0-based piece; a negative start counts as 0; empty when count <= 0 or start >= length.
TBytes CopyBytes(int start, int count, const TBytes& bytes);
// length bytes of value; a negative length counts as 0.
TBytes FilledBytes(int length, uint8_t value);
// Splits a PC/SC multi-string (names separated by NUL, ending in two NULs).
bool MultiStringToStrings(const char* buffer, size_t length, std::vector<std::string>* list);

}  // namespace rf
