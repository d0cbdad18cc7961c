/*
 * Parses command-line texts for versions, hex ids and EEPROM records, and reads and writes whole
 * files for the tools. The record parser produces the TRecordSpec that FwBuild turns into bytes,
 * using FilledRecord for records given only by length. Each Parse function leaves its outputs
 * untouched when it returns false. Writes go through a temporary file that replaces the target
 * only once it is complete.
 */
#include "fwlib/FwCli.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "firmware/FW_Firmware.h"

namespace rf::fwtools {

namespace {

bool AllHex(const std::string& text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // Both helpers reject the empty string, so an empty field never parses as zero.
  return !text.empty();
}

bool AllDecimal(const std::string& text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

// Decimal, or hex with "0x" in front when allowHex; at most maxValue.
bool ParseUnsigned(const std::string& text, bool allowHex, unsigned long maxValue, unsigned long* value) {
  // A bare "0x" is not taken as hex and then fails the decimal check. With allowHex, "0x1F" gives
  // 31.
  const bool hex = allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (hex ? !AllHex(digits) : !AllDecimal(digits)) return false;
  if (digits.size() > 8) return false;  // keeps stoul in range
  const unsigned long result = std::stoul(digits, nullptr, hex ? 16 : 10);
  if (result > maxValue) return false;
  *value = result;
  return true;
}

}  // namespace

bool ParseVersionText(const std::string& text, uint8_t* major, uint8_t* minor) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  const std::string minorText = text.substr(dot + 1);
  unsigned long majorValue = 0;
  if (!ParseUnsigned(text.substr(0, dot), false, 255, &majorValue)) return false;
  // "1.21" gives major 1 and minor 0x21, while "1.2" or "1.G0" is rejected.
  if (minorText.size() != 2 || !AllHex(minorText)) return false;
  *major = static_cast<uint8_t>(majorValue);
  *minor = static_cast<uint8_t>(std::stoul(minorText, nullptr, 16));
  return true;
}

bool ParseHexId(const std::string& text, uint16_t* value) {
  std::string digits = text;
  // A bare "0x" is left as it is and then fails the hex check.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.size() > 4 || !AllHex(digits)) return false;
  *value = static_cast<uint16_t>(std::stoul(digits, nullptr, 16));
  return true;
}

bool ParseRecordText(const std::string& text, TRecordSpec* record, std::string* error) {
  const size_t first = text.find(':');
  // Only the first two colons split the text. The tag cannot contain ':', and everything after the
  // second colon, colons included, is the body.
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) {
    *error = "EEPROM record must read TAG:VALUE:LENGTH or TAG:VALUE:=HEX: " + text;
    return false;
  }
  const std::string tag = text.substr(0, first);
  const std::string valueText = text.substr(first + 1, second - first - 1);
  const std::string body = text.substr(second + 1);
  unsigned long value = 0;
  if (tag.empty() || tag.size() > 6) {
    *error = "EEPROM record tag must have 1 to 6 characters: " + text;
    return false;
  }
  if (!ParseUnsigned(valueText, true, 0xFFFF, &value)) {
    *error = "EEPROM record value must be 0 to 65535: " + text;
    return false;
  }
  // Example: "SN:0x10:=0A0B" gives tag SN, value 16 and body 0A 0B. A lone "=" gives an empty
  // body.
  if (!body.empty() && body[0] == '=') {
    const std::string hex = body.substr(1);
    // The size bound matches the one RecordsBytes applies later, so a body accepted here is also
    // accepted there.
    if (hex.size() % 2 != 0 || (!hex.empty() && !AllHex(hex)) || hex.size() / 2 + kEepromRecordHeaderSize >= 0xFFFF) {
      *error = "EEPROM record body must be an even number of hex digits: " + text;
      return false;
    }
    record->Tag = tag;
    record->Value = static_cast<uint16_t>(value);
    record->Body.clear();
    for (size_t i = 0; i < hex.size(); i += 2) record->Body.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return true;
  }
  unsigned long length = 0;
  // Here the third field is the whole record length, header included.
  if (!ParseUnsigned(body, false, 0xFFFE, &length) || length < kEepromRecordHeaderSize) {
    *error = "EEPROM record length must be 11 to 65534: " + text;
    return false;
  }
  *record = FilledRecord(tag, static_cast<uint16_t>(value), length);
  return true;
}

bool ReadFileBytes(const std::string& path, Bytes* bytes, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes, std::string* error) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes flush errors show in the stream state.
    file.close();
    if (!file) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      *error = "cannot write " + temporary;
      return false;
    }
  }
  std::error_code ec;
  // std::filesystem::rename replaces an existing non-directory target, so the old file stays in
  // place until a complete one exists.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    // Reusing ec means a failed cleanup does not change the reported error.
    std::filesystem::remove(temporary, ec);
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

}  // namespace rf::fwtools
