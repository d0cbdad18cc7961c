// The machine part of the registry (HKEY_LOCAL_MACHINE) as far as the driver
// environment needs it: device instance keys and their driver parameters.
// Paths are relative to the root and use single backslashes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rf {

class IDeviceRegistry {
public:
  virtual ~IDeviceRegistry() = default;

  // False only when the key is known not to exist; a key that exists but
  // cannot be opened counts as existing.
  virtual bool KeyExists(const std::string& path) = 0;

  // Opens the key read-only and lists the names of its subkeys in the order
  // the registry gives them; false when it cannot be opened or listed.
  virtual bool SubKeyNames(const std::string& path, std::vector<std::string>& names) = 0;

  // Opens the key for writing, creating it (and missing parents) when needed,
  // and sets a REG_DWORD value; false on any registry error.
  virtual bool WriteDword(const std::string& path, const std::string& valueName, uint32_t data) = 0;
};

// The machine's registry; nullptr on a platform without one (Linux).
std::unique_ptr<IDeviceRegistry> SystemDeviceRegistry();

}  // namespace rf
