#include "app/FW_Pending.h"

#include <algorithm>

#include "base/FW_Format.h"
#include "app/FW_Params.h"

namespace rf {
namespace {

// Serial numbers compare without regard to ASCII case, as the registry
// compares its value names.
bool SameSerial(const std::string& a, const std::string& b) { return AsciiLowerCase(a) == AsciiLowerCase(b); }

}  // namespace

TPendingJournal::TPendingJournal(std::shared_ptr<IPendingStore> store) : store_(std::move(store)) {}

void TPendingJournal::Load() {
  entries_.clear();
  if (store_ && !store_->Read(entries_)) entries_.clear();
}

std::string TPendingJournal::EntryValue(uint16_t productId, const std::string& version) {
  return IntToHex(productId, 4) + " " + version;
}

bool TPendingJournal::Begin(const std::string& serialNumber, uint16_t productId, const std::string& version) {
  if (serialNumber.empty() || !store_) return false;
  const std::string value = EntryValue(productId, version);
  if (!store_->Write(serialNumber, value)) return false;
  std::erase_if(entries_, [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
  entries_.emplace_back(serialNumber, value);
  return true;
}

void TPendingJournal::Complete(const std::string& serialNumber) {
  if (serialNumber.empty() || !store_) return;
  // Every spelling of the serial number that the store holds.
  for (const auto& entry : entries_)
    if (SameSerial(entry.first, serialNumber)) store_->Remove(entry.first);
  store_->Remove(serialNumber);
  std::erase_if(entries_, [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
}

bool TPendingJournal::IsPending(const std::string& serialNumber) const {
  if (serialNumber.empty()) return false;
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
}

}  // namespace rf
