// The PC/SC driver bundles of pcsc-lite (Linux): pcscd loads a USB reader's
// driver from the bundle in its driver folder whose Info.plist lists the
// reader's vendor and product id. The distribution's CCID driver passes the
// vendor escape (SCardControl with SCARD_CTL_CODE(1)) to a reader only when
// bit 0x0001 of its ifdDriverOptions is set; it reads the value when pcscd
// loads it, so a change takes effect when pcscd restarts.
//
// Everything here works on texts and files; nothing is started or restarted.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace rf {

// Where pcscd looks for driver bundles unless told otherwise.
inline constexpr char kPcscDriverFolder[] = "/usr/lib/pcsc/drivers";
// The distribution's CCID driver bundle in that folder.
inline constexpr char kCcidBundleName[] = "ifd-ccid.bundle";
inline constexpr char kDriverOptionsKey[] = "ifdDriverOptions";
// DRIVER_OPTION_CCID_EXCHANGE_AUTHORIZED: the escape reaches the reader.
inline constexpr uint32_t kDriverOptionEscape = 0x0001;
// The copy of Info.plist made before the first change.
inline constexpr char kPlistBackupSuffix[] = ".reflasher-backup";

// The value of ifdDriverOptions in an Info.plist text ("0x0000" → 0);
// nothing when the key is missing or its value is not a hex number.
std::optional<uint32_t> ReadDriverOptions(const std::string& plist);

// The text with ifdDriverOptions set to value, written as "0x%04X"; a missing
// key is added at the end of the top-level dictionary. Empty when the text
// holds no dictionary.
std::string WithDriverOptions(const std::string& plist, uint32_t value);

// "0x0001".
std::string DriverOptionsText(uint32_t value);

// Whether the Info.plist lists this vendor id with this product id (any
// product of the vendor when productId is 0).
bool PlistListsDevice(const std::string& plist, uint16_t vendorId, uint16_t productId);

// The Info.plist that serves the device in this driver folder: the CCID
// bundle's when it lists the device, else the first bundle (by name) that
// does, else the CCID bundle's path (which may not exist).
std::string DriverPlistFor(const std::string& driverFolder, uint16_t vendorId, uint16_t productId);

// The outcome of allowing the escape in one Info.plist.
struct TEscapeChange {
  enum class TKind {
    Changed,         // the bit was added; Backup names the copy of the old file
    AlreadyAllowed,  // the bit was set already: nothing written
    Missing,         // no such file
    Failed,          // it could not be read, understood or written: Error
  };
  TKind Kind = TKind::Failed;
  std::string Plist;
  std::string Changed;  // the file written: Plist, or the target of the link at Plist
  uint32_t OldValue = 0;
  uint32_t NewValue = 0;
  std::string Backup;        // the backup's path (also when it existed already)
  bool BackupMade = false;   // false: a backup of an earlier change was kept
  std::string Error;
};

// Sets bit 0x0001 of ifdDriverOptions in the file. Only in a bundle whose
// folders are root's and writable by nobody else. A link at the name stays a
// link and its target is changed in its own folder (Debian's Info.plist is a
// link to the conffile /etc/libccid_Info.plist). Before writing, the text is
// copied to Info.plist.reflasher-backup beside the name unless something is
// there (an earlier backup holds the distribution's file and is never
// overwritten). The new text replaces the file in one step (ReplaceSystemFile)
// and keeps its mode and owner. XML comments are skipped when the key is
// looked for, here and in the readers above.
TEscapeChange AllowEscapeInPlist(const std::string& plistPath);

}  // namespace rf
