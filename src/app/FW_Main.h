// The main window's logic: the start-up sequence and the exit codes, the
// device list refresh and its filter, the update flow from a row's button (or
// the no-wait step, or the silent batch) to its outcome, and the handlers of
// the window's links and check box. Everything the window shows goes through
// IMainView; this unit never learns whether a window exists.
//
// One thread: the window's timers and clicks call these handlers on the
// user-interface thread. Busy (an update runs) and Refreshing (a refresh or
// the silent batch runs) keep handlers that arrive while pending window
// messages are processed from re-entering.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FW_DriverEnvironment.h"
#include "app/FW_Fleet.h"
#include "app/FW_FirmwareSource.h"
#include "app/FW_MainView.h"
#include "app/FW_Params.h"
#include "app/FW_Pending.h"
#include "app/FW_Power.h"
#include "app/FW_Report.h"
#include "firmware/FW_Firmware.h"
#include "pcsc/FW_SimplePCSC.h"
#include "platform/Files.h"
#include "platform/PendingStore.h"

namespace rf {

// USB vendor id whose readers are always treated as if "warnccid" were given.
constexpr uint16_t kHpVendorId = 0x03F0;

// Interface mode "automatic" for the CCID escape enabler.
constexpr uint8_t kInterfaceModeAutomatic = 255;

// The outcome of claiming the one run of the program on this machine.
enum class TRunClaim { Claimed, Taken, Failed };

// What the program runs on. The defaults are the machine's own; tests and the
// console program put their own pieces in.
struct TMainEnvironment {
  // The command-line parameters after the program name, UTF-8.
  std::vector<std::string> Parameters;
  // A firmware file named outside the parameters (the console program's
  // --file=PATH); when set it takes the place of the command line's file.
  std::string FirmwareFile;
  // The program's own executable file: its folder is searched for ".bin"
  // files and an attached container is looked for inside it.
  std::string ProgramFile;
  // Creates the reader list; unset: the platform's PC/SC library.
  std::function<std::unique_ptr<TPCSC>()> NewReaderList;
  // The CCID escape enabler and the driver inspection.
  TDriverEnvironment Driver;
  // The program's resources (the internal container); unset: ReadProgramResource.
  TResourceReader ReadResource;
  // Claims the one run of the program on this machine for this process's
  // lifetime: Claimed, Taken (another run holds it) or Failed (the lock could
  // not be set up; reason says why). Unset: every run may go on.
  std::function<TRunClaim(std::string& reason)> ClaimSingleRun;
  // Where interrupted updates are journalled; unset: nothing is journalled.
  std::shared_ptr<IPendingStore> PendingStore;
  // Where the run is recorded for the management tools (inventory, events);
  // unset parts record nothing.
  TFleetRecord Fleet;
  // The computer's power (battery, sleep and the session's end); unset:
  // nothing is known and nothing is held.
  std::shared_ptr<IPower> Power;

  // The running program: its parameters, its file, PC/SC, the driver
  // environment, its resources, the machine's run lock, journal and power.
  static TMainEnvironment System(int argc, const char* const* argv);
};

// One listed reader: its PC/SC name and the reader object (owned by PCSC).
struct TEntry {
  std::string Name;
  TPCSCReader* Reader = nullptr;
};

class TFWTestForm {
public:
  TFWTestForm(TMainEnvironment environment, IMainView& view);
  // Runs FormDestroy when it has not run yet.
  ~TFWTestForm();
  TFWTestForm(const TFWTestForm&) = delete;
  TFWTestForm& operator=(const TFWTestForm&) = delete;

  // --- start and end --------------------------------------------------------------
  // The start-up sequence. Returns the exit code the process ends with now
  // (silent mode: the window is never shown), or nothing: the list timer runs
  // and the window opens.
  std::optional<int> FormCreate();
  // Frees Firmware, PCSC, Params and Entries, in this order, deletes the
  // temporary firmware copy and writes the log a last time (not when another
  // run was under way: that run owns the log). Runs once.
  void FormDestroy();
  void FormShow() {}
  void FormActivate();
  // Run by the list timer after its refresh; only with "nowait".
  void NoWaitStep();
  // The exit code the no-wait step asked for; nothing while the program runs on.
  std::optional<int> RequestedExit() const { return requestedExit_; }
  // The run's report ("/report FILE"), written by FormDestroy.
  const TRunReport& Report() const { return report_; }

  // --- firmware -----------------------------------------------------------------------
  // The start-up choice of the container (with its log lines); sets
  // TempFirmwareFile, ProductName and InterfaceMode from what it found.
  std::string FindFirmware();
  // Start-up step 11: loads the chosen file into a new Firmware.
  void LoadStartupFirmware(const std::string& fileName);
  // The "Load firmware file" dialog after the user chose a file: the test,
  // the load with its log lines, the window's texts and a forced refresh.
  void LoadFirmwareFile(const std::string& fileName);
  // The folder the dialog starts in: the program folder.
  std::string ProgramFolder() const;

  // --- device list --------------------------------------------------------------------
  void RefreshReaders(bool force);
  void RebuildEntries();
  void ReaderListTimerTimer();
  void CompatibleCheckBoxChange();
  void CheckBoxLabelClick();
  // Sets the check box as the platform's control does: its change handler
  // runs when the state changes. The window calls it when the user clicks
  // the box; the logic calls it where the flow ticks or clears it.
  void SetCompatibleCheckBox(bool checked);
  bool CompatibleChecked() const { return compatibleChecked_; }
  // After a failed update: clears the check box and makes sure the list shows
  // every device, also when the box was cleared while the update ran.
  void ShowAllDevices();
  // The rows of DeviceList: the reader names last handed to it.
  const std::vector<std::string>& ListItems() const { return listItems_; }

  // The reader list's events.
  bool EnableEscapeForFirmware();
  bool CheckClassDriver(uint16_t productId);
  bool ReadDeviceRevision(uint16_t productId, const std::string& serialNumber, uint32_t& major, uint32_t& minor);

  // --- update flow -----------------------------------------------------------------------
  // A row's "Update firmware" button (and the no-wait step for row 0).
  void UpdateEntry(int32_t row);
  bool CheckCardPresent(TPCSCReader* reader);
  bool UpdateReader(TPCSCReader* reader, int32_t row);
  void ShowBootloaderNotSupported();
  void DownloadProgress(int percentage);
  void BootloaderLinkClicked(int32_t linkIndex, const std::string& linkText);
  void ResultLinkClicked(int32_t linkIndex, const std::string& linkText);
  // The silent batch: 0, 2 (no device listed) or 3 (an update failed); a
  // check decides alike and ends with 0 or 5 (an update is available).
  // Readers in normal mode go first, then devices in DFU mode (those with an
  // interrupted update of their own first).
  int RunSilentUpdate();
  // The battery rule before a flash: false when the battery is too low (the
  // reader is skipped as "battery-low"; the window says why).
  bool BatteryAllowsFlash(const TPCSCReader& reader);
  // The power held while readers are flashed; the window answers the end of
  // the session through it.
  TPowerKeeper& Power() { return power_; }
  // Whether an update of this reader was started and never completed, and the
  // firmware in use is the one it was writing (it lists the entry's product id
  // and carries its version): then the reader needs the update whatever
  // version it reports. An entry of another firmware changes nothing.
  bool IsPending(const TPCSCReader& reader) const;
  // Logs, once per reader and firmware, why the journal does not decide for
  // it: an entry of another firmware, or a device in DFU mode that no entry
  // can be matched to while entries are waiting.
  void LogPendingMismatch(const TPCSCReader& reader);

  // --- window texts and links -------------------------------------------------------------
  // Sets every text of the window (nothing in silent mode).
  void ApplyLanguage();
  TMainTexts MainTexts() const;
  void LanguageLabelLinkClicked();
  void RightsLabelLinkClicked();
  void QMLogoImageClick();

  // --- fields (the owned objects are freed by FormDestroy) ---------------------------------
  std::unique_ptr<TPCSC> PCSC;
  bool DfuDevicePresent = false;
  // DeviceList is the view's reader list control.
  std::unique_ptr<TFirmware> Firmware;
  bool FirmwareUsable = false;
  std::unique_ptr<std::vector<TEntry>> Entries;  // sorted by name
  bool Busy = false;
  bool Refreshing = false;
  std::string TempFirmwareFile;
  std::shared_ptr<TTempCopy> TempFirmwareCopy;  // holds TempFirmwareFile
  std::unique_ptr<TParams> Params;
  uint8_t InterfaceMode = kInterfaceModeAutomatic;
  std::string ProductName;
  int32_t NoWaitTicks = 0;

private:
  bool Silent() const { return Params && Params->Silent; }
  bool NoWait() const { return Params && Params->NoWait; }
  // The entry's reader when PCSC still holds it under the entry's name;
  // nullptr when it left the reader list.
  TPCSCReader* StillListed(const TEntry& entry) const;
  // A refusal or warning for a reader served by the generic CCID driver.
  static std::string DriverWarningText(bool hpVariant);
  // The message of a second run, in both languages.
  static std::string AnotherRunText();
  void WriteLogHeader();

  TMainEnvironment env_;
  IMainView& view_;
  bool compatibleChecked_ = true;  // ticked at design time
  std::vector<std::string> listItems_;
  std::optional<int> requestedExit_;
  bool destroyed_ = false;
  bool anotherRun_ = false;  // another run holds the machine: this one touches nothing
  TPendingJournal journal_;
  std::vector<std::string> pendingNotes_;  // what LogPendingMismatch logged for the firmware in use
  // The report: what the run found and did, and how it ends.
  int exitCode_ = kExitOK;
  TRunReport report_;
  TPowerKeeper power_{env_.Power, report_.Power};
  TReportDevice& ReportDevice(const TPCSCReader& reader);
  void ReportFirmware(const std::string& fileName, const std::string& source, bool usable);
  void ReportSkipped(const TPCSCReader& reader, const char* reason);
  int Exit(int code) {
    exitCode_ = code;
    return code;
  }
};

}  // namespace rf
