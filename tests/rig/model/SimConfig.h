// The simulated reader's description and its faults, read from the rig's JSON
// (keys and defaults in README.md next to this file). Parsing never throws: a
// bad description is a false result with a message naming the key.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BootCrypto.h"

namespace rig {

using Bytes = std::vector<uint8_t>;

// What the USB bus sees of the device right now.
enum class Mode { Normal, Dfu, Gone };

// The driver that serves the reader on the host.
enum class Driver {
  Vendor,     // the maker's driver: IFD version = firmware version, control 2049, escapes
  MsCcid,     // Microsoft's generic CCID driver: IFD version 0, escapes only when enabled
  LinuxCcid,  // the Linux CCID driver: IFD version = bcdDevice << 16, escapes, no 2049
};

// A command of the device, as faults name it.
enum class Step {
  Any,
  DeviceClass,    // escape 12 01
  UpdateKind,     // escape FF 70 vid 01 03
  VersionQuery,   // escape 1E
  Eeprom,         // escape A2 + record (n = record counted from 0 since the device arrived)
  Detach,         // escape 09 [KMX9_LDR_ENGAGE]
  DriverVersion,  // control 2049
  Descriptor,     // control 0x00221808
  PowerUp,        // card or boot loader power-up (a shared connection)
  BootVersion,    // APDU E0 FE
  Start,          // APDU E0 F0
  Page,           // APDU E0 F1 (n = page number)
  Auth,           // APDU E0 FC
  Finish,         // APDU E0 FF
};

enum class FaultKind {
  Unplug,          // the device drops off the bus instead of answering
  Stall,           // the device does not answer for `ms`
  Status,          // refused with status word `sw`
  Error,           // the driver reports IFD code `code`
  Short,           // the answer is cut to `len` data bytes
  Garbage,         // the answer's data bytes are garbled
  Reply,           // the answer is exactly `reply`
  RefuseConnect,   // connections are refused `times` times
  NoVersionQuery,  // the boot loader does not know E0 FE
  NeverBack,       // the next re-enumeration never happens
  Delay,           // the next re-enumeration takes `ms`
};

struct Fault {
  FaultKind kind = FaultKind::Status;
  Step at = Step::Any;
  int n = -1;              // page or EEPROM record; -1 = every one
  uint16_t sw = 0x6F00;    // Status
  long code = 0;           // Error (IFD code); set from the kind's default when parsed
  int ms = -1;             // Stall: how long; Unplug: delay before coming back; Delay: the delay
  bool back = true;        // Unplug: the device comes back after `ms`
  bool answer = false;     // Stall: answer normally after the wait instead of failing
  int len = -1;            // Short: data bytes kept; -1 = one less than the full answer
  Bytes reply;             // Reply
  int times = 1;           // how often it fires; 0 = every time
  int fired = 0;
  nlohmann::json source;   // as the test gave it, for the state

  bool Spent() const { return times > 0 && fired >= times; }
};

struct UsbFace {
  uint16_t vid = 0;
  uint16_t pid = 0;
  int bcdDevice = -1;          // -1: follows the running firmware / boot loader version
  std::string serial;
  std::string product;         // the name pcscd builds the reader name from
  std::string interfaceName;   // optional iInterface text
  std::string friendlyName;    // SCARD_ATTR_DEVICE_FRIENDLY_NAME_A; empty: not answered
};

// What the boot loader reports as its USB serial number when the description
// does not give `dfu.serial`: the reader's own, one of its own (the same for
// every boot loader), or none.
enum class BootSerial { Reader, Other, None };
inline constexpr char kOtherBootSerial[] = "DLA7BL000001";
bool ParseBootSerial(const std::string& text, BootSerial* out, std::string* error);
// `RIG_BOOT_SERIAL` (reader, other or none) when set, else Other.
BootSerial DefaultBootSerial();

struct DeviceConfig {
  std::string id;
  UsbFace normal;
  UsbFace dfu;
  std::string vendorName = "Corvanex";
  uint8_t firmwareMajor = 1, firmwareMinor = 0;
  uint8_t bootMajor = 1, bootMinor = 3;
  uint8_t driverMajor = 4, driverMinor = 2;
  Driver driver = Driver::Vendor;
  bool escapeEnabled = false;
  int updateKind = 2;  // 0: the device does not know the update-kind escape
  bool cardPresent = false;
  Bytes cardAtr;
  std::vector<Bytes> eeprom;  // whole records, header included
  AesKey key{};
  bool answersDescriptor = true;
  int reenumDelayMs = 300;
  Mode startMode = Mode::Normal;
  std::vector<Fault> faults;
};

bool ParseDeviceConfig(const nlohmann::json& config, DeviceConfig* out, std::string* error);
bool ParseFaults(const nlohmann::json& faults, std::vector<Fault>* out, std::string* error);

// The test key: the first line of 32 hex digits in the firmware test key file
// when it is there, else the fixed fallback key 00 01 02 ... 0F.
AesKey DefaultKey();

// Small text helpers shared with the reader.
std::string HexText(const uint8_t* data, size_t size);
inline std::string HexText(const Bytes& bytes) { return HexText(bytes.data(), bytes.size()); }
bool ParseHexBytes(const std::string& text, Bytes* out);  // blanks allowed between bytes
std::string Hex4(uint16_t value);
const char* ModeName(Mode mode);
const char* DriverName(Driver driver);
const char* StepName(Step step);
const char* FaultKindName(FaultKind kind);
// Firmware versions show the minor number as two hex digits (1.21),
// boot loader versions as a decimal number (1.3).
std::string FirmwareVersionText(uint8_t major, uint8_t minor);
std::string BootVersionText(uint8_t major, uint8_t minor);
// A valid ATR for T=1 with the given historical bytes (at most 15).
Bytes MakeAtr(const std::string& historical);

}  // namespace rig
