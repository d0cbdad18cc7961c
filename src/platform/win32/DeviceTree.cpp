// The device tree through SetupAPI (linked normally) and the configuration
// manager's CM_Get_Device_ID_ExA (loaded at run time from the system folder).
#include "platform/DeviceTree.h"

#include <windows.h>
#include <setupapi.h>

#include "platform/DynLib.h"
#include "platform/OsVersion.h"
#include "platform/Trace.h"

namespace rf {
namespace {

#ifndef _WIN64
static_assert(sizeof(SP_DEVINFO_LIST_DETAIL_DATA_A) == 287, "list detail record");
static_assert(sizeof(SP_DEVINFO_DATA) == 28, "device record");
static_assert(sizeof(SP_DEVINSTALL_PARAMS_A) == 296, "install parameters record");
#endif
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20, "property change parameters");

using CmGetDeviceIdExA = DWORD(WINAPI*)(DWORD device, char* buffer, ULONG length, ULONG flags, HANDLE machine);

constexpr DWORD kCrSuccess = 0;             // CR_SUCCESS
constexpr ULONG kIdBufferChars = 200;       // instance id buffer
constexpr DWORD kServiceBufferBytes = 201;  // SPDRP_SERVICE buffer
constexpr DWORD kHardwareIdBufferBytes = 200;

class SetupApiDeviceSet : public IDeviceSet {
public:
  SetupApiDeviceSet(HDEVINFO set, CmGetDeviceIdExA getDeviceId) : set_(set), getDeviceId_(getDeviceId) {}
  ~SetupApiDeviceSet() override { SetupDiDestroyDeviceInfoList(set_); }
  SetupApiDeviceSet(const SetupApiDeviceSet&) = delete;
  SetupApiDeviceSet& operator=(const SetupApiDeviceSet&) = delete;

  bool Select(uint32_t index) override {
    device_ = SP_DEVINFO_DATA{};
    device_.cbSize = sizeof device_;
    selected_ = SetupDiEnumDeviceInfo(set_, index, &device_) != FALSE;
    return selected_;
  }

  bool InstanceId(std::string& id) override {
    if (!selected_) return false;
    char buffer[kIdBufferChars + 1] = {};
    const DWORD result = getDeviceId_(device_.DevInst, buffer, kIdBufferChars, 0, nullptr);
    if (result != kCrSuccess) {
      NoteFailure("CM_Get_Device_ID_ExA", TextError("configuration manager result " + std::to_string(result)));
      return false;
    }
    id = std::string(buffer);
    if (!id.empty()) return true;
    // Wine's configuration manager answers success with an empty id; SetupAPI
    // knows the same id (on Windows both give the same text).
    char fallback[kIdBufferChars + 1] = {};
    if (!SetupDiGetDeviceInstanceIdA(set_, &device_, fallback, kIdBufferChars, nullptr)) {
      const TSysError why = LastSysError();
      NoteFailure("SetupDiGetDeviceInstanceIdA", why);
      return false;
    }
    id = std::string(fallback);
    return true;
  }

  bool ServiceName(std::string& name) override {
    return ReadText(SPDRP_SERVICE, kServiceBufferBytes, name);
  }

  bool FirstHardwareId(std::string& id) override {
    // A multi-string: its first string ends at the first NUL.
    return ReadText(SPDRP_HARDWAREID, kHardwareIdBufferBytes, id);
  }

  bool RequestPropertyChange() override {
    if (!selected_) return false;
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = DICS_PROPCHANGE;
    params.Scope = DICS_FLAG_CONFIGSPECIFIC;
    params.HwProfile = 0;
    if (SetupDiSetClassInstallParamsA(set_, &device_, &params.ClassInstallHeader, sizeof params) &&
        SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set_, &device_))
      return true;
    const TSysError why = LastSysError();
    NoteFailure("DIF_PROPERTYCHANGE", why);
    return false;
  }

  bool InstallFlags(uint32_t& flags) override {
    if (!selected_) return false;
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    if (!SetupDiGetDeviceInstallParamsA(set_, &device_, &params)) {
      const TSysError why = LastSysError();
      NoteFailure("SetupDiGetDeviceInstallParamsA", why);
      return false;
    }
    flags = params.Flags;
    return true;
  }

private:
  bool ReadText(DWORD property, DWORD size, std::string& text) {
    if (!selected_) return false;
    char buffer[kServiceBufferBytes + 1] = {};  // one zero beyond what the call may fill
    if (!SetupDiGetDeviceRegistryPropertyA(set_, &device_, property, nullptr, reinterpret_cast<BYTE*>(buffer), size,
                                           nullptr))
      return false;
    text = std::string(buffer);
    return true;
  }

  HDEVINFO set_;
  CmGetDeviceIdExA getDeviceId_;
  SP_DEVINFO_DATA device_{};
  bool selected_ = false;
};

class SetupApiDeviceTree : public IDeviceTree {
public:
  SetupApiDeviceTree() {
    // The configuration manager's entry points live in SetupAPI from Windows
    // 2000 on, in CfgMgr32 before.
    WindowsVersionInfo version;
    const bool modern = !ReadWindowsVersion(version) || version.major >= 5;
    const char* name = modern ? "setupapi.dll" : "CfgMgr32.dll";
    TSysError why;
    library_ = LoadSystemLibrary(name, &why);
    getDeviceId_ = reinterpret_cast<CmGetDeviceIdExA>(LibSymbol(library_, "CM_Get_Device_ID_ExA"));
    if (!library_)
      NoteFailure(std::string("load ") + name, why);
    else if (!getDeviceId_)
      NoteFailure("look up CM_Get_Device_ID_ExA", TextError(std::string(name) + " lacks it"));
  }
  ~SetupApiDeviceTree() override {
    getDeviceId_ = nullptr;
    FreeSystemLibrary(library_);
  }
  SetupApiDeviceTree(const SetupApiDeviceTree&) = delete;
  SetupApiDeviceTree& operator=(const SetupApiDeviceTree&) = delete;

  bool Available() const override { return getDeviceId_ != nullptr; }

  std::unique_ptr<IDeviceSet> OpenPresent() override {
    if (!getDeviceId_) return nullptr;
    const HDEVINFO set = SetupDiGetClassDevsExA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr,
                                                nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
      const TSysError why = LastSysError();
      NoteFailure("SetupDiGetClassDevsExA", why);
      return nullptr;
    }
    SP_DEVINFO_LIST_DETAIL_DATA_A detail{};
    detail.cbSize = sizeof detail;
    if (!SetupDiGetDeviceInfoListDetailA(set, &detail)) {
      const TSysError why = LastSysError();
      NoteFailure("SetupDiGetDeviceInfoListDetailA", why);
      SetupDiDestroyDeviceInfoList(set);
      return nullptr;
    }
    return std::make_unique<SetupApiDeviceSet>(set, getDeviceId_);
  }

private:
  LibHandle library_ = nullptr;
  CmGetDeviceIdExA getDeviceId_ = nullptr;
};

}  // namespace

std::unique_ptr<IDeviceTree> SystemDeviceTree() { return std::make_unique<SetupApiDeviceTree>(); }

}  // namespace rf
