// The main window's logic, the device list: which readers are listed (the
// compatibility box, DFU devices, the interrupted updates of the journal),
// the driver hooks the reader list calls, and each device's record in the
// run report.
#include "app/FW_Main.h"

#include <algorithm>

#include "base/FW_Format.h"
#include "base/FW_Log.h"
#include "app/FW_MainParts.h"

namespace rf {
namespace {

// The string list's default order: names compared without regard to ASCII case.
bool NameLess(const TEntry& a, const TEntry& b) { return AsciiLowerCase(a.Name) < AsciiLowerCase(b.Name); }

bool ContainsText(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// --- device list ----------------------------------------------------------------------------

void TFWTestForm::RefreshReaders(bool force) {
  if (Busy || Refreshing || !PCSC) return;
  Refreshing = true;
  TFinally done([this] { Refreshing = false; });
  const bool changed = PCSC->Refresh(true);
  if (force || changed) {
    RebuildEntries();
    listItems_.clear();
    for (const TEntry& entry : *Entries) listItems_.push_back(entry.Name);
    view_.SetListItems(listItems_);
  }
  view_.ShowListPage(!listItems_.empty());
}

void TFWTestForm::RebuildEntries() {
  DfuDevicePresent = false;
  Entries->clear();
  std::vector<std::string> serialsSeen;
  for (const TReaderItem& item : PCSC->Readers()) {
    TPCSCReader* reader = item.Reader.get();
    if (reader->UsesMsCcid && Params->IgnoreCCID) {
      ReportSkipped(*reader, kSkipIgnoredByOption);
      continue;
    }
    if (!reader->IsUpdatable()) {
      ReportSkipped(*reader, kSkipNotUpdatable);
      continue;
    }
    const bool answeringDfu = reader->UpdateKind == 3 && reader->DfuState == 2;
    LogPendingMismatch(*reader);
    bool fits = true;
    if (compatibleChecked_ && !(Firmware && Firmware->HasProductId(reader->ProductId))) fits = false;
    // A device in DFU mode reports no product id. The silent batch with
    // "ignoreversion" updates it all the same; its boot loader refuses a
    // firmware that is not meant for it.
    if (answeringDfu && Params->Silent && Params->IgnoreVersion) fits = true;
    // A device left in DFU mode by an update of ours that did not end.
    if (answeringDfu && IsPending(*reader)) fits = true;
    if (answeringDfu) {
      if (Params->IgnoreDFU) {
        ReportSkipped(*reader, kSkipIgnoredByOption);
        continue;
      }
      DfuDevicePresent = true;
      if (fits) {
        Entries->push_back({item.Name, reader});
        ReportDevice(*reader);
      } else {
        ReportSkipped(*reader, Params->Silent ? kSkipDfuWithoutIgnoreVersion : kSkipNotFitting);
      }
      continue;
    }
    if (!fits) {
      ReportSkipped(*reader, kSkipNotFitting);
      continue;
    }
    if (!reader->SerialNumber.empty()) {
      // Another interface of a device already listed.
      const std::string serial = AsciiLowerCase(reader->SerialNumber);
      if (ContainsText(serialsSeen, serial)) continue;
      serialsSeen.push_back(serial);
      Entries->push_back({item.Name, reader});
      ReportDevice(*reader);
    } else if (reader->UpdateKind == 2 && AsciiLowerCase(reader->Name).find("contactless") == std::string::npos) {
      Entries->push_back({item.Name, reader});
      ReportDevice(*reader);
    }
  }
  std::stable_sort(Entries->begin(), Entries->end(), NameLess);
}

void TFWTestForm::ReaderListTimerTimer() {
  RefreshReaders(false);
  NoWaitStep();
}

void TFWTestForm::CompatibleCheckBoxChange() { RefreshReaders(true); }

void TFWTestForm::CheckBoxLabelClick() {
  SetCompatibleCheckBox(!compatibleChecked_);
  RefreshReaders(true);
}

void TFWTestForm::SetCompatibleCheckBox(bool checked) {
  if (checked == compatibleChecked_) return;
  compatibleChecked_ = checked;
  view_.ShowCompatibleChecked(checked);
  CompatibleCheckBoxChange();
}

void TFWTestForm::ShowAllDevices() {
  // The box may have been cleared during the run, when its change handler
  // could not refresh the list: refresh it now.
  if (compatibleChecked_)
    SetCompatibleCheckBox(false);
  else
    RefreshReaders(true);
}

bool TFWTestForm::EnableEscapeForFirmware() {
  if (!FirmwareUsable || !Firmware || !env_.Driver.NewEscapeEnabler) return false;
  const std::unique_ptr<IEscapeEnabler> enabler = env_.Driver.NewEscapeEnabler(Firmware->VendorId);
  if (!enabler) return false;
  for (uint16_t productId : Firmware->ProductIds)
    if (!enabler->Enable(productId, InterfaceMode)) return false;
  return true;
}

bool TFWTestForm::CheckClassDriver(uint16_t productId) {
  if (productId == 0 || !env_.Driver.NewDeviceChecker) return false;
  const std::unique_ptr<IDeviceInspector> checker = env_.Driver.NewDeviceChecker();
  return checker && checker->UsesClassDriver(productId);
}

bool TFWTestForm::ReadDeviceRevision(uint16_t productId, const std::string& serialNumber, uint32_t& major,
                                     uint32_t& minor) {
  major = 0;
  minor = 0;
  if (productId == 0 || !env_.Driver.NewDeviceChecker) return false;
  const std::unique_ptr<IDeviceInspector> checker = env_.Driver.NewDeviceChecker();
  if (!checker) return false;
  int32_t revisionMajor = 0;
  int32_t revisionMinor = 0;
  const bool read = checker->ReadRevision(productId, serialNumber, revisionMajor, revisionMinor);
  major = static_cast<uint32_t>(revisionMajor);
  minor = static_cast<uint32_t>(revisionMinor);
  return read;
}

bool TFWTestForm::IsPending(const TPCSCReader& reader) const {
  if (!Firmware || !FirmwareUsable) return false;
  const std::optional<TPendingEntry> entry = journal_.Find(reader.SerialNumber);
  return entry && entry->Completes(Firmware->ProductIds,
                                   FirmwareVersionText(Firmware->VersionMajor, Firmware->VersionMinor));
}

void TFWTestForm::LogPendingMismatch(const TPCSCReader& reader) {
  if (!Firmware || !FirmwareUsable || journal_.Empty() || IsPending(reader)) return;
  std::string note;
  if (const std::optional<TPendingEntry> entry = journal_.Find(reader.SerialNumber))
    note = "Interrupted update of another firmware (" + entry->Value + "), device = " + reader.Name;
  else if (reader.IsDfu)
    note = "No interrupted update could be matched to the DFU device " + reader.Name;
  if (note.empty() || ContainsText(pendingNotes_, note)) return;
  pendingNotes_.push_back(note);
  Log(note);
}

// --- the report -------------------------------------------------------------------------------------

TReportDevice& TFWTestForm::ReportDevice(const TPCSCReader& reader) {
  TReportDevice& record = report_.Device(reader.Name);
  // Its identity as first seen: an update's outcome never turns into the
  // version "before".
  if (record.Action != TReportAction::Updated && record.Action != TReportAction::Failed) {
    record.SerialNumber = reader.SerialNumber;
    record.VendorId = reader.VendorId;
    record.ProductId = reader.ProductId;
    record.Dfu = reader.IsDfu;
    record.InterruptedUpdate = IsPending(reader);
    if (reader.IsDfu) {
      record.BootLoader = DecimalVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
      record.FirmwareBefore.clear();
    } else if (reader.FirmwareMajor != 0 || reader.FirmwareMinor != 0) {
      record.FirmwareBefore = FirmwareVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
    }
    if (reader.UsesMsCcid)
      record.Driver = "MS CCID";
    else if (reader.DriverMajor != 0 || reader.DriverMinor != 0)
      record.Driver = DecimalVersionText(reader.DriverMajor, reader.DriverMinor);
  }
  return record;
}

void TFWTestForm::ReportSkipped(const TPCSCReader& reader, const char* reason) {
  TReportDevice& record = ReportDevice(reader);
  if (record.Action == TReportAction::Updated || record.Action == TReportAction::Failed) return;
  record.Action = TReportAction::Skipped;
  record.Reason = reason;
}

}  // namespace rf
