// The console program's command line: the long options sorted into the
// core's parameters and the console's own, the help and the version texts.
#include "app/console/ConsoleMain.h"

#include "base/FW_Log.h"
#include "base/FW_Messages.h"

namespace rf {
namespace {

// A long option and what it stands for among the core's parameters.
struct TLongOption {
  const char* name;
  const char* coreForm;
};
constexpr TLongOption kCoreOptions[] = {
    {"silent", "/silent"},         {"ignore-version", "/ignoreversion"}, {"ignore-dfu", "/ignoredfu"},
    {"ignore-ccid", "/ignoreccid"}, {"warn-ccid", "/warnccid"},           {"no-wait", "/nowait"},
    {"check", "/check"},           {"trace", "/trace"},
};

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
         "      --trace           write a diagnostic trace (PC/SC calls, system errors) beside\n"
         "                        the log; REFLASHER_TRACE=1 in the environment does the same\n"
         "      --enable-escape   allow the vendor escape in the PC/SC CCID driver (root)\n"
         "      --driver-folder=DIR  pcscd's driver folder (default $PCSCLITE_HP_DROPDIR,\n"
         "                        else /usr/lib/pcsc/drivers)\n"
         "  -h, --help            show this help and end\n"
         "      --version         show the version and end\n"
         "\n"
         "The Windows forms /silent, /ignoreversion, /ignoredfu, /ignoreccid, /warnccid, /nowait,\n"
         "/trace (also with '-', and /s, /iv, /id, /ic, /wc, /nw, /tr) keep working.\n"
         "Exit status: 0 done, 1 firmware unusable, 2 no fitting reader, 3 update failed,\n"
         "4 another run under way, 5 an update is available (--check), 64 bad option,\n"
         "71 run lock not set up (nothing done),\n"
         "74 Info.plist not changed, 77 not root.\n"
         "The log is " + LogFileName() + ", the trace " + TraceFileName() + ". See reflasher(1).\n";
}

std::string VersionText() {
  return std::string(kConsoleProgramName) + " " + ProgramVersion().substr(1) + "\n" + kProgramTitle + " " +
         ProgramVersion() + "\n";
}

}  // namespace rf
