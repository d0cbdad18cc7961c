#include "driver/CCID_Enabler.h"

#include "base/FW_Format.h"
#include "driver/Device_Check.h"
#include "platform/Clock.h"

namespace rf {
namespace {

constexpr const char* kEscapeValueName = "EscapeCommandEnable";
constexpr const char* kToolResource = "RESTART64";
constexpr uint32_t kToolTimeoutMs = 20000;
// How long one look at the running tool may block before the next messages
// are dispatched.
constexpr uint32_t kPollSliceMs = 10;

}  // namespace

const char* const kUsbEnumKey = "System\\CurrentControlSet\\Enum\\USB\\";

EnablerPlatform EnablerPlatform::System() {
  EnablerPlatform platform;
  platform.devices = SystemDeviceTree();
  platform.registry = SystemDeviceRegistry();
  platform.host = SystemProcessHost();
  return platform;
}

std::vector<int32_t> EscapeInterfaces(uint16_t productId, uint8_t interfaceMode) {
  switch (interfaceMode) {
    case 0xFF:
      // The product id tells the model: 0x?2? readers have two CCID
      // interfaces, 0x?5? readers theirs as interface 1.
      if ((productId & 0xF0) == 0x20) return {0, 1};
      if ((productId & 0xF0) == 0x50) return {1};
      return {-1};
    case 1:
      return {0, 1};
    case 2:
      return {1};
    default:
      return {-1};
  }
}

std::string DeviceKeyName(uint16_t vendorId, uint16_t productId, int32_t interfaceNumber) {
  std::string name = "Vid_" + IntToHex(vendorId, 4) + "&Pid_" + IntToHex(productId, 4);
  if (interfaceNumber >= 0) name += "&MI_0" + std::to_string(interfaceNumber);
  return name;
}

TCCIDEscapeEnabler::TCCIDEscapeEnabler(uint16_t vendorId) : TCCIDEscapeEnabler(vendorId, EnablerPlatform::System()) {}

TCCIDEscapeEnabler::TCCIDEscapeEnabler(uint16_t vendorId, EnablerPlatform platform)
    : vendorId_(vendorId != 0 ? vendorId : kMakerVendorId), platform_(std::move(platform)) {
  available_ = platform_.devices && platform_.devices->Available();
  isWow64_ = platform_.host && platform_.host->Version().major >= 5 && platform_.host->IsWow64();
}

TCCIDEscapeEnabler::~TCCIDEscapeEnabler() {
  available_ = false;
  platform_.devices.reset();
}

bool TCCIDEscapeEnabler::SevenOrLater() {
  if (!platform_.host) return false;
  const OsVersion version = platform_.host->Version();
  return (version.major == 6 && version.minor >= 1) || version.major >= 7;
}

bool TCCIDEscapeEnabler::Enable(uint16_t productId, uint8_t interfaceMode) {
  if (!platform_.registry) return false;  // no Windows driver to enable
  if (productId == 0x3A00 || productId == 0x3A01) return true;
  for (const int32_t interfaceNumber : EscapeInterfaces(productId, interfaceMode)) {
    bool notPresent = false;
    if (!EnableInterface(productId, interfaceNumber, notPresent)) return false;
  }
  if (isWow64_) return RestartWithTool(productId);
  int32_t count = 0;
  return RestartMatching(productId, count);
}

bool TCCIDEscapeEnabler::EnableInterface(uint16_t productId, int32_t interfaceNumber, bool& notPresent) {
  notPresent = false;
  if (!platform_.registry) return false;
  IDeviceRegistry& registry = *platform_.registry;
  const std::string deviceKey = kUsbEnumKey + DeviceKeyName(vendorId_, productId, interfaceNumber);
  if (!registry.KeyExists(deviceKey)) {
    notPresent = true;  // never attached: nothing to write
    return true;
  }
  std::vector<std::string> instances;
  if (!registry.SubKeyNames(deviceKey, instances)) return false;
  // Without administrator rights the writes fail; the restart is still tried.
  for (const std::string& instance : instances) WriteEscapeValue(deviceKey + "\\" + instance + "\\");
  return true;
}

bool TCCIDEscapeEnabler::WriteEscapeValue(const std::string& instanceKeyPath) {
  if (!platform_.registry) return false;
  const std::string parameters =
      SevenOrLater() ? "Device Parameters\\WUDFUsbccidDriver" : "Device Parameters";
  return platform_.registry->WriteDword(instanceKeyPath + parameters, kEscapeValueName, 1);
}

bool TCCIDEscapeEnabler::RestartMatching(uint16_t productId, int32_t& count) {
  count = 0;
  if (!available_) return false;
  bool allRestarted = true;
  const bool listed = ForEachMatchingDevice(*platform_.devices, DeviceIdPrefix(vendorId_, productId),
                                            [&](IDeviceSet& set, const std::string&) {
                                              ++count;
                                              if (allRestarted) allRestarted = RestartOne(set);
                                              return true;
                                            });
  return listed && allRestarted;
}

bool TCCIDEscapeEnabler::RestartOne(IDeviceSet& set) {
  if (!set.RequestPropertyChange()) return false;
  uint32_t flags = 0;
  if (!set.InstallFlags(flags)) return false;
  return (flags & (kInstallFlagNeedRestart | kInstallFlagNeedReboot)) == 0;
}

bool TCCIDEscapeEnabler::RestartWithTool(uint16_t productId) {
  if (!platform_.host) return false;
  IProcessHost& host = *platform_.host;
  std::vector<uint8_t> image;
  if (!host.LoadResource(kToolResource, image) || image.empty()) return false;
  // The tool runs elevated, and Windows looks for DLLs beside a program first.
  // The temporary folder may be shared (C:\Windows\Temp for SYSTEM, where
  // any user can create files), so the tool gets a fresh folder of its own
  // that only the system and administrators can write to.
  std::string folder;
  if (!host.CreatePrivateFolder(TempFolder(), folder)) return false;
  const std::string path = folder + "replug64.exe";
  bool restarted = false;
  // Created new: whatever is at the name is never written through.
  if (host.CreateNewFile(path, image)) {
    restarted = RunAndWait(path, IntToHex(productId, 4) + " " + IntToHex(vendorId_, 4), kToolTimeoutMs, false);
    host.Remove(path);
  }
  host.RemoveFolder(folder);
  return restarted;
}

bool TCCIDEscapeEnabler::RunAndWait(const std::string& path, const std::string& arguments, uint32_t timeoutMs,
                                    bool visible) {
  if (!platform_.host) return false;
  const std::unique_ptr<IChildProcess> process = platform_.host->Start("\"" + path + "\" " + arguments, visible);
  if (!process) return false;
  const uint32_t start = TickMs();
  bool ended = process->WaitForExit(0);
  while (!ended && static_cast<uint32_t>(TickMs() - start) < timeoutMs) {
    PumpMessages();
    ended = process->WaitForExit(kPollSliceMs);
  }
  uint32_t exitCode = 0;
  return ended && process->ExitCode(exitCode) && exitCode == 0;
}

std::string TCCIDEscapeEnabler::TempFolder() { return platform_.host ? platform_.host->TempFolder() : std::string(); }

void TCCIDEscapeEnabler::PumpMessages() { ProcessMessages(); }

}  // namespace rf
