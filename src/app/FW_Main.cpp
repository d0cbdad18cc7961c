#include "app/FW_Main.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/FW_Format.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "app/FW_Fleet.h"
#include "app/FW_SysInfo.h"
#include "download/FW_Download.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/ProgramFiles.h"
#include "platform/RunLock.h"

namespace rf {
namespace {

// Runs a clean-up step when the scope ends, whichever way it ends.
template <typename F>
class TFinally {
public:
  explicit TFinally(F step) : step_(std::move(step)) {}
  ~TFinally() { step_(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F step_;
};

// The string list's default order: names compared without regard to ASCII case.
bool NameLess(const TEntry& a, const TEntry& b) { return AsciiLowerCase(a.Name) < AsciiLowerCase(b.Name); }

bool ContainsText(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string DateText(const LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
  return text;
}

// A name from a container (a DFU image's descriptor, an attached record) as
// plain text inside a markup caption: without its angle brackets no tag can
// form, so it can add no line, colour or link.
std::string MarkupLiteral(const std::string& text) {
  std::string literal;
  for (const char c : text)
    if (c != '<' && c != '>') literal += c;
  return literal;
}

constexpr char kLogBlockSeparator[] = "#########################################################";

// How long the driver warning of an unattended silent run stays on screen.
constexpr uint32_t kUnattendedMessageMs = 60000;

}  // namespace

// --- environment ---------------------------------------------------------------------

TMainEnvironment TMainEnvironment::System(int argc, const char* const* argv) {
  TMainEnvironment env;
  env.Parameters = CommandLineParameters(argc, argv);
  env.ProgramFile = ProgramFilePath();
  env.Driver = TDriverEnvironment::System();
  // The lock lives as long as the environment's copies: the whole run.
  auto lock = std::make_shared<TRunLock>();
  env.ClaimSingleRun = [lock](std::string& reason) {
    const TRunLock::TResult result = lock->Acquire();
    reason = lock->Error();
    return result == TRunLock::TResult::Acquired ? TRunClaim::Claimed
           : result == TRunLock::TResult::Taken  ? TRunClaim::Taken
                                                 : TRunClaim::Failed;
  };
  env.PendingStore = SystemPendingStore();
  env.Fleet = TFleetRecord::System();
  env.Power = SystemPower();
  return env;
}

// --- start and end ---------------------------------------------------------------------

TFWTestForm::TFWTestForm(TMainEnvironment environment, IMainView& view)
    : env_(std::move(environment)), view_(view), journal_(env_.PendingStore) {
  if (!env_.NewReaderList) env_.NewReaderList = [] { return std::make_unique<TPCSC>(); };
  if (!env_.ReadResource) env_.ReadResource = ReadProgramResource;
}

TFWTestForm::~TFWTestForm() { FormDestroy(); }

std::optional<int> TFWTestForm::FormCreate() {
  // A check keeps the last update's log: its decisions go to the report.
  if (TParams(env_.Parameters).Check) KeepLogInMemory();
  report_.Start = Clock().Now();
  report_.ProgramVersion = ProgramVersion().substr(1);  // "1.0.8", the firmware's form
  // 1. ProgramVersion() is built from constants.
  // 2.
  Entries = std::make_unique<std::vector<TEntry>>();
  // 3.
  PCSC = env_.NewReaderList();
  PCSC->OnEscapeUnavailable = [this] { return EnableEscapeForFirmware(); };
  PCSC->OnCheckClassDriver = [this](uint16_t productId) { return CheckClassDriver(productId); };
  PCSC->OnReadRevision = [this](uint16_t productId, const std::string& serial, uint32_t& major, uint32_t& minor) {
    return ReadDeviceRevision(productId, serial, major, minor);
  };
  // 4.
  Params = std::make_unique<TParams>(env_.Parameters);
  if (!env_.FirmwareFile.empty()) Params->FileName = env_.FirmwareFile;
  report_.Mode = Params->Check ? "check" : Params->Silent ? "silent" : Params->NoWait ? "nowait" : "window";
  // A wrong command line does nothing, as the console's does: no lock, no log.
  if (!Params->Error.empty()) {
    anotherRun_ = true;  // nothing of the log is this run's
    if (!Params->Silent) view_.ShowError(LangText(msgReportNeedsFile), TMessageLinkHandler());
    return Exit(kExitBadCommandLine);
  }
  // One run at a time: a second run touches neither a device nor the log.
  std::string lockProblem;
  const TRunClaim claim = env_.ClaimSingleRun ? env_.ClaimSingleRun(lockProblem) : TRunClaim::Claimed;
  if (claim == TRunClaim::Taken) {
    anotherRun_ = true;
    // Nobody may be there to close it (a deployment run in session 0).
    if (!Params->Silent) view_.ShowUnattendedError(AnotherRunText(), kUnattendedMessageMs);
    return Exit(kExitAnotherRun);
  }
  // Last run's report must not read as this run's when this one cannot be written.
  if (!Params->ReportFile.empty()) DiscardChosenFile(Params->ReportFile);
  journal_.Load();
  // 5. 6. (the message object's title is the view's)
  view_.ApplyStartupFixups();
  // 7.
  WriteLogHeader();
  // Without the lock a window run goes on (the user sees what happens); a
  // silent run, which nobody watches, does not run unguarded.
  if (claim == TRunClaim::Failed) {
    Log("Run lock could not be set up" + (lockProblem.empty() ? std::string() : ": " + lockProblem));
    if (Params->Silent) {
      Log("Halt.");
      return Exit(kExitRunLockFailed);
    }
  }
  // 8. DeviceList is the view's.
  // 9.
  InterfaceMode = kInterfaceModeAutomatic;
  ProductName.clear();
  FirmwareUsable = false;
  // 10. 11.
  LoadStartupFirmware(FindFirmware());
  // 12.
  view_.SetListTarget(Firmware->VersionMajor, Firmware->VersionMinor);
  // 13. Double buffering is the view's. 14.
  ApplyLanguage();
  // 15.
  Busy = false;
  Refreshing = false;
  DfuDevicePresent = false;
  // 16.
  RefreshReaders(true);
  // 17. A device stuck in DFU mode is shown even when it does not fit.
  if (listItems_.empty() && DfuDevicePresent) {
    SetCompatibleCheckBox(false);
    RefreshReaders(true);
  }
  // 18.
  if (Params->Silent) {
    SetCompatibleCheckBox(true);
    Log("Silent mode");
    if (!FirmwareUsable) {
      Log("Halt.");
      return Exit(kExitFirmwareUnusable);
    }
    return Exit(RunSilentUpdate());
  }
  // 19.
  view_.SetListTimer(true);
  return std::nullopt;
}

void TFWTestForm::WriteLogHeader() {
  Log(DateText(Clock().Now()));
  Log(std::string(kProgramTitle) + " " + ProgramVersion());
  Log("OS = " + GetOSDescription());
  Log("CPU = i386");
}

void TFWTestForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  const std::string reportFile = Params ? Params->ReportFile : std::string();
  Firmware.reset();
  PCSC.reset();
  Params.reset();
  Entries.reset();
  // The copy goes with its holder; its name is never looked up again, since
  // another file may have it by now.
  TempFirmwareCopy.reset();
  report_.End = Clock().Now();
  report_.ExitCode = exitCode_;
  // The machine's record of the run: another run under way owns it.
  if (!anotherRun_) RecordRun(report_, env_.Fleet);
  if (!reportFile.empty()) {
    std::string error;
    if (!report_.Write(reportFile, error) && !anotherRun_) Log("Report not written: " + reportFile + " (" + error + ")");
  }
  if (!anotherRun_) FinishLog();
}

void TFWTestForm::FormActivate() { view_.RepaintWindow(); }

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

// --- firmware ----------------------------------------------------------------------------

std::string TFWTestForm::ProgramFolder() const { return FolderOf(env_.ProgramFile); }

std::string TFWTestForm::FindFirmware() {
  TFirmwareSearch search;
  search.CommandLineFile = Params->FileName;
  search.Silent = Params->Silent;
  search.ProgramFile = env_.ProgramFile;
  search.ReadResource = env_.ReadResource;
  TFirmwareFound found = rf::FindFirmware(search);
  report_.Firmware.Source = found.Source;
  TempFirmwareFile = found.TempFile;
  TempFirmwareCopy = found.TempCopy;
  ProductName = found.ProductName;
  InterfaceMode = found.InterfaceMode;
  return found.FileName;
}

void TFWTestForm::LoadStartupFirmware(const std::string& fileName) {
  Log("FW File = " + fileName);
  Firmware = std::make_unique<TFirmware>();
  const TFirmwareLoad load = LoadFirmwareLogged(*Firmware, fileName);
  if (load.Parsed && ProductName.empty()) ProductName = Firmware->GetProductName();
  FirmwareUsable = load.Usable;
  ReportFirmware(fileName, report_.Firmware.Source, load.Usable);
  // The copy has been read: its name goes now where the system allows.
  if (TempFirmwareCopy) TempFirmwareCopy->ReleaseName();
}

void TFWTestForm::LoadFirmwareFile(const std::string& fileName) {
  if (!Firmware || !FileExists(fileName)) return;
  if (!IsValidFirmwareFile(fileName)) {
    view_.ShowError(kInvalidFirmwareFile, TMessageLinkHandler());
    return;
  }
  Log("FW File changed");
  Log("FW File = " + fileName);
  const TFirmwareLoad load = LoadFirmwareLogged(*Firmware, fileName);
  pendingNotes_.clear();
  // A file that stopped loading after the test leaves no usable container.
  FirmwareUsable = load.Usable;
  ReportFirmware(fileName, "file-dialog", load.Usable);
  if (load.Parsed) {
    ProductName = Firmware->GetProductName();
    InterfaceMode = kInterfaceModeAutomatic;
  }
  view_.SetListTarget(Firmware->VersionMajor, Firmware->VersionMinor);
  ApplyLanguage();
  RefreshReaders(true);
}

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

// --- update flow --------------------------------------------------------------------------------

std::string TFWTestForm::DriverWarningText(bool hpVariant) {
  if (hpVariant)
    return "<b>" + LangText(msgMsCcidMayFailHp) + "</b><br><b>" + LangText(msgUseHpDriver) + "</b>";
  return "<b>" + LangText(msgMsCcidMayFail) + "</b><br><b>" + LangText(msgUseMakerDriver) + "</b>";
}

TPCSCReader* TFWTestForm::StillListed(const TEntry& entry) const {
  // Looked up by name first: the entry's object may have been freed by an
  // earlier update, and a new reader may since live at the same address.
  TPCSCReader* reader = PCSC->FindReader(entry.Name);
  return reader == entry.Reader ? reader : nullptr;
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

void TFWTestForm::ReportFirmware(const std::string& fileName, const std::string& source, bool usable) {
  TReportFirmware& firmware = report_.Firmware;
  firmware.File = fileName;
  firmware.Source = source;
  firmware.Usable = usable;
  firmware.Version = Firmware ? FirmwareVersionText(Firmware->VersionMajor, Firmware->VersionMinor) : "";
  firmware.VendorId = Firmware ? Firmware->VendorId : 0;
  firmware.ProductIds = Firmware ? Firmware->ProductIds : std::vector<uint16_t>();
}

std::string TFWTestForm::AnotherRunText() {
  // The language in use first, then the other one.
  const int index = LanguageIndex() == 0 ? 0 : 1;
  return msgAnotherRun[static_cast<size_t>(index)] + "<br><br>" + msgAnotherRun[static_cast<size_t>(1 - index)];
}

// --- window texts and links ---------------------------------------------------------------------------

TMainTexts TFWTestForm::MainTexts() const {
  TMainTexts texts;
  const uint8_t major = Firmware ? Firmware->VersionMajor : 0;
  const uint8_t minor = Firmware ? Firmware->VersionMinor : 0;
  texts.Caption = std::string(kProgramTitle) + " " + ProgramVersion();
  texts.SubTitle = FormatText(LangText(msgSubtitle), {MarkupLiteral(ProductName), FirmwareVersionText(major, minor)});
  texts.Version = ProgramVersion();
  texts.NoDevice = LangText(msgNoDevice);
  texts.CompatibleCheckBox = FormatText(LangText(msgShowOnly), {ProductName});
  texts.CheckBoxLabel.clear();
  texts.Warning = LangText(msgCaution);
  texts.Rights = kRightsNoticeLink;
  texts.LanguageLink = LanguageLinkText();
  texts.LoadFirmwareLink = "<a>" + LangText(msgOtherFirmware) + "</a>";
  // UpdateIdLabels
  texts.VidLine = LangText(msgVid) + ": 0x" + IntToHex(Firmware ? Firmware->VendorId : 0, 4);
  std::string pids;
  if (Firmware)
    for (uint16_t productId : Firmware->ProductIds) {
      if (!pids.empty()) pids += ", ";
      pids += "0x" + IntToHex(productId, 4);
    }
  texts.PidLine = LangText(msgPid) + ": " + pids;
  return texts;
}

void TFWTestForm::ApplyLanguage() {
  if (Silent()) return;
  view_.ApplyTexts(MainTexts());
}

void TFWTestForm::LanguageLabelLinkClicked() {
  SwitchLanguage();
  ApplyLanguage();
}

void TFWTestForm::RightsLabelLinkClicked() { view_.OpenLink(LangText(msgHomeUrl)); }

void TFWTestForm::QMLogoImageClick() { view_.OpenLink(LangText(msgHomeUrl)); }

}  // namespace rf
