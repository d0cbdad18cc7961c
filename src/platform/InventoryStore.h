// Where the program leaves the machine's inventory for the management tools:
// the program's last run and, per reader of the maker it listed, what it knew
// and did the last time it saw the reader. Entries of readers that are not
// attached any more stay.
//
// Windows: HKEY_LOCAL_MACHINE\SOFTWARE\Corvanex\Reflasher (the program's
// values) and its subkey Readers\<key> per reader, in the machine's 64-bit
// view on 64-bit Windows; text values are REG_SZ, numbers REG_DWORD. POSIX:
// the file "inventory.json" in the journal's folder (platform/PendingStore.h),
// replaced in one step on every run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rf {

struct TInventoryValue {
  std::string Name;
  std::string Text;     // a text value
  bool IsNumber = false;
  uint32_t Number = 0;  // a number value (IsNumber)
};
using TInventoryValues = std::vector<TInventoryValue>;

struct TInventoryReader {
  std::string Key;  // the reader's key: its serial number, or one made of its ids and name
  TInventoryValues Values;
};

struct TInventory {
  TInventoryValues Program;
  std::vector<TInventoryReader> Readers;
};

class IInventoryStore {
public:
  virtual ~IInventoryStore() = default;
  // Sets the program's values and each reader's; other readers' entries stay.
  // False when something could not be stored.
  virtual bool Write(const TInventory& inventory) = 0;
};

// The machine's inventory.
std::unique_ptr<IInventoryStore> SystemInventoryStore();

}  // namespace rf
