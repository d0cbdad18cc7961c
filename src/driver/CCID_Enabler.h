// The CCID escape enabler: Microsoft's generic USB CCID class driver passes
// escape commands to a reader only when EscapeCommandEnable = 1 stands among
// the device's driver parameters. The enabler writes that value under every
// registry instance of the device (or of its CCID interfaces) and restarts the
// device: in-process, or through the 64-bit restart tool (replug) when the
// program runs as a 32-bit process on 64-bit Windows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceRegistry.h"
#include "platform/DeviceTree.h"
#include "platform/ProcessHost.h"

namespace rf {

// Everything the enabler reaches the system through.
struct EnablerPlatform {
  std::unique_ptr<IDeviceTree> devices;
  std::unique_ptr<IDeviceRegistry> registry;  // nullptr: no driver registry (Linux)
  std::unique_ptr<IProcessHost> host;

  // The machine's own.
  static EnablerPlatform System();
};

// The interfaces whose registry keys get the value, in order; -1 stands for
// the device itself (no "&MI_0n" suffix).
std::vector<int32_t> EscapeInterfaces(uint16_t productId, uint8_t interfaceMode);

// "Vid_" + vendor id + "&Pid_" + product id (four upper-case hex digits each)
// and, for interface 0 or 1, "&MI_0" + the number.
std::string DeviceKeyName(uint16_t vendorId, uint16_t productId, int32_t interfaceNumber);

// Where the device keys live under HKEY_LOCAL_MACHINE.
extern const char* const kUsbEnumKey;  // "System\CurrentControlSet\Enum\USB\"

// Created for one run of the main window's handler and freed right after it.
class TCCIDEscapeEnabler {
public:
  // vendorId 0 stands for the maker's vendor id 0xF1A9.
  explicit TCCIDEscapeEnabler(uint16_t vendorId);
  TCCIDEscapeEnabler(uint16_t vendorId, EnablerPlatform platform);
  ~TCCIDEscapeEnabler();
  TCCIDEscapeEnabler(const TCCIDEscapeEnabler&) = delete;
  TCCIDEscapeEnabler& operator=(const TCCIDEscapeEnabler&) = delete;

  bool Available() const { return available_; }
  bool IsWow64() const { return isWow64_; }
  uint16_t VendorId() const { return vendorId_; }

  // The whole job for one product id: the value under every instance of the
  // interfaces the mode chooses (EscapeInterfaces), then the restart. False
  // when a device key could not be read or the restart failed or is
  // incomplete; always false where there is no driver registry.
  bool Enable(uint16_t productId, uint8_t interfaceMode);

  // Writes the value under all instances of one device key (interfaceNumber
  // -1: the device itself). A missing device key counts as done (notPresent).
  // Failed writes are ignored; false only when the key cannot be read.
  bool EnableInterface(uint16_t productId, int32_t interfaceNumber, bool& notPresent);

  // EscapeCommandEnable = 1 (REG_DWORD) under the instance key path (ending in
  // a separator) + "Device Parameters" (Vista) or
  // "Device Parameters\WUDFUsbccidDriver" (Windows 7 and later); the key is
  // created when missing. False on any registry error.
  bool WriteEscapeValue(const std::string& instanceKeyPath);

  // Restarts every present device of the vendor and product id in-process;
  // after the first failed restart the rest are only counted. True when no
  // restart failed (also when none matched).
  bool RestartMatching(uint16_t productId, int32_t& count);

  // Restarts the device selected in the set: the class installer re-applies
  // its configuration, and it must not ask for a restart or reboot.
  bool RestartOne(IDeviceSet& set);

  // Writes the restart tool (resource "RESTART64") as replug64.exe into a
  // new private folder in the temporary folder, runs it hidden for the
  // product id, waits up to 20 s and removes it and the folder again, on
  // every path. True when the tool ended with exit code 0.
  bool RestartWithTool(uint16_t productId);

  // Starts "path" arguments, processing window messages until it ends or the
  // time-out passes (the process is then left running). True when it was
  // started and ended with exit code 0.
  bool RunAndWait(const std::string& path, const std::string& arguments, uint32_t timeoutMs, bool visible);

  // The temporary folder with a trailing delimiter.
  std::string TempFolder();

  // Dispatches the window messages waiting in the queue.
  static void PumpMessages();

private:
  bool SevenOrLater();

  bool available_ = false;
  bool isWow64_ = false;
  uint16_t vendorId_ = 0;
  EnablerPlatform platform_;
};

}  // namespace rf
