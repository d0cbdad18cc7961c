// What a run leaves for the management tools of a fleet, besides the log and
// the report: the machine's inventory (platform/InventoryStore.h) and the
// events in the system's log (platform/EventLog.h), both made from the run's
// report when the run ends.
//
// Readers of ours are the report's devices except those skipped as
// "not-updatable" (a reader the firmware update does not know). A reader's
// inventory key is its serial number; a reader without one is keyed by its
// ids and name: "VVVV-PPPP-" and the PC/SC name without its slot numbers
// (" 00 00"), e.g. "F1A9-3A10-Vantor 3221". Backslashes and control
// characters become '_', the key is cut at 200 bytes.
//
// Events (source "Reflasher", Application log), one per reader of ours that
// the run decided on, and one for the run:
//   100 information  a reader was updated         %1 name, %2 serial, %3 firmware before, %4 after
//   101 information  a reader is up to date       %1 name, %2 serial, %3 firmware
//   102 information  a check: an update is available  %1 name, %2 serial, %3 firmware, %4 the program's
//   200 warning      a reader was skipped         %1 name, %2 serial, %3 reason (the report's)
//   300 error        an update failed             %1 name, %2 serial, %3 result code
//  1000 information  the run ended: 0 or 5        %1 mode, %2 exit code, %3 updated, %4 failed,
//  1001 warning      the run ended: 2 (no reader)     %5 up to date, %6 skipped, %7 would update
//  1002 error        the run ended: 1 or 3
#pragma once
#include <cstdint>
#include <memory>

#include "app/FW_Report.h"
#include "platform/EventLog.h"
#include "platform/InventoryStore.h"

namespace rf {

constexpr uint32_t kEventReaderUpdated = 100;
constexpr uint32_t kEventReaderUpToDate = 101;
constexpr uint32_t kEventReaderWouldUpdate = 102;
constexpr uint32_t kEventReaderSkipped = 200;
constexpr uint32_t kEventReaderFailed = 300;
constexpr uint32_t kEventRunEnded = 1000;
constexpr uint32_t kEventRunEndedWarning = 1001;
constexpr uint32_t kEventRunEndedError = 1002;

// Where a run is recorded; unset parts record nothing.
struct TFleetRecord {
  std::shared_ptr<IInventoryStore> Inventory;
  std::shared_ptr<IEventLog> Events;

  // The machine's own.
  static TFleetRecord System();
};

// Whether the report's device is one of ours (it gets an inventory entry and events).
bool IsOurDevice(const TReportDevice& device);
// The inventory key of the device.
std::string InventoryKey(const TReportDevice& device);
// The inventory of the ended run.
TInventory InventoryOf(const TRunReport& report);
// Writes the ended run's inventory and events; failures change nothing else.
void RecordRun(const TRunReport& report, const TFleetRecord& record);

}  // namespace rf
