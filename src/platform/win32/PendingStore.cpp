#include "platform/PendingStore.h"

#include <windows.h>

#include "platform/TextBytes.h"
#include "platform/Trace.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

constexpr wchar_t kPendingKey[] = L"SOFTWARE\\Corvanex\\Reflasher\\Pending";
// The same key for the 32-bit program on 64-bit Windows as for any other.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// A registry call's failure in the trace: what (the call and the key or
// value) and the error it returned.
void NoteRegistry(const std::string& what, LONG result) {
  NoteFailure(what + " HKLM\\SOFTWARE\\Corvanex\\Reflasher\\Pending", Win32Error(static_cast<uint32_t>(result)));
}

// Serial numbers are a device's bytes, not always text: a value name holds
// the key with control bytes, '%' and every byte that is not part of a valid
// UTF-8 sequence written as %XX, so that any key comes back as it went in.
std::string EscapeName(const std::string& key) { return PercentEscape(key, true); }

// The key of a value name. Entries written before names were escaped hold
// the key as it is: a name that is not exactly what escaping its decoded
// form gives is taken as such an entry.
std::string KeyOfName(const std::string& name) {
  const std::string key = PercentUnescape(name);
  return EscapeName(key) == name ? key : name;
}

// The name an entry of this key had before names were escaped, when it is
// not the escaped name and such an entry could have held this key: a key
// that is text without control characters and that Read would give back
// for that name. Empty otherwise.
std::string UnescapedName(const std::string& key) {
  for (size_t i = 0; i < key.size();) {
    const size_t length = Utf8SequenceLength(key, i);
    const auto b = static_cast<unsigned char>(key[i]);
    if (length == 0 || b < 0x20 || b == 0x7F) return std::string();
    i += length;
  }
  if (EscapeName(key) == key || KeyOfName(key) != key) return std::string();
  return key;
}

class TRegistryPendingStore : public IPendingStore {
public:
  bool Read(TStoredEntries& entries) override {
    entries.clear();
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_QUERY_VALUE | kView, &key);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) {
      NoteRegistry("RegOpenKeyExW", opened);
      return false;
    }
    bool ok = true;
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];  // the longest value name the registry allows, and its terminator
      DWORD nameLength = 16384;
      wchar_t data[512] = {};
      DWORD dataSize = sizeof(data) - sizeof(wchar_t);
      DWORD type = 0;
      const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataSize);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result == ERROR_MORE_DATA) continue;  // not one of ours
      if (result != ERROR_SUCCESS) {
        NoteRegistry("RegEnumValueW", result);
        ok = false;
        break;
      }
      if (type != REG_SZ) continue;
      size_t length = dataSize / sizeof(wchar_t);
      while (length > 0 && data[length - 1] == L'\0') --length;
      entries.emplace_back(KeyOfName(WideToUtf8(name, nameLength)), WideToUtf8(data, length));
    }
    RegCloseKey(key);
    return ok;
  }

  bool Write(const std::string& keyName, const std::string& value) override {
    HKEY key = nullptr;
    const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPendingKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_SET_VALUE | kView, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) {
      NoteRegistry("RegCreateKeyExW", created);
      return false;
    }
    const std::wstring data = Utf8ToWide(value);
    const LONG result =
        RegSetValueExW(key, Utf8ToWide(EscapeName(keyName)).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    // The entry must be on disk before the reader leaves normal mode.
    if (result == ERROR_SUCCESS)
      RegFlushKey(key);
    else
      NoteRegistry("RegSetValueExW " + EscapeName(keyName) + " in", result);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }

  bool Remove(const std::string& keyName) override {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_SET_VALUE | kView, &key);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) {
      NoteRegistry("RegOpenKeyExW", opened);
      return false;
    }
    const auto gone = [&keyName](LONG result) {
      if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return true;
      NoteRegistry("RegDeleteValueW " + EscapeName(keyName) + " in", result);
      return false;
    };
    bool removed = gone(RegDeleteValueW(key, Utf8ToWide(EscapeName(keyName)).c_str()));
    const std::string unescaped = UnescapedName(keyName);
    if (!unescaped.empty()) removed = gone(RegDeleteValueW(key, Utf8ToWide(unescaped).c_str())) && removed;
    RegCloseKey(key);
    return removed;
  }
};

}  // namespace

std::unique_ptr<IPendingStore> SystemPendingStore() { return std::make_unique<TRegistryPendingStore>(); }

}  // namespace rf
