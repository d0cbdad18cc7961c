// What the reader's firmware answers to escapes and control codes in normal
// mode, and what its boot loader answers to APDUs in DFU mode. Called with the
// reader's lock held, after the faults had their say.
#include <ifdhandler.h>

#include <algorithm>
#include <cstring>

#include "SimReader.h"
#include "SimReaderDetail.h"

namespace rig {

using detail::StatusBytes;
using nlohmann::json;

namespace {

constexpr size_t kEepromWriteLogLimit = 1000;
const char kDetachMagic[] = "KMX9_LDR_ENGAGE";  // follows the escape byte 09

// Status words of the firmware's escapes besides those the boot loader shares.
constexpr uint16_t kSwWrongData = 0x6A80;        // a detach whose text is wrong
constexpr uint16_t kSwWrongParameters = 0x6A86;  // fixed parameter bytes not as the command has them
constexpr uint16_t kSwOtherVendor = 0x6A88;      // update query for another vendor id

void PutLe16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

SimReader::Answer SimReader::BootApdu(const Bytes& apdu, Step step) {
  Answer answer;
  if (apdu.size() < 4) {
    answer.data = StatusBytes(kSwWrongLength);
    return answer;
  }
  if (apdu[0] != 0xE0) {
    answer.data = StatusBytes(kSwClaNotSupported);
    return answer;
  }
  const uint16_t p1p2 = static_cast<uint16_t>(apdu[2] << 8 | apdu[3]);
  // Commands without data are exactly five bytes: CLA INS P1 P2 00.
  auto bare = [&] { return apdu.size() == 5 && apdu[4] == 0x00; };
  uint16_t sw = kSwInsNotSupported;
  switch (step) {
    case Step::BootVersion:
      if (!bare()) sw = kSwWrongLength;
      else if (p1p2 != 0) sw = kSwWrongP1P2;
      else {
        // 01, version major, minor, 00, then the flash layout: page count and
        // page size (LE16 each), the rest reserved.
        answer.data = {0x01, cfg_.bootMajor, cfg_.bootMinor, 0x00};
        PutLe16(&answer.data, static_cast<uint16_t>(boot_.PageCount()));
        PutLe16(&answer.data, kPageSize);
        answer.data.resize(17, 0x00);
        sw = kSwOk;
      }
      break;
    case Step::Start:
      if (!bare()) sw = kSwWrongLength;
      else if (p1p2 != 0) sw = kSwWrongP1P2;
      else {
        sw = boot_.Start();
        firmwareValid_ = false;  // the flash is erased from here on
      }
      break;
    case Step::Page:
      if (apdu.size() != 5 + kPageSize || apdu[4] != kPageSize) sw = kSwWrongLength;
      else sw = boot_.Page(p1p2, apdu.data() + 5);
      break;
    case Step::Auth:
      if (apdu.size() != 5 + 32 || apdu[4] != 32) sw = kSwWrongLength;
      else if (p1p2 != 0) sw = kSwWrongP1P2;
      else sw = boot_.Authenticate(apdu.data() + 5);
      break;
    case Step::Finish:
      if (!bare()) sw = kSwWrongLength;
      else if (p1p2 != 0) sw = kSwWrongP1P2;
      else {
        uint8_t major = 0, minor = 0;
        sw = boot_.Finish(&major, &minor);
        if (sw == kSwOk) {
          firmwareMajor_ = major;
          firmwareMinor_ = minor;
          firmwareValid_ = true;
          RequestTransition(Step::Finish, cfg_.reenumDelayMs, Mode::Normal);
        }
      }
      break;
    default:
      break;
  }
  const Bytes tail = StatusBytes(sw);
  answer.data.insert(answer.data.end(), tail.begin(), tail.end());
  return answer;
}

// The firmware takes an escape only when it is well formed: the command byte
// it knows, the length that command has and, where the command carries
// fixed parameters, those. Anything else is answered with a status word as the
// whole reply and nothing is done: 67 00 for a wrong length (an empty escape,
// a truncated or overlong command), 6D 00 for a command it does not know,
// 6A 86 for wrong fixed parameters, 6A 80 for a detach whose text is wrong.
SimReader::Answer SimReader::Escape(const Bytes& in, Step step) {
  Answer answer;
  const UsbIdentity id = IdentityLocked(Mode::Normal);
  auto refuse = [&](uint16_t sw) { answer.data = StatusBytes(sw); };
  switch (step) {
    case Step::DeviceClass:
      if (in.size() != 2) refuse(kSwWrongLength);
      else if (in[1] != 0x01) refuse(kSwWrongParameters);
      else {
        // Product id, vendor id, release number, all little-endian.
        PutLe16(&answer.data, id.pid);
        PutLe16(&answer.data, id.vid);
        PutLe16(&answer.data, id.bcdDevice);
      }
      break;
    case Step::UpdateKind: {
      // FF 70 is the update query; a firmware without it knows no FF command.
      const Bytes expected = {0xFF, 0x70, static_cast<uint8_t>(id.vid >> 8), static_cast<uint8_t>(id.vid), 0x01, 0x03};
      if (cfg_.updateKind == 0) refuse(kSwInsNotSupported);
      else if (in.size() < 2) refuse(kSwWrongLength);
      else if (in[1] != 0x70) refuse(kSwInsNotSupported);
      else if (in.size() != expected.size()) refuse(kSwWrongLength);
      else if (in[4] != 0x01 || in[5] != 0x03) refuse(kSwWrongParameters);
      else if (in != expected) refuse(kSwOtherVendor);
      else answer.data = {0x07, static_cast<uint8_t>(cfg_.updateKind == 2 ? 0x00 : 0x01)};
      break;
    }
    case Step::VersionQuery: {
      if (in.size() != 1) {
        refuse(kSwWrongLength);
        break;
      }
      // Firmware major, minor, boot loader major, minor, release number (LE16),
      // three reserved bytes, the serial number's length in bytes, then the
      // serial number as UTF-16LE.
      answer.data = {firmwareMajor_, firmwareMinor_, cfg_.bootMajor, cfg_.bootMinor};
      PutLe16(&answer.data, id.bcdDevice);
      answer.data.insert(answer.data.end(), {0x00, 0x00, 0x00});
      answer.data.push_back(static_cast<uint8_t>(id.serial.size() * 2));
      for (char c : id.serial) {
        answer.data.push_back(static_cast<uint8_t>(c));
        answer.data.push_back(0x00);
      }
      break;
    }
    case Step::Eeprom:
      answer = WriteEepromRecord(Bytes(in.begin() + 1, in.end()));
      break;
    case Step::Detach: {
      // The byte 09 alone, or followed by the 15 characters of the text.
      const size_t magicLength = sizeof(kDetachMagic) - 1;
      if (in.size() != 1 && in.size() != 1 + magicLength) {
        refuse(kSwWrongLength);
        break;
      }
      if (in.size() != 1 && std::memcmp(in.data() + 1, kDetachMagic, magicLength) != 0) {
        refuse(kSwWrongData);
        break;
      }
      // The reply goes out first, then the device drops off the bus and comes
      // back as its DFU interface.
      answer.data = StatusBytes(kSwOk);
      RequestTransition(Step::Detach, cfg_.reenumDelayMs, Mode::Dfu);
      break;
    }
    default:
      refuse(in.empty() ? kSwWrongLength : kSwInsNotSupported);
      break;
  }
  return answer;
}

SimReader::Answer SimReader::WriteEepromRecord(const Bytes& record) {
  Answer answer;
  const bool valid = record.size() >= 11 && (record[8] | record[9] << 8) == static_cast<int>(record.size());
  json entry = detail::RecordJson(record);
  entry["index"] = eepromIndex_ - 1;
  if (valid) {
    auto same = std::find_if(eeprom_.begin(), eeprom_.end(),
                             [&](const Bytes& r) { return std::equal(r.begin(), r.begin() + 6, record.begin()); });
    if (same != eeprom_.end()) *same = record;
    else eeprom_.push_back(record);
    answer.data = StatusBytes(kSwOk);
  } else {
    answer.data = StatusBytes(kSwWrongLength);
  }
  entry["status"] = Hex4(valid ? kSwOk : kSwWrongLength);
  entry.erase("hex");
  if (eepromWrites_.size() >= kEepromWriteLogLimit) eepromWrites_.erase(eepromWrites_.begin());
  eepromWrites_.push_back(std::move(entry));
  return answer;
}

SimReader::Answer SimReader::DriverVersionReply() const {
  // vid, pid (LE16 each), driver major, minor, firmware major, minor (of the
  // code running now: the boot loader in DFU mode), four reserved bytes.
  Answer answer;
  const UsbIdentity id = IdentityLocked(mode_);
  PutLe16(&answer.data, id.vid);
  PutLe16(&answer.data, id.pid);
  answer.data.push_back(cfg_.driverMajor);
  answer.data.push_back(cfg_.driverMinor);
  answer.data.push_back(mode_ == Mode::Dfu ? cfg_.bootMajor : firmwareMajor_);
  answer.data.push_back(mode_ == Mode::Dfu ? cfg_.bootMinor : firmwareMinor_);
  answer.data.resize(12, 0x00);
  return answer;
}

SimReader::Answer SimReader::DescriptorReply(const Bytes& in, size_t outCapacity) const {
  Answer answer;
  if (in.size() != 18 || in[0] != 0x00 || in[1] != 0x00 || in[2] != 0x01 || in[3] != 0x00) {
    answer.rv = IFD_COMMUNICATION_ERROR;
    return answer;
  }
  if (outCapacity < 18) {
    answer.rv = IFD_ERROR_INSUFFICIENT_BUFFER;
    return answer;
  }
  const UsbIdentity id = IdentityLocked(mode_);
  // The standard 18-byte USB device descriptor.
  answer.data = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
  PutLe16(&answer.data, id.vid);
  PutLe16(&answer.data, id.pid);
  PutLe16(&answer.data, id.bcdDevice);
  answer.data.push_back(1);                               // iManufacturer
  answer.data.push_back(2);                               // iProduct
  answer.data.push_back(id.serial.empty() ? 0 : 3);       // iSerialNumber
  answer.data.push_back(1);                               // bNumConfigurations
  return answer;
}

}  // namespace rig
