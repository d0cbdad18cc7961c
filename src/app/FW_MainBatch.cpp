// The main window's logic, the silent batch: every listed reader in turn,
// readers in normal mode before devices in DFU mode, until the first failure;
// a check decides the same way and updates nothing.
#include "app/FW_Main.h"

#include <algorithm>
#include <vector>

#include "base/FW_Format.h"
#include "base/FW_Log.h"
#include "app/FW_MainParts.h"

namespace rf {

TPCSCReader* TFWTestForm::StillListed(const TEntry& entry) const {
  // Looked up by name first: the entry's object may have been freed by an
  // earlier update, and a new reader may since live at the same address.
  TPCSCReader* reader = PCSC->FindReader(entry.Name);
  return reader == entry.Reader ? reader : nullptr;
}

int TFWTestForm::RunSilentUpdate() {
  Refreshing = true;
  TFinally done([this] { Refreshing = false; });
  PCSC->Refresh(true);
  RebuildEntries();
  if (Entries->empty()) return kExitNoDevice;

  // Readers in normal mode first, then devices in DFU mode, ours (journalled)
  // before the others: a device in DFU mode that is not ours may refuse the
  // firmware, and that failure ends the batch.
  std::vector<TEntry> entries = *Entries;
  const auto rank = [this](const TEntry& entry) {
    if (!entry.Reader->IsDfu) return 0;
    return IsPending(*entry.Reader) ? 1 : 2;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&rank](const TEntry& a, const TEntry& b) { return rank(a) < rank(b); });

  bool allOk = true;
  bool wouldUpdate = false;  // a check found a reader to update
  bool warned = false;
  bool hpSeen = false;
  for (const TEntry& entry : entries) {
    // A reader that left the list during an earlier update is gone.
    TPCSCReader* reader = StillListed(entry);
    if (!reader) continue;
    const bool older = !reader->IsDfu && IsOlder(reader->FirmwareMajor, reader->FirmwareMinor,
                                                 Firmware->VersionMajor, Firmware->VersionMinor);
    if (!older && !Params->IgnoreVersion && !IsPending(*reader)) {
      ReportDevice(*reader).Action = TReportAction::UpToDate;
      continue;
    }
    const bool hp = reader->VendorId == kHpVendorId;
    if (hp) hpSeen = true;
    const bool warn = hp || Params->WarnCCID;
    if (reader->UsesMsCcid) {
      if (warn) {
        Log("Skipping and Warning for MS CCID reader VIDPID " + IntToHex(reader->VendorId, 4) +
            IntToHex(reader->ProductId, 4));
        warned = true;
      }
      if (Params->IgnoreCCID || warn) {
        ReportSkipped(*reader, Params->IgnoreCCID ? kSkipIgnoredByOption : hp ? kSkipHpRule : kSkipGenericDriver);
        continue;
      }
    }
    if (!allOk) {
      ReportSkipped(*reader, kSkipAfterFailure);
      continue;
    }
    if (Params->Check) {
      ReportDevice(*reader).Action = TReportAction::WouldUpdate;
      wouldUpdate = true;
      continue;
    }
    const std::string name = reader->DisplayName.empty() ? reader->Name : reader->DisplayName;
    view_.BatchUpdateStarted(name, reader->IsDfu,
                             reader->IsDfu ? DecimalVersionText(reader->FirmwareMajor, reader->FirmwareMinor)
                                           : FirmwareVersionText(reader->FirmwareMajor, reader->FirmwareMinor),
                             FirmwareVersionText(Firmware->VersionMajor, Firmware->VersionMinor));
    allOk = UpdateReader(reader, 0);
    view_.BatchUpdateEnded(allOk);
  }

  // A check leaves no message on screen: it runs unattended, over and over.
  if (Params->Check) return wouldUpdate ? kExitUpdateAvailable : kExitOK;
  const int code = allOk ? kExitOK : kExitUpdateFailed;
  if (warned) {
    const std::string text = DriverWarningText(hpSeen);
    Log(text);
    // Nobody may be there to close it: the run ends on its own all the same.
    view_.ShowUnattendedError(text, kUnattendedMessageMs);
  }
  return code;
}

}  // namespace rf
