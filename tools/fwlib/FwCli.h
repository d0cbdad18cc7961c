// Command-line pieces shared by fwpack, fwattach and fwinfo: argument texts
// and whole-file reads and writes.
#pragma once
#include <cstdint>
#include <string>

#include "fwlib/FwBuild.h"

namespace rf::fwtools {

// "1.21": major in decimal (0..255), ".", minor as exactly two hex digits.
bool ParseVersionText(const std::string& text, uint8_t* major, uint8_t* minor);
// One to four hex digits, optionally with "0x" in front.
bool ParseHexId(const std::string& text, uint16_t* value);
// An EEPROM record "TAG:VALUE:LENGTH" (LENGTH the whole record in bytes,
// header included, body filled) or "TAG:VALUE:=HEX" (the body's bytes).
// VALUE is decimal or 0x-hex, 0..65535. The tag may contain blanks.
bool ParseRecordText(const std::string& text, TRecordSpec* record, std::string* error);

bool ReadFileBytes(const std::string& path, Bytes* bytes, std::string* error);
// Writes through a temporary file beside the target and renames it, so a
// failed run never leaves a half-written file under the target's name.
bool WriteFileBytes(const std::string& path, const Bytes& bytes, std::string* error);

}  // namespace rf::fwtools
