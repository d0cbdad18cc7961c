// The journal of interrupted updates. Before a reader leaves normal mode for
// an update its serial number goes into the journal with its product id and
// the firmware version being written; only a complete update (the flash and
// the configuration records) takes it out again. A reader whose serial number
// is in the journal at start-up has not received everything, whatever version
// it reports: it needs the update, in every mode, but only from the firmware
// the entry names (see Completes): the journal finishes an interrupted update
// and never starts another one.
//
// A reader without a serial number cannot be recognised later and is not
// journalled.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PendingStore.h"

namespace rf {

// One journalled update, as stored.
struct TPendingEntry {
  std::string SerialNumber;
  std::string Value;        // as stored: "PID version", e.g. "3A10 1.01"
  uint16_t ProductId = 0;   // parsed from Value; 0 when Value does not parse
  std::string Version;      // parsed from Value; empty when Value does not parse

  // Whether the update it names is the one a firmware of this version for
  // these product ids writes.
  bool Completes(const std::vector<uint16_t>& productIds, const std::string& version) const;
};

class TPendingJournal {
public:
  // store may be null: then nothing is journalled and nothing is pending.
  explicit TPendingJournal(std::shared_ptr<IPendingStore> store = nullptr);

  // Reads the store (start-up).
  void Load();
  // Records the update of the reader with serialNumber as pending; false when
  // it is not journalled (no serial number, no store, or the store failed).
  // The entry it replaces, if any, is kept for Abandon.
  bool Begin(const std::string& serialNumber, uint16_t productId, const std::string& version);
  // The update begun for serialNumber never reached the reader (it provably
  // stayed in normal mode): the journal is as it was before Begin.
  void Abandon(const std::string& serialNumber);
  // The update of serialNumber is complete: its entry goes.
  void Complete(const std::string& serialNumber);
  // The entry of this serial number, if any. Serial numbers are compared
  // without regard to ASCII case, as the registry compares its value names.
  std::optional<TPendingEntry> Find(const std::string& serialNumber) const;
  bool Empty() const { return entries_.empty(); }

  // The stored value of an entry: product id (four hex digits) and version.
  static std::string EntryValue(uint16_t productId, const std::string& version);
  // The parts of a stored value; false when it is not of that form.
  static bool ParseEntryValue(const std::string& value, uint16_t& productId, std::string& version);

private:
  std::shared_ptr<IPendingStore> store_;
  TStoredEntries entries_;
  // What Begin replaced, per serial number (as stored; empty value: nothing).
  TStoredEntries replaced_;
};

}  // namespace rf
