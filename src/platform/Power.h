// The computer's power while readers are flashed: the battery that decides
// whether a flash may start, and the hold that keeps the system awake and the
// session from ending while a reader is between its switch to DFU mode and its
// last configuration record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace rf {

// Where the computer's power comes from.
struct TPowerState {
  bool Known = false;        // the system answered at all
  bool HasBattery = false;   // a system battery (not a mouse's or a phone's)
  bool OnMains = false;      // a mains or USB power line is online
  bool Charging = false;     // the battery reports that it charges
  int32_t Percent = -1;      // the battery's remaining charge 0..100; -1 unknown
};

// Below this charge a flash does not start while the battery discharges.
constexpr int32_t kMinFlashBatteryPercent = 10;

// A flash must not start: a system battery below kMinFlashBatteryPercent that
// is neither charging nor backed by a power line. An unknown state, no battery
// or an unknown charge never stop a flash.
bool BatteryTooLowToFlash(const TPowerState& state);

// One line for the log and the report: "mains", "no battery", "unknown",
// "battery 9 % discharging", "battery 9 % charging", "battery 9 % on mains".
std::string PowerStateText(const TPowerState& state);

// Windows: the state GetSystemPowerStatus reports (ACLineStatus, BatteryFlag,
// BatteryLifePercent; 255 is unknown, flag 128 no system battery, flag 8
// charging). Pure, so that every platform's tests can check it.
TPowerState PowerStateFromSystemStatus(uint8_t acLineStatus, uint8_t batteryFlag, uint8_t lifePercent);

// POSIX: the state the power-supply class shows under root (normally
// "/sys/class/power_supply"): each supply's "type" (Mains, USB, Battery),
// "online", "scope" (Device: a peripheral's battery, left out), "capacity"
// and "status" (Charging, Discharging, Full, Not charging). Several system
// batteries count with their mean charge. A missing folder: no battery.
TPowerState PowerStateFromSysfs(const std::string& root);

// What a hold took.
struct THoldResult {
  bool Awake = false;          // Windows: the system is kept awake (SetThreadExecutionState)
  bool SessionBlocked = false; // Windows: the program's window gives a block reason
  bool Inhibitor = false;      // Linux: the login manager's inhibitor lock is held
  std::string Detail;          // why something was not taken (for the log)
};

// The machine's power as the program sees it. Holds nest: the first Hold
// takes, the matching last Release gives back.
class IPower {
public:
  virtual ~IPower() = default;
  virtual TPowerState State() = 0;
  // Keeps the system awake and the session from ending, with reason (UTF-8)
  // for the user. The answer of the first of nested calls is repeated.
  virtual THoldResult Hold(const std::string& reason) = 0;
  virtual void Release() = 0;
};

// The platform's power: Windows GetSystemPowerStatus, SetThreadExecutionState
// (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) and ShutdownBlockReasonCreate on the
// session windows; Linux the power-supply class in sysfs and the login
// manager's "shutdown:sleep:handle-lid-switch" block inhibitor through the
// system bus (sd-bus of libsystemd.so.0, loaded at run time: a machine
// without it or without a bus takes no inhibitor and goes on).
std::shared_ptr<IPower> SystemPower();

// Windows: the program's top-level window (hidden in silent mode) that
// answers the end of the session and carries the block reason while a hold
// lasts; nullptr: none. Must be called on the window's thread. Elsewhere:
// nothing.
void SetSessionWindow(void* window);

}  // namespace rf
