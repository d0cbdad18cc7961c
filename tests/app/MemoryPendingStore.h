// The journal's store in memory, with a switch that makes writes fail.
#pragma once
#include "platform/PendingStore.h"

namespace rf::test {

class TMemoryPendingStore : public IPendingStore {
public:
  // Always succeeds, and hands back a copy of every stored pair in the order the pairs were first
  // written.
  bool Read(TStoredEntries& entries) override {
    entries = Entries;
    return true;
  }
  // With FailWrites set, fails and leaves Entries untouched; otherwise an existing key has its
  // value replaced in place, so each key appears at most once, and a new key is appended at the
  // end.
  bool Write(const std::string& key, const std::string& value) override {
    if (FailWrites) return false;
    for (auto& entry : Entries)
      if (entry.first == key) {
        entry.second = value;
        return true;
      }
    Entries.emplace_back(key, value);
    return true;
  }
  // Drops every pair with the key and reports success even when the key was not held.
  bool Remove(const std::string& key) override {
    std::erase_if(Entries, [&key](const auto& entry) { return entry.first == key; });
    return true;
  }
  bool Holds(const std::string& key) const {
    for (const auto& entry : Entries)
      if (entry.first == key) return true;
    return false;
  }

  TStoredEntries Entries;
  // Only Write checks this switch; Read and Remove still succeed while it is set.
  bool FailWrites = false;
};

}  // namespace rf::test
