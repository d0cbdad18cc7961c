// The run's report for fleet tools ("/report FILE"): a JSON document with the
// program, the firmware in use, the run's times and exit code, and one object
// per device the run listed: its identity, what was done to it and why, and
// the outcome. It is written in one step (a new file takes the name) when the
// run ends, whichever way it ends; docs/report.schema.json describes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace rf {

// What the run did to a device.
enum class TReportAction {
  None,      // listed, nothing decided (a window the user closed)
  Updated,   // the update succeeded
  Failed,    // the update was tried and failed
  UpToDate,  // at the firmware's version or newer: nothing to do
  Skipped,   // left alone on purpose; Reason says why
};

// Why a device was skipped.
inline constexpr char kSkipNotFitting[] = "not-fitting";             // the firmware names other products
inline constexpr char kSkipGenericDriver[] = "generic-driver";        // "warnccid": the generic CCID driver
inline constexpr char kSkipIgnoredByOption[] = "ignored-by-option";  // "ignoreccid", "ignoredfu"
inline constexpr char kSkipHpRule[] = "hp-rule";                     // an HP keyboard reader on the generic driver
inline constexpr char kSkipDfuWithoutIgnoreVersion[] = "dfu-without-ignoreversion";
inline constexpr char kSkipAfterFailure[] = "after-failure";         // the batch stopped before it
inline constexpr char kSkipNotUpdatable[] = "not-updatable";         // a reader the firmware update does not know
inline constexpr char kSkipBatteryLow[] = "battery-low";             // on a discharging battery below the limit

struct TReportDevice {
  std::string Name;  // PC/SC name
  std::string SerialNumber;
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string Driver;          // "4.2", "MS CCID" or "" when unknown
  std::string FirmwareBefore;  // "1.00"; "" when unknown
  std::string FirmwareAfter;   // after a successful update
  std::string BootLoader;      // a device in DFU mode: its boot loader's version
  bool Dfu = false;
  bool InterruptedUpdate = false;  // its serial number was in the journal of interrupted updates
  TReportAction Action = TReportAction::None;
  std::string Reason;  // Skipped only
  int32_t ResultCode = 0;  // the update's result code (0 success)
  double Seconds = 0;      // how long the update took
};

struct TReportFirmware {
  std::string File;
  std::string Source;  // "command-line", "program-folder", "attached", "internal", "" when none was found
  std::string Version;
  uint16_t VendorId = 0;
  std::vector<uint16_t> ProductIds;
  bool Usable = false;
};

// The computer's power during the run: the battery before the last flash
// and what was held while readers were flashed.
struct TReportPower {
  std::string Battery;      // PowerStateText before the last flash; "" when nothing was flashed
  std::string Hold;         // "taken", "not-taken"; "" when no flash began
  std::string HoldDetail;   // what was not taken and why
  std::vector<LocalTime> SessionEndRefused;  // each refused end of the session
};

class TRunReport {
public:
  LocalTime Start;
  LocalTime End;
  int ExitCode = 0;
  std::string ProgramVersion;
  std::string Mode;  // "silent", "nowait" or "window"
  TReportFirmware Firmware;
  TReportPower Power;

  // The device listed under this name: the existing record or a new one.
  TReportDevice& Device(const std::string& name);
  const std::vector<TReportDevice>& Devices() const { return devices_; }

  std::string ToJson() const;
  // Writes the document to path in one step; false when it could not.
  bool Write(const std::string& path) const;

private:
  std::vector<TReportDevice> devices_;
};

// A JSON string literal of UTF-8 text (quotes, backslashes and control
// characters escaped; other bytes as they are).
std::string JsonString(const std::string& text);
// "yyyy-mm-ddThh:mm:ss.zzz", the local time as the log writes it.
std::string ReportTime(const LocalTime& time);

}  // namespace rf
