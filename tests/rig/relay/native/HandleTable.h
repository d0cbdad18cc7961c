// The relay's handle tables: the 32-bit context and card handles that Windows
// programs see, mapped to pcsc-lite's native ones, each owned by the session
// (one Windows process) that made it. A handle is found only by its own
// session, as a Windows context is valid only in the process that made it.
// Values are never reused during the relay's life, so a stale handle from an
// earlier session never reaches somebody else's context or card.
//
// Every context carries the service epoch it was made in (its cards share
// it), so that the caller can tell the handles of an earlier service run
// from the current ones.
//
// Thread safety: every method locks the table; the native calls are made by
// the callers outside the lock.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace rig::relay {

using NativeHandle = long;  // pcsc-lite's SCARDCONTEXT / SCARDHANDLE

class HandleTable {
public:
  // What a session or a context leaves behind for the caller to release natively.
  struct Leftovers {
    std::vector<NativeHandle> cards;
    std::vector<NativeHandle> contexts;
  };

  uint32_t AddContext(uint64_t session, NativeHandle native, uint64_t epoch = 0);
  // epoch (may be null): the epoch the context (or the card's context) was made in.
  bool FindContext(uint64_t session, uint32_t context, NativeHandle* native, uint64_t* epoch = nullptr) const;
  // Forgets the context and the cards connected through it.
  bool RemoveContext(uint64_t session, uint32_t context);

  uint32_t AddCard(uint64_t session, uint32_t context, NativeHandle native);
  bool FindCard(uint64_t session, uint32_t card, NativeHandle* native, uint64_t* epoch = nullptr) const;
  bool RemoveCard(uint64_t session, uint32_t card);

  // Forgets everything of one session and hands it over for release.
  Leftovers TakeSession(uint64_t session);
  // Native contexts of every session (to cancel waits on shutdown).
  std::vector<NativeHandle> AllContexts() const;
  // Native contexts made before `epoch` (to end their waits when the service stops).
  std::vector<NativeHandle> ContextsBefore(uint64_t epoch) const;
  size_t Count() const;

private:
  struct Entry {
    uint64_t session;
    NativeHandle native;
    uint32_t context;  // cards: the context they were connected through
    uint64_t epoch;
  };
  uint32_t NextValue();
  bool Find(const std::map<uint32_t, Entry>& map, uint64_t session, uint32_t key,
            NativeHandle* native, uint64_t* epoch) const;

  mutable std::mutex mutex_;
  uint32_t next_ = 0x00A10001;
  std::map<uint32_t, Entry> contexts_;
  std::map<uint32_t, Entry> cards_;
};

}  // namespace rig::relay
