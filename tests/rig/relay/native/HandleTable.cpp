#include "relay/native/HandleTable.h"

namespace rig::relay {

uint32_t HandleTable::NextValue() {
  // 0 means "no context" to callers and 0xFFFFFFFF "not connected".
  if (next_ == 0 || next_ == 0xFFFFFFFF) next_ = 1;
  return next_++;
}

bool HandleTable::Find(const std::map<uint32_t, Entry>& map, uint64_t session, uint32_t key,
                       NativeHandle* native, uint64_t* epoch) const {
  const auto it = map.find(key);
  if (it == map.end() || it->second.session != session) return false;
  *native = it->second.native;
  if (epoch) *epoch = it->second.epoch;
  return true;
}

uint32_t HandleTable::AddContext(uint64_t session, NativeHandle native, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  const uint32_t value = NextValue();
  contexts_[value] = Entry{session, native, value, epoch};
  return value;
}

bool HandleTable::FindContext(uint64_t session, uint32_t context, NativeHandle* native, uint64_t* epoch) const {
  std::lock_guard lock(mutex_);
  return Find(contexts_, session, context, native, epoch);
}

bool HandleTable::RemoveContext(uint64_t session, uint32_t context) {
  std::lock_guard lock(mutex_);
  const auto it = contexts_.find(context);
  if (it == contexts_.end() || it->second.session != session) return false;
  contexts_.erase(it);
  std::erase_if(cards_, [&](const auto& c) { return c.second.context == context; });
  return true;
}

uint32_t HandleTable::AddCard(uint64_t session, uint32_t context, NativeHandle native) {
  std::lock_guard lock(mutex_);
  const uint32_t value = NextValue();
  const auto ctx = contexts_.find(context);
  cards_[value] = Entry{session, native, context, ctx == contexts_.end() ? 0 : ctx->second.epoch};
  return value;
}

bool HandleTable::FindCard(uint64_t session, uint32_t card, NativeHandle* native, uint64_t* epoch) const {
  std::lock_guard lock(mutex_);
  return Find(cards_, session, card, native, epoch);
}

bool HandleTable::RemoveCard(uint64_t session, uint32_t card) {
  std::lock_guard lock(mutex_);
  const auto it = cards_.find(card);
  if (it == cards_.end() || it->second.session != session) return false;
  cards_.erase(it);
  return true;
}

HandleTable::Leftovers HandleTable::TakeSession(uint64_t session) {
  std::lock_guard lock(mutex_);
  Leftovers left;
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (it->second.session == session) {
      left.cards.push_back(it->second.native);
      it = cards_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    if (it->second.session == session) {
      left.contexts.push_back(it->second.native);
      it = contexts_.erase(it);
    } else {
      ++it;
    }
  }
  return left;
}

std::vector<NativeHandle> HandleTable::AllContexts() const {
  std::lock_guard lock(mutex_);
  std::vector<NativeHandle> all;
  for (const auto& c : contexts_) all.push_back(c.second.native);
  return all;
}

std::vector<NativeHandle> HandleTable::ContextsBefore(uint64_t epoch) const {
  std::lock_guard lock(mutex_);
  std::vector<NativeHandle> old;
  for (const auto& c : contexts_)
    if (c.second.epoch < epoch) old.push_back(c.second.native);
  return old;
}

size_t HandleTable::Count() const {
  std::lock_guard lock(mutex_);
  return contexts_.size() + cards_.size();
}

}  // namespace rig::relay
