// The main window's logic, start-up and end: the environment, the form's
// creation (command line, run lock, log header, firmware, first list, the
// silent batch's start) and destruction (report, run record, log), the
// firmware the program updates with, and the window's texts and links.
#include "app/FW_Main.h"

#include <cstdio>
#include <utility>

#include "base/FW_Format.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "app/FW_Fleet.h"
#include "app/FW_MainParts.h"
#include "app/FW_SysInfo.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/ProgramFiles.h"
#include "platform/RunLock.h"
#include "platform/Trace.h"

namespace rf {
namespace {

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
  const TParams early(env_.Parameters);
  // A check keeps the last update's log: its decisions go to the report.
  if (early.Check) KeepLogInMemory();
  // The trace begins before the reader list, so that it holds the first PC/SC
  // calls; its lines stay in memory until the run may write beside the log.
  if (early.Trace || TraceRequestedByEnvironment()) EnableTrace();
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
  // This run owns the log's folder: the trace's file goes beside the log.
  StartTraceBesideLog();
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
  FinishTrace();
}

void TFWTestForm::FormActivate() { view_.RepaintWindow(); }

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
