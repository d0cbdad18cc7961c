// The run's report for fleet tools ("/report FILE"): a JSON document with the
// program, the firmware in use, the run's times and exit code, and one object
// per device the run listed: its identity, what was done to it and why, and
// the outcome. It is written in one step (a new file takes the name) when the
// run ends, whichever way it ends; the last run's report is removed when the
// run starts. docs/report.schema.json describes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/TextBytes.h"

namespace rf {

// What the run did to a device.
enum class TReportAction {
  None,      // listed, nothing decided (a window the user closed)
  Updated,   // the update succeeded
  Failed,    // the update was tried and failed
  UpToDate,  // at the firmware's version or newer: nothing to do
  Skipped,   // left alone on purpose; Reason says why
  WouldUpdate,  // a check: the update the silent batch would try
};

// The report's generation: grows when a member changes its meaning or form.
// 1: the reports without the member ("version" "V1.0.8", local times).
inline constexpr int kReportSchemaVersion = 2;

// The action's name in the report ("updated", "would-update", ...).
const char* ReportActionText(TReportAction action);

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
  std::string BootLoader;      // the boot loader's version: a device in DFU mode, or learnt by the update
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
  std::string ProgramVersion;  // "1.0.8"
  std::string Mode;  // "silent", "check", "nowait" or "window"
  TReportFirmware Firmware;
  TReportPower Power;

  // The device listed under this name: the existing record or a new one.
  TReportDevice& Device(const std::string& name);
  const std::vector<TReportDevice>& Devices() const { return devices_; }

  std::string ToJson() const;
  // Writes the document to the file the user named (WriteChosenFile: a file
  // in one step, a device or a pipe in place); false, with the reason, when
  // it could not.
  bool Write(const std::string& path, std::string& error) const;

private:
  std::vector<TReportDevice> devices_;
};

// A JSON string literal of UTF-8 text (quotes, backslashes and control
// characters escaped; each byte that is not part of well-formed UTF-8 written
// as \uFFFD, so that the document stays valid whatever a device reports).
std::string JsonString(const std::string& text);
// "yyyy-mm-ddThh:mm:ss.zzz+hh:mm": the local time with its offset from UTC
// (ISO 8601), so that reports of machines in other zones can be ordered.
std::string ReportTime(const LocalTime& time);
// "yyyy-mm-ddThh:mm:ssZ": the same moment in UTC.
std::string UtcTime(const LocalTime& time);

}  // namespace rf
