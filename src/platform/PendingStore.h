// Where the program keeps the updates it has started and not finished, so
// that a run that was killed or lost its reader half-way is completed by the
// next one. One text value per key (the reader's serial number).
//
// Windows: the values of HKEY_LOCAL_MACHINE\SOFTWARE\Corvanex\Reflasher\Pending
// (the machine's 64-bit view on 64-bit Windows). POSIX: the file "pending" in
// $STATE_DIRECTORY when set, else /var/lib/reflasher for root, else
// $XDG_STATE_HOME/reflasher (~/.local/state/reflasher); one line per entry,
// replaced in one step on every change, the new file and the folder flushed
// to the disk before Write returns.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rf {

using TStoredEntries = std::vector<std::pair<std::string, std::string>>;

class IPendingStore {
public:
  virtual ~IPendingStore() = default;
  // Every entry; an empty list when there is no store yet. False when the
  // store exists but cannot be read.
  virtual bool Read(TStoredEntries& entries) = 0;
  // Adds or replaces one entry; false when it could not be stored. A store
  // that exists but cannot be read now is left as it is (false; POSIX): it may hold
  // other entries.
  virtual bool Write(const std::string& key, const std::string& value) = 0;
  // Removes one entry; true when it is gone (or was never there).
  virtual bool Remove(const std::string& key) = 0;
};

// The machine's store.
std::unique_ptr<IPendingStore> SystemPendingStore();

}  // namespace rf
