// replug: restarts every present USB device whose instance id contains
// "USB\VID_" + vendor id + "&PID_" + product id, by asking the class installer
// to re-apply the device's configuration.
//
//   replug product-id [vendor-id]      (vendor id default F1A9)
//
// Exit codes: 0 the device list was read and every matching device was asked
// to restart (also when none matched or a restart failed); 1 no product id;
// 2 the device list could not be read; 3 the arguments are too long for the
// pattern (nothing is touched). Prints nothing and shows no window.
//
// One source for the x86 and the x64 build; the record sizes come from the
// platform headers of each.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cwchar>

#include "platform/DynLib.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNoProductId = 1;
constexpr int kExitNoDeviceList = 2;
constexpr int kExitPatternTooLong = 3;

constexpr size_t kPatternChars = 200;  // the pattern and its closing NUL
constexpr ULONG kIdChars = 200;        // instance id buffer

// "USB\VID_" + vendor + "&PID_" + product into pattern; false when it would
// not fit with its NUL.
bool BuildPattern(const wchar_t* vendorId, const wchar_t* productId, wchar_t (&pattern)[kPatternChars]) {
  static const wchar_t kHead[] = L"USB\\VID_";
  static const wchar_t kMiddle[] = L"&PID_";
  const size_t length = wcslen(kHead) + wcslen(vendorId) + wcslen(kMiddle) + wcslen(productId);
  if (length >= kPatternChars) return false;
  pattern[0] = L'\0';
  wcscat(pattern, kHead);
  wcscat(pattern, vendorId);
  wcscat(pattern, kMiddle);
  wcscat(pattern, productId);
  return true;
}

// The device's instance id. The configuration manager answers first; where it
// answers success with an empty id (Wine), SetupAPI gives the same id.
bool InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device, wchar_t (&id)[kIdChars + 1]) {
  id[0] = L'\0';
  id[kIdChars] = L'\0';
  if (CM_Get_Device_ID_ExW(device.DevInst, id, kIdChars, 0, nullptr) != CR_SUCCESS) return false;
  if (id[0] != L'\0') return true;
  return SetupDiGetDeviceInstanceIdW(set, &device, id, kIdChars, nullptr) != FALSE;
}

// Asks the class installer to re-apply the device's configuration. Whether it
// worked, or asks for a reboot, does not change what the tool does next.
void Restart(HDEVINFO set, SP_DEVINFO_DATA& device) {
  SP_PROPCHANGE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  params.StateChange = DICS_PROPCHANGE;
  params.Scope = DICS_FLAG_CONFIGSPECIFIC;
  params.HwProfile = 0;
  if (!SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof params)) return;
  if (!SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device)) return;
  SP_DEVINSTALL_PARAMS_W installParams{};
  installParams.cbSize = sizeof installParams;
  SetupDiGetDeviceInstallParamsW(set, &device, &installParams);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // It runs elevated from a temporary folder: whatever it loads by name comes
  // from the system folder.
  rf::RestrictDllSearch();
  if (argc < 2) return kExitNoProductId;
  wchar_t pattern[kPatternChars];
  if (!BuildPattern(argc >= 3 ? argv[2] : L"F1A9", argv[1], pattern)) return kExitPatternTooLong;

  const HDEVINFO set =
      SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return kExitNoDeviceList;
  SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
  detail.cbSize = sizeof detail;
  if (!SetupDiGetDeviceInfoListDetailW(set, &detail)) {
    SetupDiDestroyDeviceInfoList(set);
    return kExitNoDeviceList;
  }

  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    wchar_t id[kIdChars + 1];
    // Exact, case-sensitive: a composite device and each of its interfaces match.
    if (InstanceId(set, device, id) && wcsstr(id, pattern) != nullptr) Restart(set, device);
  }
  SetupDiDestroyDeviceInfoList(set);
  return kExitDone;
}
