#include "SimConfig.h"

#include <ifdhandler.h>

#include <cstdlib>
#include <fstream>

namespace rig {

using nlohmann::json;

namespace {

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole number from a JSON number, or from a hex text ("F1A9", "0xF1A9")
// when hexText is set.
bool GetNumber(const json& v, const std::string& key, long lo, long hi, bool hexText, long* out, std::string* error) {
  long value = 0;
  if (v.is_number_integer()) {
    value = v.get<long>();
  } else if (hexText && v.is_string()) {
    std::string text = v.get<std::string>();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    if (text.empty() || text.size() > 8) return Fail(error, key + ": expected a hex number");
    for (char c : text) {
      int d = HexDigit(c);
      if (d < 0) return Fail(error, key + ": expected a hex number");
      value = value * 16 + d;
    }
  } else {
    return Fail(error, key + (hexText ? ": expected a number or a hex text" : ": expected a number"));
  }
  if (value < lo || value > hi) return Fail(error, key + ": out of range");
  *out = value;
  return true;
}

bool GetU16(const json& v, const std::string& key, uint16_t* out, std::string* error) {
  long value = 0;
  if (!GetNumber(v, key, 0, 0xFFFF, true, &value, error)) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

bool GetInt(const json& v, const std::string& key, int lo, int hi, int* out, std::string* error) {
  long value = 0;
  if (!GetNumber(v, key, lo, hi, false, &value, error)) return false;
  *out = static_cast<int>(value);
  return true;
}

bool GetBool(const json& v, const std::string& key, bool* out, std::string* error) {
  if (!v.is_boolean()) return Fail(error, key + ": expected true or false");
  *out = v.get<bool>();
  return true;
}

bool GetString(const json& v, const std::string& key, std::string* out, std::string* error) {
  if (!v.is_string()) return Fail(error, key + ": expected a text");
  *out = v.get<std::string>();
  return true;
}

bool GetHex(const json& v, const std::string& key, Bytes* out, std::string* error) {
  std::string text;
  if (!GetString(v, key, &text, error)) return false;
  if (!ParseHexBytes(text, out)) return Fail(error, key + ": expected hex bytes");
  return true;
}

// A version as [major, minor], {"major": .., "minor": ..} or a text whose
// minor part is hex (firmware, "1.21") or decimal (boot loader, "1.3").
bool GetVersion(const json& v, const std::string& key, bool minorHex, uint8_t* major, uint8_t* minor,
                std::string* error) {
  int ma = 0, mi = 0;
  if (v.is_array()) {
    if (v.size() != 2) return Fail(error, key + ": expected [major, minor]");
    if (!GetInt(v[0], key, 0, 255, &ma, error) || !GetInt(v[1], key, 0, 255, &mi, error)) return false;
  } else if (v.is_object()) {
    if (v.size() != 2 || !v.contains("major") || !v.contains("minor"))
      return Fail(error, key + ": expected {\"major\": .., \"minor\": ..}");
    if (!GetInt(v["major"], key, 0, 255, &ma, error) || !GetInt(v["minor"], key, 0, 255, &mi, error)) return false;
  } else if (v.is_string()) {
    const std::string text = v.get<std::string>();
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size())
      return Fail(error, key + ": expected a version text such as 1.21");
    for (size_t i = 0; i < dot; ++i) {
      if (text[i] < '0' || text[i] > '9') return Fail(error, key + ": bad major number");
      ma = ma * 10 + (text[i] - '0');
      if (ma > 255) return Fail(error, key + ": major number out of range");
    }
    for (size_t i = dot + 1; i < text.size(); ++i) {
      int d = minorHex ? HexDigit(text[i]) : ((text[i] >= '0' && text[i] <= '9') ? text[i] - '0' : -1);
      if (d < 0) return Fail(error, key + ": bad minor number");
      mi = mi * (minorHex ? 16 : 10) + d;
      if (mi > 255) return Fail(error, key + ": minor number out of range");
    }
  } else {
    return Fail(error, key + ": expected a version");
  }
  *major = static_cast<uint8_t>(ma);
  *minor = static_cast<uint8_t>(mi);
  return true;
}

bool ValidRecord(const Bytes& record) {
  return record.size() >= 11 && (record[8] | record[9] << 8) == static_cast<int>(record.size());
}

bool ParseFace(const json& v, const std::string& prefix, UsbFace* face, bool* vidSet, bool* serialSet,
               std::string* error) {
  if (!v.is_object()) return Fail(error, prefix + ": expected an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = prefix + it.key();
    const json& val = it.value();
    bool ok = true;
    if (it.key() == "vid") {
      ok = GetU16(val, key, &face->vid, error);
      *vidSet = true;
    } else if (it.key() == "pid") {
      ok = GetU16(val, key, &face->pid, error);
    } else if (it.key() == "bcdDevice") {
      uint16_t bcd = 0;
      ok = GetU16(val, key, &bcd, error);
      face->bcdDevice = bcd;
    } else if (it.key() == "serial") {
      ok = GetString(val, key, &face->serial, error);
      *serialSet = true;
      for (char c : face->serial)
        if (c < 0x20 || c > 0x7E) ok = Fail(error, key + ": printable ASCII only");
      if (face->serial.size() > 126) ok = Fail(error, key + ": at most 126 characters");
    } else if (it.key() == "product") {
      ok = GetString(val, key, &face->product, error);
    } else if (it.key() == "interfaceName") {
      ok = GetString(val, key, &face->interfaceName, error);
    } else if (it.key() == "friendlyName") {
      ok = GetString(val, key, &face->friendlyName, error);
    } else {
      return Fail(error, "unknown key " + key);
    }
    if (!ok) return false;
  }
  return true;
}

bool ParseStep(const std::string& text, Step* step) {
  static const std::pair<const char*, Step> kSteps[] = {
      {"deviceClass", Step::DeviceClass}, {"updateKind", Step::UpdateKind}, {"versionQuery", Step::VersionQuery},
      {"eeprom", Step::Eeprom},           {"detach", Step::Detach},         {"driverVersion", Step::DriverVersion},
      {"descriptor", Step::Descriptor},   {"powerUp", Step::PowerUp},       {"bootVersion", Step::BootVersion},
      {"start", Step::Start},             {"page", Step::Page},             {"auth", Step::Auth},
      {"finish", Step::Finish},
  };
  for (const auto& [name, value] : kSteps) {
    if (text == name) {
      *step = value;
      return true;
    }
  }
  return false;
}

bool ParseKind(const std::string& text, FaultKind* kind) {
  for (FaultKind k : {FaultKind::Unplug, FaultKind::Stall, FaultKind::Status, FaultKind::Error, FaultKind::Short,
                      FaultKind::Garbage, FaultKind::Reply, FaultKind::RefuseConnect, FaultKind::NoVersionQuery,
                      FaultKind::NeverBack, FaultKind::Delay}) {
    if (text == FaultKindName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

bool ParseFault(const json& v, size_t index, Fault* out, std::string* error) {
  const std::string where = "faults[" + std::to_string(index) + "]";
  if (!v.is_object()) return Fail(error, where + ": expected an object");
  auto kindIt = v.find("kind");
  if (kindIt == v.end() || !kindIt->is_string()) return Fail(error, where + ".kind: missing");
  Fault f;
  if (!ParseKind(kindIt->get<std::string>(), &f.kind)) return Fail(error, where + ".kind: unknown kind");
  f.source = v;
  bool hasAt = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = where + "." + it.key();
    const json& val = it.value();
    bool ok = true;
    if (it.key() == "kind") {
      continue;
    } else if (it.key() == "at") {
      std::string text;
      ok = GetString(val, key, &text, error);
      if (ok && !ParseStep(text, &f.at)) ok = Fail(error, key + ": unknown step");
      hasAt = true;
    } else if (it.key() == "n") {
      ok = GetInt(val, key, 0, 65535, &f.n, error);
    } else if (it.key() == "sw") {
      ok = GetU16(val, key, &f.sw, error);
    } else if (it.key() == "code") {
      int code = 0;
      ok = GetInt(val, key, 1, 100000, &code, error);
      f.code = code;
    } else if (it.key() == "ms") {
      ok = GetInt(val, key, 0, 3600000, &f.ms, error);
    } else if (it.key() == "back") {
      ok = GetBool(val, key, &f.back, error);
    } else if (it.key() == "answer") {
      ok = GetBool(val, key, &f.answer, error);
    } else if (it.key() == "len") {
      ok = GetInt(val, key, 0, 65535, &f.len, error);
    } else if (it.key() == "hex") {
      ok = GetHex(val, key, &f.reply, error);
    } else if (it.key() == "times") {
      ok = GetInt(val, key, 0, 1000000, &f.times, error);
    } else {
      return Fail(error, "unknown key " + key);
    }
    if (!ok) return false;
  }

  switch (f.kind) {
    case FaultKind::Unplug:
    case FaultKind::Stall:
    case FaultKind::Status:
    case FaultKind::Error:
    case FaultKind::Short:
    case FaultKind::Garbage:
    case FaultKind::Reply:
      if (!hasAt) return Fail(error, where + ": \"at\" is needed for this kind");
      break;
    case FaultKind::RefuseConnect:
      if (hasAt) return Fail(error, where + ": refuseConnect takes no \"at\"");
      break;
    case FaultKind::NoVersionQuery:
      if (hasAt) return Fail(error, where + ": noVersionQuery takes no \"at\"");
      f.at = Step::BootVersion;
      if (!v.contains("times")) f.times = 0;
      break;
    case FaultKind::NeverBack:
    case FaultKind::Delay:
      if (hasAt && f.at != Step::Detach && f.at != Step::Finish)
        return Fail(error, where + ".at: only detach or finish re-enumerate");
      if (f.kind == FaultKind::Delay && f.ms < 0) return Fail(error, where + ": delay needs \"ms\"");
      break;
  }
  if (f.kind == FaultKind::Reply && !v.contains("hex")) return Fail(error, where + ": reply needs \"hex\"");
  if (f.n >= 0 && f.at != Step::Page && f.at != Step::Eeprom)
    return Fail(error, where + ".n: only for page or eeprom");
  if (f.kind == FaultKind::Stall && f.ms < 0) f.ms = 3000;
  if (f.kind == FaultKind::Error && f.code == 0) f.code = IFD_COMMUNICATION_ERROR;
  *out = std::move(f);
  return true;
}

}  // namespace

bool ParseFaults(const json& faults, std::vector<Fault>* out, std::string* error) {
  try {
    if (!faults.is_array()) return Fail(error, "faults: expected an array");
    std::vector<Fault> parsed;
    for (size_t i = 0; i < faults.size(); ++i) {
      Fault f;
      if (!ParseFault(faults[i], i, &f, error)) return false;
      parsed.push_back(std::move(f));
    }
    *out = std::move(parsed);
    return true;
  } catch (const std::exception& e) {
    return Fail(error, std::string("faults: ") + e.what());
  }
}

bool ParseBootSerial(const std::string& text, BootSerial* out, std::string* error) {
  if (text == "reader") *out = BootSerial::Reader;
  else if (text == "other") *out = BootSerial::Other;
  else if (text == "none") *out = BootSerial::None;
  else return Fail(error, "bootSerial: expected reader, other or none");
  return true;
}

BootSerial DefaultBootSerial() {
  // Nobody knows what every boot loader reports: the least convenient answer
  // unless the rig is told otherwise.
  const char* env = std::getenv("RIG_BOOT_SERIAL");
  BootSerial serial = BootSerial::Other;
  std::string ignored;
  if (env && *env) ParseBootSerial(env, &serial, &ignored);
  return serial;
}

bool ParseDeviceConfig(const json& config, DeviceConfig* out, std::string* error) {
  try {
    if (!config.is_object()) return Fail(error, "device description: expected an object");
    DeviceConfig c;
    c.normal.vid = 0xF1A9;
    c.normal.pid = 0x3B10;
    c.normal.product = "Corvanex VELDA 310 R";
    c.dfu.pid = 0x3AD7;
    c.dfu.product = "Corvanex DLA7 DFU Adapter";
    c.key = DefaultKey();
    bool dfuVidSet = false, dfuSerialSet = false, ignored = false;
    BootSerial bootSerial = DefaultBootSerial();
    bool descriptorSet = false, hasId = false;

    for (auto it = config.begin(); it != config.end(); ++it) {
      const std::string& key = it.key();
      const json& val = it.value();
      bool ok = true;
      if (key == "id") {
        ok = GetString(val, key, &c.id, error);
        hasId = true;
      } else if (key == "vid" || key == "pid" || key == "bcdDevice" || key == "serial" || key == "product" ||
                 key == "interfaceName" || key == "friendlyName") {
        ok = ParseFace(json{{key, val}}, "", &c.normal, &ignored, &ignored, error);
      } else if (key == "dfu") {
        ok = ParseFace(val, "dfu.", &c.dfu, &dfuVidSet, &dfuSerialSet, error);
      } else if (key == "vendorName") {
        ok = GetString(val, key, &c.vendorName, error);
      } else if (key == "firmware") {
        ok = GetVersion(val, key, true, &c.firmwareMajor, &c.firmwareMinor, error);
      } else if (key == "bootloader") {
        ok = GetVersion(val, key, false, &c.bootMajor, &c.bootMinor, error);
      } else if (key == "driverVersion") {
        ok = GetVersion(val, key, false, &c.driverMajor, &c.driverMinor, error);
      } else if (key == "driver") {
        std::string text;
        ok = GetString(val, key, &text, error);
        if (ok) {
          if (text == "vendor") c.driver = Driver::Vendor;
          else if (text == "msccid") c.driver = Driver::MsCcid;
          else if (text == "linuxccid") c.driver = Driver::LinuxCcid;
          else ok = Fail(error, "driver: expected vendor, msccid or linuxccid");
        }
      } else if (key == "escapeEnabled") {
        ok = GetBool(val, key, &c.escapeEnabled, error);
      } else if (key == "updateKind") {
        ok = GetInt(val, key, 0, 2, &c.updateKind, error);
      } else if (key == "cardPresent") {
        ok = GetBool(val, key, &c.cardPresent, error);
      } else if (key == "cardAtr") {
        ok = GetHex(val, key, &c.cardAtr, error);
        if (ok && (c.cardAtr.size() < 2 || c.cardAtr.size() > 33)) ok = Fail(error, "cardAtr: 2 to 33 bytes");
      } else if (key == "eeprom") {
        if (!val.is_array()) {
          ok = Fail(error, "eeprom: expected an array of hex records");
        } else {
          for (size_t i = 0; ok && i < val.size(); ++i) {
            Bytes record;
            const std::string where = "eeprom[" + std::to_string(i) + "]";
            ok = GetHex(val[i], where, &record, error);
            if (ok && !ValidRecord(record))
              ok = Fail(error, where + ": a record needs an 11-byte header whose length (bytes 8-9) is its size");
            if (ok) c.eeprom.push_back(std::move(record));
          }
        }
      } else if (key == "key") {
        std::string text;
        ok = GetString(val, key, &text, error);
        if (ok && !ParseAesKey(text, &c.key)) ok = Fail(error, "key: expected 32 hex digits");
      } else if (key == "answersDescriptor") {
        ok = GetBool(val, key, &c.answersDescriptor, error);
        descriptorSet = true;
      } else if (key == "reenumDelayMs") {
        ok = GetInt(val, key, 0, 3600000, &c.reenumDelayMs, error);
      } else if (key == "bootSerial") {
        std::string text;
        ok = GetString(val, key, &text, error) && ParseBootSerial(text, &bootSerial, error);
      } else if (key == "startMode") {
        std::string text;
        ok = GetString(val, key, &text, error);
        if (ok) {
          if (text == "normal") c.startMode = Mode::Normal;
          else if (text == "dfu") c.startMode = Mode::Dfu;
          else ok = Fail(error, "startMode: expected normal or dfu");
        }
      } else if (key == "faults") {
        ok = ParseFaults(val, &c.faults, error);
      } else {
        return Fail(error, "unknown key " + key);
      }
      if (!ok) return false;
    }

    if (!hasId || c.id.empty()) return Fail(error, "id: missing");
    for (char ch : c.id) {
      bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                   ch == '_';
      if (!plain) return Fail(error, "id: letters, digits, - and _ only");
    }
    if (c.id.size() > 64) return Fail(error, "id: at most 64 characters");
    if (!dfuVidSet) c.dfu.vid = c.normal.vid;
    if (!dfuSerialSet) {
      switch (bootSerial) {
        case BootSerial::Reader: c.dfu.serial = c.normal.serial; break;
        case BootSerial::Other: c.dfu.serial = kOtherBootSerial; break;
        case BootSerial::None: c.dfu.serial.clear(); break;
      }
    }
    if (!descriptorSet) c.answersDescriptor = c.driver == Driver::Vendor;
    if (c.cardAtr.empty()) c.cardAtr = MakeAtr("RIGCARD");
    *out = std::move(c);
    return true;
  } catch (const std::exception& e) {
    return Fail(error, std::string("device description: ") + e.what());
  }
}

AesKey DefaultKey() {
  AesKey key{};
#ifdef RIG_MODEL_KEY_FILE
  // The first line that holds exactly 32 hex digits; comment lines start with '#'.
  std::ifstream file(RIG_MODEL_KEY_FILE);
  std::string line;
  while (file && std::getline(file, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (ParseAesKey(line, &key)) return key;
  }
#endif
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

std::string HexText(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

bool ParseHexBytes(const std::string& text, Bytes* out) {
  Bytes bytes;
  int pending = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t' || c == '\n' || c == '\r') {
      if (pending >= 0) return false;  // a byte is two digits
      continue;
    }
    int d = HexDigit(c);
    if (d < 0) return false;
    if (pending < 0) {
      pending = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(pending << 4 | d));
      pending = -1;
    }
  }
  if (pending >= 0) return false;
  *out = std::move(bytes);
  return true;
}

std::string Hex4(uint16_t value) {
  uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return HexText(bytes, 2);
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Normal: return "normal";
    case Mode::Dfu: return "dfu";
    case Mode::Gone: return "gone";
  }
  return "?";
}

const char* DriverName(Driver driver) {
  switch (driver) {
    case Driver::Vendor: return "vendor";
    case Driver::MsCcid: return "msccid";
    case Driver::LinuxCcid: return "linuxccid";
  }
  return "?";
}

const char* StepName(Step step) {
  switch (step) {
    case Step::Any: return "any";
    case Step::DeviceClass: return "deviceClass";
    case Step::UpdateKind: return "updateKind";
    case Step::VersionQuery: return "versionQuery";
    case Step::Eeprom: return "eeprom";
    case Step::Detach: return "detach";
    case Step::DriverVersion: return "driverVersion";
    case Step::Descriptor: return "descriptor";
    case Step::PowerUp: return "powerUp";
    case Step::BootVersion: return "bootVersion";
    case Step::Start: return "start";
    case Step::Page: return "page";
    case Step::Auth: return "auth";
    case Step::Finish: return "finish";
  }
  return "?";
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Unplug: return "unplug";
    case FaultKind::Stall: return "stall";
    case FaultKind::Status: return "status";
    case FaultKind::Error: return "error";
    case FaultKind::Short: return "short";
    case FaultKind::Garbage: return "garbage";
    case FaultKind::Reply: return "reply";
    case FaultKind::RefuseConnect: return "refuseConnect";
    case FaultKind::NoVersionQuery: return "noVersionQuery";
    case FaultKind::NeverBack: return "neverBack";
    case FaultKind::Delay: return "delay";
  }
  return "?";
}

std::string FirmwareVersionText(uint8_t major, uint8_t minor) {
  return std::to_string(major) + "." + HexText(&minor, 1);
}

std::string BootVersionText(uint8_t major, uint8_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

Bytes MakeAtr(const std::string& historical) {
  const size_t k = historical.size() > 15 ? 15 : historical.size();
  // TS, T0 (TD1 follows, K historical bytes), TD1 (T=1, nothing more), historical bytes, TCK.
  Bytes atr;
  atr.reserve(k + 4);
  atr.push_back(0x3B);
  atr.push_back(static_cast<uint8_t>(0x80 | k));
  atr.push_back(0x01);
  for (size_t i = 0; i < k; ++i) atr.push_back(static_cast<uint8_t>(historical[i]));
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

}  // namespace rig
