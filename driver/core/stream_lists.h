// The device's lists of stream contexts as the cores see them: the request handler raises
// the per-stream flags through them and the activity worker combines and ages their masks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillon {

// The part of a stream context that other threads touch. A stream context embeds it.
struct StreamEntry {
  // Raised by set requests after the values they announce are stored (release); the audio
  // path clears a flag (acquire) before it reads those values.
  std::atomic<uint32_t> eqDirty{0};
  std::atomic<uint32_t> pl2Dirty{0};
  // Channel activity: written by the stream's writer, read and aged by the worker.
  std::atomic<uint32_t> detectedMask{0};
  std::atomic<uint64_t> lastWriteTime{0};
};

// One list with its own lock (a kernel mutex on the simulated platform).
class StreamList {
 public:
  // Capacity is reserved up front so adding never allocates under the lock.
  explicit StreamList(size_t capacity = 64) { entries_.reserve(capacity); }

  void add(StreamEntry* entry);
  // Adds entry unless the list already holds limit entries; returns whether it was added.
  bool addIfBelow(StreamEntry* entry, size_t limit);
  // Returns false when the entry is not in the list.
  bool remove(StreamEntry* entry);
  // Removes and returns the first entry, or null when the list is empty.
  StreamEntry* takeFirst();
  // Removes and returns the first entry for which pred(entry) holds, or null.
  template <class Pred>
  StreamEntry* takeIf(Pred&& pred) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (pred(*it)) {
        StreamEntry* entry = *it;
        entries_.erase(it);
        return entry;
      }
    }
    return nullptr;
  }
  // Removes and returns every entry.
  std::vector<StreamEntry*> takeAll();
  size_t size() const;

  // Runs fn(StreamEntry&) on every entry while holding the list lock.
  template <class Fn>
  void forEach(Fn&& fn) {
    std::lock_guard lock(mutex_);
    for (StreamEntry* entry : entries_) fn(*entry);
  }

  std::mutex& mutex() { return mutex_; }
  // Entries, for callers that hold mutex() themselves.
  const std::vector<StreamEntry*>& entriesLocked() const { return entries_; }

 private:
  mutable std::mutex mutex_;
  std::vector<StreamEntry*> entries_;
};

// Active and recycled stream contexts of one device.
class StreamLists {
 public:
  StreamList active;
  StreamList recycled{10};

  // Sets the flag in every active, then every recycled entry; takes one list lock at a time.
  void raiseEqDirty() { raise(&StreamEntry::eqDirty); }
  void raisePl2Dirty() { raise(&StreamEntry::pl2Dirty); }

 private:
  void raise(std::atomic<uint32_t> StreamEntry::*flag);
};

}  // namespace quillon
