// The console program's run: the machine's own system, then one of the help,
// the version, --enable-escape, the update batch with its summary, the
// no-wait run of the list timer, or the listing with the escape advice.
#include "app/console/ConsoleMain.h"

#include <algorithm>
#include <cstdlib>

#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "app/FW_Report.h"
#include "app/console/ConsoleParts.h"
#include "app/console/ConsoleView.h"
#include "driver/PcscDriverBundle.h"
#include "platform/Clock.h"
#include "platform/SystemService.h"
#include "platform/Terminal.h"

namespace rf {
namespace {

constexpr uint32_t kListTimerInterval = 500;

const StringArray msgNothingToUpdate = {"Kein Lesegerät braucht eine Aktualisierung.", "No reader needs an update.",
                                        ""};

}  // namespace

TConsoleSystem TConsoleSystem::System() {
  TConsoleSystem system;
  system.Terminal = StandardOutputIsTerminal();
  const char* dropDir = std::getenv("PCSCLITE_HP_DROPDIR");
  system.DriverFolder = dropDir && *dropDir ? dropDir : kPcscDriverFolder;
  system.ServiceDriverFolder = kPcscDriverFolder;
  system.RunsAsRoot = [] { return rf::RunsAsRoot(); };
  system.RunCommand = [](const std::vector<std::string>& argv) { return RunCommandAndWait(argv); };
  return system;
}

int RunConsole(TMainEnvironment environment, std::ostream& out, std::ostream& err, const TConsoleSystem& system) {
  const std::string program = kConsoleProgramName;
  const TConsoleOptions options = ParseConsoleOptions(environment.Parameters);
  const std::string error = options.Error.empty() ? TParams(options.Parameters).Error : options.Error;
  if (!error.empty()) {
    err << program << ": " << error << "\nTry '" << program << " --help' for more information.\n";
    return kExitUsage;
  }
  if (options.Help) {
    out << UsageText();
    return kExitOK;
  }
  if (options.Version) {
    out << VersionText();
    return kExitOK;
  }
  const std::string defaultFolder = system.DriverFolder.empty() ? kPcscDriverFolder : system.DriverFolder;
  const std::string driverFolder = options.DriverFolder.value_or(defaultFolder);
  const bool isDefaultFolder = driverFolder == system.ServiceDriverFolder;
  if (options.EnableEscape) {
    // It restarts pcscd: never under a running update.
    std::string lockProblem;
    const TRunClaim claim =
        environment.ClaimSingleRun ? environment.ClaimSingleRun(lockProblem) : TRunClaim::Claimed;
    if (claim == TRunClaim::Taken) {
      err << program << ": another run of the program is under way; try again when it has ended\n";
      return kExitAnotherRun;
    }
    if (claim == TRunClaim::Failed) {
      err << program << ": the run lock could not be set up (" << lockProblem << "); nothing was changed\n";
      return kExitRunLockFailed;
    }
    return EnableEscape(driverFolder, isDefaultFolder, system, out, err);
  }

  environment.Parameters = options.Parameters;
  if (!options.FirmwareFile.empty()) environment.FirmwareFile = options.FirmwareFile;
  TConsoleView view(out, err, system.Terminal);
  TFWTestForm form(std::move(environment), view);
  const bool silent = TParams(options.Parameters).Silent;
  const auto advise = [&] {
    for (const std::string& line : EscapeAdvice(EscapeRefusedReaders(form), driverFolder, isDefaultFolder))
      err << line << '\n';
    err.flush();
  };

  if (const std::optional<int> code = form.FormCreate()) {
    if (*code == kExitAnotherRun) {
      if (silent) err << program << ": another run of the program is under way; try again when it has ended\n";
      return *code;
    }
    if (*code == kExitRunLockFailed)
      err << program << ": the run lock could not be set up, so nothing was done (see " << LogFileName() << ")\n";
    for (const std::string& line : view.SummaryLines()) out << line << '\n';
    if (*code == kExitOK && view.UpdatesTried() == 0) out << LangText(msgNothingToUpdate) << '\n';
    // A check names the readers the update is available for.
    for (const TReportDevice& device : form.Report().Devices())
      if (device.Action == TReportAction::WouldUpdate) out << device.Name << ": " << LangText(msgStatusUpdate) << '\n';
    out.flush();
    if (*code == kExitFirmwareUnusable)
      err << program << ": the firmware cannot be used (see " << LogFileName() << ")\n";
    if (*code == kExitNoDevice) err << program << ": " << LangText(msgNoDevice) << '\n';
    if (*code == kExitUpdateFailed) {
      const std::vector<TReportDevice>& devices = form.Report().Devices();
      if (std::any_of(devices.begin(), devices.end(),
                      [](const TReportDevice& device) { return device.Reason == kSkipBatteryLow; }))
        err << program << ": the battery is too low to start an update (" << form.Report().Power.Battery
            << "); connect the power supply and run again\n";
    }
    advise();
    return *code;
  }

  if (form.Params->NoWait) {
    // The window's list timer.
    while (!form.RequestedExit()) {
      WaitMs(kListTimerInterval);
      if (view.ListTimer()) form.ReaderListTimerTimer();
    }
    return *form.RequestedExit();
  }

  const std::vector<TRefusedReader> refused = EscapeRefusedReaders(form);
  if (options.Json) {
    out << ReaderJson(form, refused);
  } else if (form.ListItems().empty() && refused.empty()) {
    const TMainTexts texts = form.MainTexts();
    out << texts.NoDevice << '\n' << texts.VidLine << '\n' << texts.PidLine << '\n';
  } else {
    for (const std::string& line : ReaderTable(form, refused)) out << line << '\n';
  }
  out.flush();
  advise();
  return kExitOK;
}

}  // namespace rf
