/*
 * Keeps pointers to stream entries in vectors, each behind its own mutex. The lists do not own the
 * entries, so removing or taking one only drops the pointer and never frees the entry. Flags are
 * raised by walking the active list, then the recycled one.
 */
#include "driver/core/stream_lists.h"

#include <algorithm>

namespace quillon {

void StreamList::add(StreamEntry* entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

bool StreamList::remove(StreamEntry* entry) {
  std::lock_guard lock(mutex_);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool StreamList::addIfBelow(StreamEntry* entry, size_t limit) {
  std::lock_guard lock(mutex_);
  // Tested under the same lock as the push, so concurrent callers cannot exceed limit together.
  if (entries_.size() >= limit) return false;
  entries_.push_back(entry);
  return true;
}

StreamEntry* StreamList::takeFirst() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return nullptr;
  StreamEntry* entry = entries_.front();
  entries_.erase(entries_.begin());
  return entry;
}

std::vector<StreamEntry*> StreamList::takeAll() {
  std::lock_guard lock(mutex_);
  std::vector<StreamEntry*> taken;
  taken.swap(entries_);
  // The swap gave the reserved buffer away, so room is reserved again for later adds.
  entries_.reserve(taken.capacity());
  return taken;
}

size_t StreamList::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void StreamLists::raise(std::atomic<uint32_t> StreamEntry::*flag) {
  active.forEach([flag](StreamEntry& e) { (e.*flag).store(1, std::memory_order_release); });
  recycled.forEach([flag](StreamEntry& e) { (e.*flag).store(1, std::memory_order_release); });
}

}  // namespace quillon
