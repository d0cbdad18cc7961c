// The journal of interrupted updates. Before a reader leaves normal mode for
// an update its serial number goes into the journal with its product id and
// the firmware version being written; only a complete update (the flash and
// the configuration records) takes it out again. A reader whose serial number
// is in the journal at start-up has not received everything, whatever version
// it reports: it needs the update, in every mode.
//
// A reader without a serial number cannot be recognised later and is not
// journalled.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PendingStore.h"

namespace rf {

class TPendingJournal {
public:
  // store may be null: then nothing is journalled and nothing is pending.
  explicit TPendingJournal(std::shared_ptr<IPendingStore> store = nullptr);

  // Reads the store (start-up).
  void Load();
  // Records the update of the reader with serialNumber as pending; false when
  // it is not journalled (no serial number, no store, or the store failed).
  bool Begin(const std::string& serialNumber, uint16_t productId, const std::string& version);
  // The update of serialNumber is complete: its entry goes.
  void Complete(const std::string& serialNumber);
  // Whether an update of this serial number was started and never completed.
  // Serial numbers are compared without regard to ASCII case, as the
  // registry compares its value names.
  bool IsPending(const std::string& serialNumber) const;

  // The stored value of an entry: product id (four hex digits) and version.
  static std::string EntryValue(uint16_t productId, const std::string& version);

private:
  std::shared_ptr<IPendingStore> store_;
  TStoredEntries entries_;
};

}  // namespace rf
