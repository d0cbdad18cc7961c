#include "app/FW_Pending.h"

#include <algorithm>

#include "base/FW_Format.h"
#include "app/FW_Params.h"

namespace rf {
namespace {

// Serial numbers compare without regard to ASCII case, as the registry
// compares its value names.
bool SameSerial(const std::string& a, const std::string& b) { return AsciiLowerCase(a) == AsciiLowerCase(b); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool TPendingEntry::Completes(const std::vector<uint16_t>& productIds, const std::string& version) const {
  if (Version.empty() || version.empty()) return false;
  if (std::find(productIds.begin(), productIds.end(), ProductId) == productIds.end()) return false;
  return AsciiLowerCase(Version) == AsciiLowerCase(version);
}

TPendingJournal::TPendingJournal(std::shared_ptr<IPendingStore> store) : store_(std::move(store)) {}

void TPendingJournal::Load() {
  entries_.clear();
  replaced_.clear();
  if (store_ && !store_->Read(entries_)) entries_.clear();
}

std::string TPendingJournal::EntryValue(uint16_t productId, const std::string& version) {
  return IntToHex(productId, 4) + " " + version;
}

bool TPendingJournal::ParseEntryValue(const std::string& value, uint16_t& productId, std::string& version) {
  productId = 0;
  version.clear();
  if (value.size() < 6 || value[4] != ' ') return false;
  unsigned id = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = HexValue(value[i]);
    if (digit < 0) return false;
    id = id * 16 + static_cast<unsigned>(digit);
  }
  // The version as the program writes it: digits, a dot, two hex digits.
  const std::string text = value.substr(5);
  const size_t dot = text.find('.');
  if (dot == 0 || dot == std::string::npos || text.size() - dot - 1 != 2) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    if (i < dot ? (text[i] < '0' || text[i] > '9') : HexValue(text[i]) < 0) return false;
  }
  productId = static_cast<uint16_t>(id);
  version = text;
  return true;
}

bool TPendingJournal::Begin(const std::string& serialNumber, uint16_t productId, const std::string& version) {
  if (serialNumber.empty() || !store_) return false;
  const std::string value = EntryValue(productId, version);
  // What this run replaces, so that an update that never reached the reader
  // can give it back.
  std::erase_if(replaced_, [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
  std::string before;
  for (const auto& entry : entries_)
    if (SameSerial(entry.first, serialNumber)) before = entry.second;
  if (!store_->Write(serialNumber, value)) return false;
  replaced_.emplace_back(serialNumber, before);
  bool updated = false;
  for (auto& entry : entries_)
    if (entry.first == serialNumber) {
      entry.second = value;
      updated = true;
    }
  if (!updated) entries_.emplace_back(serialNumber, value);
  return true;
}

void TPendingJournal::Abandon(const std::string& serialNumber) {
  if (serialNumber.empty() || !store_) return;
  const auto it = std::find_if(replaced_.begin(), replaced_.end(),
                               [&](const auto& entry) { return entry.first == serialNumber; });
  if (it == replaced_.end()) return;
  const std::string before = it->second;
  replaced_.erase(it);
  if (before.empty()) {
    Complete(serialNumber);
    return;
  }
  if (!store_->Write(serialNumber, before)) return;
  for (auto& entry : entries_)
    if (entry.first == serialNumber) entry.second = before;
}

void TPendingJournal::Complete(const std::string& serialNumber) {
  if (serialNumber.empty() || !store_) return;
  // Every spelling of the serial number that the store holds.
  for (const auto& entry : entries_)
    if (SameSerial(entry.first, serialNumber)) store_->Remove(entry.first);
  store_->Remove(serialNumber);
  std::erase_if(entries_, [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
  std::erase_if(replaced_, [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
}

std::optional<TPendingEntry> TPendingJournal::Find(const std::string& serialNumber) const {
  if (serialNumber.empty()) return std::nullopt;
  // The spelling of this run's Begin first, then any other.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& entry) { return entry.first == serialNumber; });
  if (it == entries_.end())
    it = std::find_if(entries_.begin(), entries_.end(),
                      [&](const auto& entry) { return SameSerial(entry.first, serialNumber); });
  if (it == entries_.end()) return std::nullopt;
  TPendingEntry entry;
  entry.SerialNumber = it->first;
  entry.Value = it->second;
  ParseEntryValue(entry.Value, entry.ProductId, entry.Version);
  return entry;
}

}  // namespace rf
