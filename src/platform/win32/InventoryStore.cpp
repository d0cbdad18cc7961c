#include "platform/InventoryStore.h"

#include <windows.h>

#include "platform/Trace.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

constexpr wchar_t kProgramKey[] = L"SOFTWARE\\Corvanex\\Reflasher";
constexpr wchar_t kReadersKey[] = L"SOFTWARE\\Corvanex\\Reflasher\\Readers\\";
// The same keys for the 32-bit program on 64-bit Windows as for any other.
constexpr REGSAM kView = KEY_WOW64_64KEY;

bool WriteValues(const std::wstring& path, const TInventoryValues& values) {
  HKEY key = nullptr;
  const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE | kView, nullptr, &key, nullptr);
  if (created != ERROR_SUCCESS) {
    NoteFailure("RegCreateKeyExW HKLM\\" + WideToUtf8(path), Win32Error(static_cast<uint32_t>(created)));
    return false;
  }
  bool ok = true;
  for (const TInventoryValue& value : values) {
    const std::wstring name = Utf8ToWide(value.Name);
    LONG result;
    if (value.IsNumber) {
      const DWORD number = value.Number;
      result = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      const std::wstring text = Utf8ToWide(value.Text);
      result = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (result != ERROR_SUCCESS)
      NoteFailure("RegSetValueExW " + value.Name + " in HKLM\\" + WideToUtf8(path),
                  Win32Error(static_cast<uint32_t>(result)));
    ok = ok && result == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

class TRegistryInventoryStore : public IInventoryStore {
public:
  bool Write(const TInventory& inventory) override {
    bool ok = WriteValues(kProgramKey, inventory.Program);
    for (const TInventoryReader& reader : inventory.Readers)
      ok = WriteValues(kReadersKey + Utf8ToWide(reader.Key), reader.Values) && ok;
    return ok;
  }
};

}  // namespace

std::unique_ptr<IInventoryStore> SystemInventoryStore() { return std::make_unique<TRegistryInventoryStore>(); }

}  // namespace rf
