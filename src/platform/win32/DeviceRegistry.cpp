// HKEY_LOCAL_MACHINE through the wide registry API.
#include "platform/DeviceRegistry.h"

#include <windows.h>

#include "platform/Trace.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

void NoteRegistry(const std::string& what, const std::string& path, LONG result) {
  NoteFailure(what + " HKLM\\" + path, Win32Error(static_cast<uint32_t>(result)));
}

class Win32DeviceRegistry : public IDeviceRegistry {
public:
  bool KeyExists(const std::string& path) override {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(path).c_str(), 0, KEY_QUERY_VALUE, &key);
    if (result == ERROR_SUCCESS) {
      RegCloseKey(key);
      return true;
    }
    return result != ERROR_FILE_NOT_FOUND && result != ERROR_PATH_NOT_FOUND;
  }

  bool SubKeyNames(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(path).c_str(), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
      // A key that is not there is an answer, not a failure.
      if (opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND) NoteRegistry("RegOpenKeyExW", path, opened);
      return false;
    }
    bool ok = true;
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];  // registry key names have at most 255 characters
      DWORD length = 256;
      const LONG result = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS) {
        NoteRegistry("RegEnumKeyExW", path, result);
        ok = false;
        break;
      }
      names.push_back(WideToUtf8(name, length));
    }
    RegCloseKey(key);
    return ok;
  }

  bool WriteDword(const std::string& path, const std::string& valueName, uint32_t data) override {
    HKEY key = nullptr;
    const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(path).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) {
      NoteRegistry("RegCreateKeyExW", path, created);
      return false;
    }
    const DWORD value = data;
    const LONG result = RegSetValueExW(key, Utf8ToWide(valueName).c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) NoteRegistry("RegSetValueExW " + valueName + " in", path, result);
    return result == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<IDeviceRegistry> SystemDeviceRegistry() { return std::make_unique<Win32DeviceRegistry>(); }

}  // namespace rf
