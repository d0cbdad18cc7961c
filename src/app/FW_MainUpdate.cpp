// The main window's logic, the update flow: one reader's update from a click
// in the list or the no-wait step, with its log block, the journal, the retry
// under the name, the outcome's message and the report's record.
#include "app/FW_Main.h"

#include "base/FW_Format.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "app/FW_MainParts.h"
#include "app/FW_SysInfo.h"
#include "download/FW_Download.h"
#include "platform/Clock.h"

namespace rf {
namespace {

constexpr char kLogBlockSeparator[] = "#########################################################";

}  // namespace

void TFWTestForm::NoWaitStep() {
  if (!NoWait() || requestedExit_) return;
  // A tick that arrives while a refresh or an update processes pending
  // messages does not count: the automatic update runs once it has ended.
  if (Busy || Refreshing) return;
  ++NoWaitTicks;
  if (NoWaitTicks == 1 && Entries && !Entries->empty()) {
    UpdateEntry(0);
    NoWaitTicks += 3;
  } else if (NoWaitTicks > 3) {
    requestedExit_ = kExitNoWait;
    view_.SetListTimer(false);
    view_.EndProgram(Exit(kExitNoWait));
  }
}

// --- update flow --------------------------------------------------------------------------------

std::string TFWTestForm::DriverWarningText(bool hpVariant) {
  if (hpVariant)
    return "<b>" + LangText(msgMsCcidMayFailHp) + "</b><br><b>" + LangText(msgUseHpDriver) + "</b>";
  return "<b>" + LangText(msgMsCcidMayFail) + "</b><br><b>" + LangText(msgUseMakerDriver) + "</b>";
}

void TFWTestForm::UpdateEntry(int32_t row) {
  view_.FocusCompatibleCheckBox();
  // A click that reaches the list while a run or a refresh pumps messages.
  if (Busy || Refreshing) return;
  if (!PCSC || row < 0 || static_cast<size_t>(row) >= listItems_.size()) return;
  TPCSCReader* reader = PCSC->FindReader(listItems_[static_cast<size_t>(row)]);
  if (!reader) return;
  if (CheckCardPresent(reader)) return;
  const bool hp = reader->VendorId == kHpVendorId;
  const bool warn = hp || Params->WarnCCID;
  if (reader->UsesMsCcid && warn) {
    ReportSkipped(*reader, hp ? kSkipHpRule : kSkipGenericDriver);
    const std::string text = DriverWarningText(hp);
    Log(text);
    view_.ShowError(text, TMessageLinkHandler());
    return;
  }
  UpdateReader(reader, row);
}

bool TFWTestForm::CheckCardPresent(TPCSCReader* reader) {
  if (!reader || reader->IsDfu || !reader->IsCardPresent()) return false;
  view_.ShowError(LangText(msgCardPresent) + "<br>" + LangText(msgRemoveCard), TMessageLinkHandler());
  return true;
}

bool TFWTestForm::UpdateReader(TPCSCReader* reader, int32_t row) {
  if (!reader || !BatteryAllowsFlash(*reader)) return false;
  // The reader object does not outlive the run: everything after it works
  // with the name.
  const std::string name = reader->Name;
  ReportDevice(*reader);
  const uint32_t startTick = TickMs();
  // The outcome in the report, however the update ends.
  int32_t code = kDlSuccess;
  bool ok = false;
  TFinally reportOutcome([&] {
    TReportDevice& record = report_.Device(name);
    record.Action = ok ? TReportAction::Updated : TReportAction::Failed;
    record.Reason.clear();
    record.ResultCode = ok ? kDlSuccess : (code == kDlSuccess ? kDlMissingArgument : code);
    record.Seconds = static_cast<uint32_t>(TickMs() - startTick) / 1000.0;
  });
  const bool silent = Silent();
  const bool quiet = silent || NoWait();  // no outcome message

  Log("");
  Log(kLogBlockSeparator);
  Log("Starting FW download, device = " + name);
  if (reader->IsDfu) {
    Log("  Device type = DFU");
    Log("  Device bootloader = V" + DecimalVersionText(reader->FirmwareMajor, reader->FirmwareMinor));
  } else {
    Log("  Device type = " + ProductNameFor(reader->VendorId, reader->ProductId));
    Log("  Device driver = V" + DecimalVersionText(reader->DriverMajor, reader->DriverMinor));
    Log("  Device firmware = V" + FirmwareVersionText(reader->FirmwareMajor, reader->FirmwareMinor));
    Log("  Device PID = " + IntToHex(reader->ProductId, 4));
    Log("  Device VID = " + IntToHex(reader->VendorId, 4));
    Log("  Device serial = " + reader->SerialNumber);
  }
  if (IsPending(*reader)) Log("Completing an interrupted update");

  if (reader->IsDfu && reader->DfuState != 2) {
    code = kDlBootloaderNotSupported;
    ShowBootloaderNotSupported();
    return false;
  }
  if (!Firmware || Firmware->Kind != kFwKindUpdate) {
    code = kDlNotUpdateContainer;
    return false;
  }

  // Journalled before the reader leaves normal mode; only a complete update
  // takes the entry out again. A device already in DFU mode reports its boot
  // loader's serial number, which may be any: it is matched against the
  // journal but never journalled under it.
  const std::string serial = reader->SerialNumber;
  const bool journalled =
      !reader->IsDfu &&
      journal_.Begin(serial, reader->ProductId, FirmwareVersionText(Firmware->VersionMajor, Firmware->VersionMinor));

  auto download = std::make_unique<TDownload>(PCSC.get(), reader, Firmware.get());
  view_.SetListTimer(false);
  Busy = true;
  if (!silent) view_.SetListEnabled(false);
  // On every way out: free the download, then unlock the window.
  TFinally unlock([this, silent, &download] {
    download.reset();
    Busy = false;
    if (!silent) {
      view_.SetListEnabled(true);
      view_.SetListTimer(true);
    }
  });
  download->OnProgress = [this](int percentage) { DownloadProgress(percentage); };
  download->OnBootLoader = [this, name](const std::string& version) { report_.Device(name).BootLoader = version; };
  download->OnCriticalSpan = [this](bool inside) { inside ? power_.Begin() : power_.End(); };
  if (!silent) view_.StartListProgress(name, row);

  ok = download->Execute(code);
  if (ok) {
    if (!silent) view_.StopListProgress();
    Busy = false;
  }
  const TMessageLinkHandler resultLink = [this](int32_t index, const std::string& text) {
    ResultLinkClicked(index, text);
  };

  if (!ok) {
    if (code == kDlBootloaderNotSupported) {
      if (!silent) view_.StopListProgress();
      Busy = false;
      ShowBootloaderNotSupported();
      return false;
    }
    Log("Firmware update failed (1).");
    // Identify the device anew and try once more with what is listed under the name now.
    PCSC->RemoveReader(PCSC->FindReader(name));
    PCSC->Refresh(true);
    TPCSCReader* again = PCSC->FindReader(name);
    if (!again) {
      Busy = false;
      if (silent) return false;
      view_.StopListProgress();
      // No-wait mode runs unattended: this outcome is not shown either.
      if (quiet) {
        view_.RepaintList();
        return false;
      }
      // Show the device left in DFU mode for the repeat, as after a failed retry.
      ShowAllDevices();
      view_.RepaintList();
      view_.ShowError(LangText(msgReaderLost), resultLink);
      return false;
    }
    ok = download->ExecuteFor(again, code);
    if (!silent) view_.StopListProgress();
    Busy = false;
  }

  if (ok) {
    journal_.Complete(serial);
    if (const TPCSCReader* back = download ? download->Reader : nullptr) {
      // A device that started in DFU mode comes back with the reader's own
      // serial number: an entry under it is complete too.
      journal_.Complete(back->SerialNumber);
      report_.Device(name).FirmwareAfter = FirmwareVersionText(back->FirmwareMajor, back->FirmwareMinor);
    }
    Log("Firmware successfully updated.");
    if (quiet) return true;
    PCSC->RemoveReader(PCSC->FindReader(name));
    RefreshReaders(true);
    view_.RepaintList();
    view_.ShowInformation(LangText(msgUpdateSucceeded) + "<br><br>" + LangText(msgViewLog), resultLink);
    return true;
  }

  // The reader provably never left normal mode in the last attempt (the
  // connection or the detach was refused with an answer): nothing of this
  // update reached it, and the journal is as it was.
  if (journalled && download && !download->MayHaveLeftNormalMode) journal_.Abandon(serial);
  Log("Firmware update failed (2).");
  if (quiet) return false;
  // The whole list: a device left in DFU mode shows up.
  ShowAllDevices();
  view_.RepaintList();
  view_.ShowError(LangText(msgUpdateFailed) + "<br><br>" + LangText(msgViewLog), resultLink);
  return false;
}

void TFWTestForm::ShowBootloaderNotSupported() {
  Log("This bootloader is not supported!");
  if (Silent()) return;
  SetCompatibleCheckBox(false);
  RefreshReaders(true);
  view_.RepaintList();
  view_.ShowError("<b>" + LangText(msgBadBootloader) + "</b><br><br>" + LangText(msgCannotSwitchBack) + "<br>" +
                      LangText(msgReplacement) + "<br><br>" + LangText(msgViewLog),
                  [this](int32_t index, const std::string& text) { BootloaderLinkClicked(index, text); });
}

void TFWTestForm::DownloadProgress(int percentage) {
  if (Silent()) {
    view_.BatchUpdateProgress(percentage);
    return;
  }
  view_.SetListProgress(percentage);
  ProcessMessages();
}

void TFWTestForm::BootloaderLinkClicked(int32_t linkIndex, const std::string&) {
  // Link numbers count from 1: the first link is the support link of the
  // replacement line, the other one opens the log.
  if (linkIndex == 1)
    view_.OpenLink(LangText(msgSupportUrl));
  else
    view_.OpenLog();
}

void TFWTestForm::ResultLinkClicked(int32_t, const std::string&) { view_.OpenLog(); }

}  // namespace rf
