// The console program: the main window's start-up with a console view.
//
//   reflasher [OPTION...] [FILE]
//
// GNU long options (--silent, --ignore-version, --ignore-dfu, --ignore-ccid,
// --warn-ccid, --no-wait, --check, --file FILE, --report FILE, --json, --trace,
// --help, --version, --enable-escape, --driver-folder DIR) stand beside the Windows
// program's forms (/silent, -s, ...), which keep their meaning; an unknown
// long option ends the program with 64 (EX_USAGE). The long options are
// translated to the core's parameters; the console's own ones are handled
// here.
//
// With --silent it runs the update batch with a progress line per reader and
// ends with the batch's exit code (0, 1, 2 or 3; 4 when another run is under
// way). With --check it decides as --silent would, names the readers an
// update is available for and ends with 0 or 5. With --no-wait it runs the list timer as the window would. Otherwise
// it lists the readers the window would list (a table, or JSON with --json)
// and ends with 0. Readers of the maker whose vendor escape the PC/SC driver
// refuses get advice on standard error; --enable-escape (root) allows the
// escape in the driver's Info.plist and restarts pcscd.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/FW_Main.h"

namespace rf {

inline constexpr char kConsoleProgramName[] = "reflasher";

// sysexits.h codes the console program adds to the program's own.
constexpr int kExitUsage = 64;         // EX_USAGE: a bad command line
constexpr int kExitIoError = 74;       // EX_IOERR: the driver's Info.plist could not be changed
constexpr int kExitNoPermission = 77;  // EX_NOPERM: --enable-escape without root

// The command line, sorted: the core's parameters (long options translated
// to the Windows forms) and the console's own options.
struct TConsoleOptions {
  std::vector<std::string> Parameters;  // for TParams
  std::string FirmwareFile;             // --file FILE (the last one)
  bool Help = false;
  bool Version = false;
  bool Json = false;
  bool EnableEscape = false;
  std::optional<std::string> DriverFolder;  // --driver-folder DIR
  std::string Error;                        // set: a usage error, with this text
};

TConsoleOptions ParseConsoleOptions(const std::vector<std::string>& arguments);

// What the console program asks of the machine beyond the core's environment.
struct TConsoleSystem {
  bool Terminal = false;  // standard output is a terminal
  // pcscd's driver folder when no --driver-folder is given.
  std::string DriverFolder;
  // The folder the system's pcscd service loads its drivers from: a change
  // there is followed by "systemctl restart pcscd.service".
  std::string ServiceDriverFolder;
  std::function<bool()> RunsAsRoot;
  // Runs a command and returns its exit code (-1: not started).
  std::function<int(const std::vector<std::string>&)> RunCommand;

  // The machine's own: isatty, $PCSCLITE_HP_DROPDIR or /usr/lib/pcsc/drivers,
  // the effective user, posix_spawnp.
  static TConsoleSystem System();
};

// A reader of the maker whose vendor escape the driver refuses (it is not
// listed by the window's logic: it cannot be identified).
struct TRefusedReader {
  std::string Name;  // PC/SC name
  uint16_t ProductId = 0;
};
std::vector<TRefusedReader> EscapeRefusedReaders(const TFWTestForm& form);

// The advice for these readers: which Info.plist to change, how, and that
// pcscd must restart. driverFolder is the one the advice names.
std::vector<std::string> EscapeAdvice(const std::vector<TRefusedReader>& readers, const std::string& driverFolder,
                                      bool defaultFolder);

// The reader table (reader, firmware, driver, PID, serial, status).
std::vector<std::string> ReaderTable(const TFWTestForm& form, const std::vector<TRefusedReader>& refused);
// The same facts as JSON, with the firmware the program carries.
std::string ReaderJson(const TFWTestForm& form, const std::vector<TRefusedReader>& refused);

std::string UsageText();
std::string VersionText();

// Runs the program and returns its exit code. The parameters are
// environment.Parameters; its FirmwareFile is set from --file.
int RunConsole(TMainEnvironment environment, std::ostream& out, std::ostream& err,
               const TConsoleSystem& system = TConsoleSystem());

}  // namespace rf
