#include "app/console/ConsoleMain.h"

#include "app/FW_Report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/FW_Format.h"
#include "base/FW_Language.h"
#include "base/FW_Log.h"
#include "base/FW_Messages.h"
#include "app/console/ConsoleView.h"
#include "driver/Device_Check.h"
#include "driver/PcscDriverBundle.h"
#include "platform/Clock.h"
#include "platform/SystemService.h"
#include "platform/Terminal.h"

namespace rf {
namespace {

constexpr uint32_t kListTimerInterval = 500;

const StringArray msgColReader = {"Lesegerät", "Reader", ""};
const StringArray msgColStatus = {"Status", "Status", ""};
const StringArray msgStatusUpdate = {"Aktualisierung verfügbar", "update available", ""};
const StringArray msgStatusDfu = {"DFU-Modus", "DFU mode", ""};
const StringArray msgStatusRefused = {"Treiber verweigert Escape", "driver refuses escape", ""};
const StringArray msgNothingToUpdate = {"Kein Lesegerät braucht eine Aktualisierung.", "No reader needs an update.",
                                        ""};

// A long option and what it stands for among the core's parameters.
struct TLongOption {
  const char* name;
  const char* coreForm;
};
constexpr TLongOption kCoreOptions[] = {
    {"silent", "/silent"},         {"ignore-version", "/ignoreversion"}, {"ignore-dfu", "/ignoredfu"},
    {"ignore-ccid", "/ignoreccid"}, {"warn-ccid", "/warnccid"},           {"no-wait", "/nowait"},
    {"check", "/check"},
};

// What the program's window would call the reader.
std::string ShownName(const TPCSCReader& reader) {
  return reader.DisplayName.empty() ? reader.Name : reader.DisplayName;
}

std::string DriverText(const TPCSCReader& reader) {
  if (reader.UsesMsCcid) return "MS CCID";
  if (reader.DriverMajor == 0 && reader.DriverMinor == 0) return "";
  return DecimalVersionText(reader.DriverMajor, reader.DriverMinor);
}

std::string FirmwareText(const TPCSCReader& reader) {
  if (reader.FirmwareMajor == 0 && reader.FirmwareMinor == 0) return "";
  if (reader.IsDfu) return DecimalVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
  return FirmwareVersionText(reader.FirmwareMajor, reader.FirmwareMinor);
}

enum class TStatus { UpToDate, UpdateAvailable, Dfu, EscapeRefused };

TStatus StatusOf(const TFWTestForm& form, const TPCSCReader& reader) {
  if (reader.IsDfu) return TStatus::Dfu;
  const uint32_t major = form.Firmware ? form.Firmware->VersionMajor : 0;
  const uint32_t minor = form.Firmware ? form.Firmware->VersionMinor : 0;
  if (form.IsPending(reader) || IsOlder(reader.FirmwareMajor, reader.FirmwareMinor, major, minor))
    return TStatus::UpdateAvailable;
  return TStatus::UpToDate;
}

std::string StatusText(TStatus status) {
  switch (status) {
    case TStatus::UpToDate: return LangText(msgUpToDate);
    case TStatus::UpdateAvailable: return LangText(msgStatusUpdate);
    case TStatus::Dfu: return LangText(msgStatusDfu);
    case TStatus::EscapeRefused: return LangText(msgStatusRefused);
  }
  return "";
}

const char* StatusKey(TStatus status) {
  switch (status) {
    case TStatus::UpToDate: return "up-to-date";
    case TStatus::UpdateAvailable: return "update-available";
    case TStatus::Dfu: return "dfu-mode";
    case TStatus::EscapeRefused: return "escape-refused";
  }
  return "";
}

size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string JsonTextOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// One row of the listing.
struct TRow {
  std::string Reader;   // PC/SC name
  std::string Name;     // the window's name
  bool Dfu = false;
  std::string Firmware;  // boot loader version for a DFU device
  std::string Driver;
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string Serial;
  TStatus Status = TStatus::UpToDate;
};

std::vector<TRow> Rows(const TFWTestForm& form, const std::vector<TRefusedReader>& refused) {
  std::vector<TRow> rows;
  for (const std::string& name : form.ListItems()) {
    const TPCSCReader* reader = form.PCSC ? form.PCSC->FindReader(name) : nullptr;
    if (!reader) continue;
    rows.push_back({reader->Name, ShownName(*reader), reader->IsDfu, FirmwareText(*reader), DriverText(*reader),
                    reader->VendorId, reader->ProductId, reader->SerialNumber, StatusOf(form, *reader)});
  }
  for (const TRefusedReader& item : refused) {
    const TPCSCReader* reader = form.PCSC ? form.PCSC->FindReader(item.Name) : nullptr;
    if (!reader) continue;
    rows.push_back({reader->Name, ShownName(*reader), false, "", DriverText(*reader), reader->VendorId,
                    reader->ProductId, reader->SerialNumber, TStatus::EscapeRefused});
  }
  return rows;
}

std::string PlistFor(const std::string& driverFolder, uint16_t productId) {
  return DriverPlistFor(driverFolder, kMakerVendorId, productId);
}

// The advice's command with the driver folder when it is not pcscd's default.
std::string EnableCommand(const std::string& driverFolder, bool defaultFolder) {
  std::string command = std::string("sudo ") + kConsoleProgramName + " --enable-escape";
  if (!defaultFolder) command += " --driver-folder " + driverFolder;
  return command;
}

std::string TextOf(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (ReadFileBytes(path, 0, 16u << 20, bytes) != TReadStatus::Ok) return "";
  return std::string(bytes.begin(), bytes.end());
}

int EnableEscape(const std::string& driverFolder, bool defaultFolder, const TConsoleSystem& system,
                 std::ostream& out, std::ostream& err) {
  const std::string program = kConsoleProgramName;
  if (!system.RunsAsRoot || !system.RunsAsRoot()) {
    err << program << ": --enable-escape changes the PC/SC driver's Info.plist and needs root: run it with sudo\n";
    return kExitNoPermission;
  }
  const std::string plist = PlistFor(driverFolder, 0);
  // Bit 0x0001 means the escape in the CCID driver only; another driver's
  // bundle that lists the readers is left to the administrator.
  if (std::filesystem::path(plist).parent_path().parent_path().filename() != kCcidBundleName) {
    err << program << ": " << plist << " belongs to another driver than the CCID driver (" << kCcidBundleName
        << "): bit 0x0001 of " << kDriverOptionsKey << " may mean something else there; nothing was changed.\n"
        << "Ask that driver's maker how it allows the vendor commands (escape) of the readers.\n";
    return kExitIoError;
  }
  const TEscapeChange change = AllowEscapeInPlist(plist);
  using TKind = TEscapeChange::TKind;
  if (change.Kind == TKind::Missing) {
    err << program << ": no driver for the readers in " << driverFolder << " (" << plist << " does not exist)\n";
    return kExitIoError;
  }
  if (change.Kind == TKind::Failed) {
    err << program << ": " << change.Error << '\n';
    return kExitIoError;
  }
  if (change.Kind == TKind::AlreadyAllowed) {
    out << plist << ": " << kDriverOptionsKey << " is " << DriverOptionsText(change.OldValue)
        << " already; the escape is allowed (nothing changed).\n"
        << "If a reader still refuses it, restart pcscd: systemctl restart pcscd.service\n";
    return kExitOK;
  }
  out << plist << ": " << kDriverOptionsKey << " changed from " << DriverOptionsText(change.OldValue) << " to "
      << DriverOptionsText(change.NewValue) << '\n';
  if (change.Changed != plist) out << "The file changed is " << change.Changed << " (the link stays).\n";
  out << (change.BackupMade ? "Backup: " : "Backup kept from an earlier change: ") << change.Backup << '\n';
  if (!defaultFolder) {
    out << "Restart the pcscd that loads its drivers from " << driverFolder << " for the change to take effect.\n";
    return kExitOK;
  }
  const int restarted =
      system.RunCommand ? system.RunCommand({"systemctl", "restart", "pcscd.service"}) : -1;
  if (restarted == 0) {
    out << "pcscd restarted.\n";
  } else {
    err << program << ": pcscd could not be restarted (systemctl restart pcscd.service"
        << (restarted < 0 ? " could not be run" : " failed") << "); restart it yourself for the change to take "
        << "effect\n";
  }
  return kExitOK;
}

}  // namespace

TConsoleOptions ParseConsoleOptions(const std::vector<std::string>& arguments) {
  TConsoleOptions options;
  std::vector<std::string> report;
  bool endOfOptions = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (endOfOptions || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      if (endOfOptions) {
        if (options.FirmwareFile.empty()) options.FirmwareFile = argument;
      } else if (argument == "-h") {
        options.Help = true;
      } else {
        options.Parameters.push_back(argument);  // the Windows forms, a file
      }
      continue;
    }
    if (argument == "--") {
      endOfOptions = true;
      continue;
    }
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const bool hasValue = equals != std::string::npos;
    // An option with a value takes it after "=" or as the next argument.
    const auto value = [&](std::string& into) {
      if (hasValue) {
        into = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size() && arguments[i + 1].compare(0, 2, "--") != 0 &&
                 !TParams::IsOptionWord(arguments[i + 1])) {
        // An option after it is never taken for its value.
        into = arguments[++i];
      } else {
        options.Error = "option '--" + name + "' requires an argument";
        return false;
      }
      if (into.empty()) options.Error = "option '--" + name + "' requires an argument";
      return !into.empty();
    };
    const auto flag = [&](bool& into) {
      if (hasValue) {
        options.Error = "option '--" + name + "' doesn't allow an argument";
        return;
      }
      into = true;
    };

    const TLongOption* core = nullptr;
    for (const TLongOption& option : kCoreOptions)
      if (name == option.name) core = &option;
    if (core) {
      bool given = false;
      flag(given);
      if (given) options.Parameters.push_back(core->coreForm);
    } else if (name == "file") {
      std::string file;
      if (value(file)) options.FirmwareFile = file;
    } else if (name == "report") {
      std::string file;
      if (value(file)) report = {"/report", file};
    } else if (name == "driver-folder") {
      std::string folder;
      if (value(folder)) options.DriverFolder = folder;
    } else if (name == "help") {
      flag(options.Help);
    } else if (name == "version") {
      flag(options.Version);
    } else if (name == "json") {
      flag(options.Json);
    } else if (name == "enable-escape") {
      flag(options.EnableEscape);
    } else {
      options.Error = "unrecognized option '" + argument + "'";
    }
    if (!options.Error.empty()) return options;
  }
  // Last, so that the core's first plain parameter stays the firmware file.
  options.Parameters.insert(options.Parameters.end(), report.begin(), report.end());
  return options;
}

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

std::vector<TRefusedReader> EscapeRefusedReaders(const TFWTestForm& form) {
  std::vector<TRefusedReader> refused;
  if (!form.PCSC) return refused;
  for (const TReaderItem& item : form.PCSC->Readers()) {
    const TPCSCReader& reader = *item.Reader;
    if (reader.IsDfu || !reader.EscapeFailed || reader.VendorId != kMakerVendorId) continue;
    // A refusal the generic driver of Windows answers is the escape enabler's.
    if (reader.UsesMsCcid) continue;
    refused.push_back({item.Name, reader.ProductId});
  }
  return refused;
}

std::vector<std::string> EscapeAdvice(const std::vector<TRefusedReader>& readers, const std::string& driverFolder,
                                      bool defaultFolder) {
  std::vector<std::string> lines;
  std::vector<std::string> plists;
  for (const TRefusedReader& reader : readers) {
    const std::string plist = PlistFor(driverFolder, reader.ProductId);
    if (std::find(plists.begin(), plists.end(), plist) == plists.end()) plists.push_back(plist);
  }
  const std::string program = kConsoleProgramName;
  for (const std::string& plist : plists) {
    for (const TRefusedReader& reader : readers)
      if (PlistFor(driverFolder, reader.ProductId) == plist)
        lines.push_back(program + ": the PC/SC driver refuses the vendor commands (escape) of " +
                        TerminalText(reader.Name));
    const std::string text = TextOf(plist);
    const uint32_t now = ReadDriverOptions(text).value_or(0);
    if (now & kDriverOptionEscape) {
      lines.push_back("  " + plist + " allows them already (" + kDriverOptionsKey + " = " + DriverOptionsText(now) +
                      "), but pcscd has not loaded it since:");
      lines.push_back("  restart pcscd: sudo systemctl restart pcscd.service");
      continue;
    }
    lines.push_back("  To allow them, edit " + plist + ":");
    lines.push_back("    set the value of <key>" + std::string(kDriverOptionsKey) + "</key> to <string>" +
                    DriverOptionsText(now | kDriverOptionEscape) + "</string> (now " + DriverOptionsText(now) +
                    "; bit 0x0001 allows the escape),");
    lines.push_back("  then restart pcscd: sudo systemctl restart pcscd.service");
    if (std::filesystem::path(plist).parent_path().parent_path().filename() != kCcidBundleName) continue;
    lines.push_back("  Or let " + program + " do both (it keeps a backup " + kPlistBackupSuffix +
                    "): " + EnableCommand(driverFolder, defaultFolder));
  }
  return lines;
}

std::vector<std::string> ReaderTable(const TFWTestForm& form, const std::vector<TRefusedReader>& refused) {
  const std::vector<TRow> rows = Rows(form, refused);
  std::vector<std::vector<std::string>> cells;
  cells.push_back({LangText(msgColReader), LangText(msgFirmware), LangText(msgDriver), "PID", LangText(msgSerial),
                   LangText(msgColStatus)});
  const std::string unknown = "-";
  for (const TRow& row : rows) {
    std::string firmware = row.Firmware.empty() ? unknown : row.Firmware;
    if (row.Dfu && !row.Firmware.empty()) firmware = LangText(msgBootLoader) + " " + row.Firmware;
    cells.push_back({TerminalText(row.Name), firmware, row.Driver.empty() ? unknown : row.Driver,
                     row.ProductId == 0 ? unknown : IntToHex(row.ProductId, 4),
                     row.Serial.empty() ? unknown : TerminalText(row.Serial), StatusText(row.Status)});
  }
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells)
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], Columns(line[c]));
  std::vector<std::string> lines;
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text += std::string(widths[c] - Columns(line[c]) + 2, ' ');
    }
    lines.push_back(text);
  }
  return lines;
}

std::string ReaderJson(const TFWTestForm& form, const std::vector<TRefusedReader>& refused) {
  std::string carried = "null";
  std::string firmware = "null";
  if (form.Firmware && form.FirmwareUsable) {
    carried = JsonString(FirmwareVersionText(form.Firmware->VersionMajor, form.Firmware->VersionMinor));
    std::string products;
    for (uint16_t id : form.Firmware->ProductIds)
      products += (products.empty() ? "" : ", ") + JsonString(IntToHex(id, 4));
    firmware = "{\"version\": " + carried + ", \"vendorId\": " + JsonString(IntToHex(form.Firmware->VendorId, 4)) +
               ", \"productIds\": [" + products + "]}";
  }
  std::string json = "{\n  \"program\": " + JsonString(kConsoleProgramName) + ",\n  \"version\": " +
                     JsonString(ProgramVersion().substr(1)) + ",\n  \"firmware\": " + firmware +
                     ",\n  \"readers\": [";
  const std::vector<TRow> rows = Rows(form, refused);
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& row = rows[i];
    json += i == 0 ? "\n" : ",\n";
    json += "    {\"reader\": " + JsonString(row.Reader) + ", \"name\": " + JsonString(row.Name) +
            ", \"firmware\": " + JsonTextOrNull(row.Dfu ? "" : row.Firmware) +
            ", \"bootloader\": " + JsonTextOrNull(row.Dfu ? row.Firmware : "") +
            ", \"driver\": " + JsonTextOrNull(row.Driver) +
            ", \"vendorId\": " + (row.VendorId ? JsonString(IntToHex(row.VendorId, 4)) : "null") +
            ", \"productId\": " + (row.ProductId ? JsonString(IntToHex(row.ProductId, 4)) : "null") +
            ", \"serial\": " + JsonTextOrNull(row.Serial) + ", \"status\": " + JsonString(StatusKey(row.Status)) +
            ", \"statusText\": " + JsonString(StatusText(row.Status)) + ", \"programFirmware\": " + carried + "}";
  }
  json += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

std::string UsageText() {
  return std::string("Usage: ") + kConsoleProgramName +
         " [OPTION...] [FILE]\n"
         "Lists the attached Vantor and VELDA readers with their firmware, or updates them.\n"
         "\n"
         "  -s, --silent          update every reader whose firmware is older than the program's\n"
         "      --ignore-version  with --silent: update readers at the same or a newer version too,\n"
         "                        and devices left in DFU mode\n"
         "      --ignore-dfu      leave devices in DFU mode out\n"
         "      --ignore-ccid     leave readers on a generic CCID driver out\n"
         "      --warn-ccid       refuse to update readers on a generic CCID driver\n"
         "      --no-wait         update the first listed device and end (exit status 1)\n"
         "      --check           decide as --silent would, update nothing, write no log\n"
         "                        (exit status 5 when a reader would be updated)\n"
         "      --file=FILE       use the firmware container FILE\n"
         "      --report=FILE     write a report of the run to FILE (JSON)\n"
         "      --json            list the readers as JSON\n"
         "      --enable-escape   allow the vendor escape in the PC/SC CCID driver (root)\n"
         "      --driver-folder=DIR  pcscd's driver folder (default $PCSCLITE_HP_DROPDIR,\n"
         "                        else /usr/lib/pcsc/drivers)\n"
         "  -h, --help            show this help and end\n"
         "      --version         show the version and end\n"
         "\n"
         "The Windows forms /silent, /ignoreversion, /ignoredfu, /ignoreccid, /warnccid, /nowait\n"
         "(also with '-', and /s, /iv, /id, /ic, /wc, /nw) keep working.\n"
         "Exit status: 0 done, 1 firmware unusable, 2 no fitting reader, 3 update failed,\n"
         "4 another run under way, 5 an update is available (--check), 64 bad option,\n"
         "71 run lock not set up (nothing done),\n"
         "74 Info.plist not changed, 77 not root.\n"
         "The log is " + LogFileName() + ". See reflasher(1).\n";
}

std::string VersionText() {
  return std::string(kConsoleProgramName) + " " + ProgramVersion().substr(1) + "\n" + kProgramTitle + " " +
         ProgramVersion() + "\n";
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
