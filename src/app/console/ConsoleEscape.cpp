// The console program's escape enabler: which readers the PC/SC driver
// refuses the vendor escape, the advice for them, and --enable-escape, which
// changes the driver's Info.plist and restarts pcscd.
#include "app/console/ConsoleMain.h"

#include <algorithm>
#include <filesystem>

#include "app/console/ConsoleParts.h"
#include "app/console/ConsoleView.h"
#include "driver/Device_Check.h"
#include "driver/PcscDriverBundle.h"
#include "platform/Files.h"

namespace rf {
namespace {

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

}  // namespace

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

}  // namespace rf
