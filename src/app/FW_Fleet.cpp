#include "app/FW_Fleet.h"

#include <cctype>
#include <string>
#include <vector>

#include "app/FW_Params.h"
#include "base/FW_Format.h"

namespace rf {
namespace {

constexpr size_t kMaxKeyLength = 200;

TInventoryValue Text(const char* name, const std::string& text) { return {name, text, false, 0}; }
TInventoryValue Number(const char* name, uint32_t number) { return {name, std::string(), true, number}; }

// A PC/SC name without the slot numbers pcsc-lite and Windows append (" 00 00").
std::string WithoutSlotNumbers(std::string name) {
  const auto isNumberPair = [](const std::string& text) {
    return text.size() >= 6 && text[text.size() - 6] == ' ' && text[text.size() - 3] == ' ' &&
           std::isdigit(static_cast<unsigned char>(text[text.size() - 5])) &&
           std::isdigit(static_cast<unsigned char>(text[text.size() - 4])) &&
           std::isdigit(static_cast<unsigned char>(text[text.size() - 2])) &&
           std::isdigit(static_cast<unsigned char>(text.back()));
  };
  if (isNumberPair(name)) name.resize(name.size() - 6);
  return name;
}

std::string FirmwareOf(const TReportDevice& device) {
  return device.Action == TReportAction::Updated ? device.FirmwareAfter : device.FirmwareBefore;
}

// The result of the last action: the update's result code, or why the reader was skipped.
std::string ResultOf(const TReportDevice& device) {
  if (device.Action == TReportAction::Updated || device.Action == TReportAction::Failed)
    return std::to_string(device.ResultCode);
  if (device.Action == TReportAction::Skipped) return device.Reason;
  return std::string();
}

void ReportEvents(const TRunReport& report, IEventLog& events) {
  int updated = 0, failed = 0, upToDate = 0, skipped = 0, wouldUpdate = 0;
  for (const TReportDevice& device : report.Devices()) {
    if (!IsOurDevice(device)) continue;
    const std::string& name = device.Name;
    const std::string& serial = device.SerialNumber;
    switch (device.Action) {
      case TReportAction::Updated:
        ++updated;
        events.Report(TEventLevel::Information, kEventReaderUpdated, {name, serial, device.FirmwareBefore,
                                                                      device.FirmwareAfter});
        break;
      case TReportAction::UpToDate:
        ++upToDate;
        events.Report(TEventLevel::Information, kEventReaderUpToDate, {name, serial, device.FirmwareBefore});
        break;
      case TReportAction::WouldUpdate:
        ++wouldUpdate;
        events.Report(TEventLevel::Information, kEventReaderWouldUpdate,
                      {name, serial, device.FirmwareBefore, report.Firmware.Version});
        break;
      case TReportAction::Skipped:
        ++skipped;
        events.Report(TEventLevel::Warning, kEventReaderSkipped, {name, serial, device.Reason});
        break;
      case TReportAction::Failed:
        ++failed;
        events.Report(TEventLevel::Error, kEventReaderFailed, {name, serial, std::to_string(device.ResultCode)});
        break;
      case TReportAction::None: break;
    }
  }
  TEventLevel level = TEventLevel::Information;
  uint32_t id = kEventRunEnded;
  if (report.ExitCode == kExitNoDevice) {
    level = TEventLevel::Warning;
    id = kEventRunEndedWarning;
  } else if (report.ExitCode == kExitFirmwareUnusable || report.ExitCode == kExitUpdateFailed) {
    level = TEventLevel::Error;
    id = kEventRunEndedError;
  }
  // No-wait mode ends with 1 whatever the outcome: the readers' events tell.
  if (report.Mode == "nowait" || report.Mode == "window") {
    level = failed ? TEventLevel::Error : TEventLevel::Information;
    id = failed ? kEventRunEndedError : kEventRunEnded;
  }
  events.Report(level, id,
                {report.Mode, std::to_string(report.ExitCode), std::to_string(updated), std::to_string(failed),
                 std::to_string(upToDate), std::to_string(skipped), std::to_string(wouldUpdate)});
}

}  // namespace

TFleetRecord TFleetRecord::System() { return {SystemInventoryStore(), SystemEventLog()}; }

bool IsOurDevice(const TReportDevice& device) {
  return !(device.Action == TReportAction::Skipped && device.Reason == kSkipNotUpdatable);
}

std::string InventoryKey(const TReportDevice& device) {
  std::string key = device.SerialNumber;
  if (key.empty())
    key = IntToHex(device.VendorId, 4) + "-" + IntToHex(device.ProductId, 4) + "-" + WithoutSlotNumbers(device.Name);
  for (char& c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || b < 0x20 || b == 0x7F) c = '_';
  }
  if (key.size() > kMaxKeyLength) {
    // Cut before a UTF-8 sequence that would not fit whole.
    size_t cut = kMaxKeyLength;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    key.resize(cut);
  }
  return key;
}

TInventory InventoryOf(const TRunReport& report) {
  TInventory inventory;
  const std::string seen = UtcTime(report.End);
  inventory.Program = {Text("LastRun", UtcTime(report.Start)),
                       Number("LastExitCode", static_cast<uint32_t>(report.ExitCode)),
                       Text("ProgramVersion", report.ProgramVersion),
                       Text("FirmwareVersion", report.Firmware.Version)};
  for (const TReportDevice& device : report.Devices()) {
    if (!IsOurDevice(device)) continue;
    inventory.Readers.push_back(
        {InventoryKey(device),
         {Text("Name", device.Name), Text("ProductId", IntToHex(device.ProductId, 4)), Text("Firmware", FirmwareOf(device)),
          Text("Driver", device.Driver), Text("LastAction", ReportActionText(device.Action)),
          Text("LastResult", ResultOf(device)), Text("LastSeen", seen)}});
  }
  return inventory;
}

void RecordRun(const TRunReport& report, const TFleetRecord& record) {
  if (record.Inventory) record.Inventory->Write(InventoryOf(report));
  if (record.Events) ReportEvents(report, *record.Events);
}

}  // namespace rf
