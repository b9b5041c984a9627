/*
 * Delivers events to open handles, either straight into waiting reads or into a ring kept per
 * handle. A read takes queued records at once and goes pending only while its handle's queue is
 * empty; raiseEvent later claims it, fills it and moves it to a local list. Lists, rings and
 * counts change under mutex_, but completion waits until the lock is released, because complete()
 * may call back into the queue. Whoever wins the claim on a pending read finishes it with
 * releaseBuffer, complete and releaseHold, in that order.
 */
#include "driver/core/event_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon {

// One open of the control interface. Its queue is a ring of kMaxQueued records taken when
// the handle is created, so delivering an event never allocates.
struct ControlHandle {
  explicit ControlHandle(Originator o) : owner(o) {}

  // i counts from the oldest record and must be below queuedCount; with head 98, record 3 is in
  // slot 1.
  const EventRecord& at(uint32_t i) const { return ring[(head + i) % EventQueue::kMaxQueued]; }
  void popOldest() {
    head = (head + 1) % EventQueue::kMaxQueued;
    --queuedCount;
  }
  // A full ring gives up its oldest record for the new one. With head 0 and 100 records, head
  // moves to 1 and the new record lands in slot (1 + 99) % 100 = 0.
  void append(const EventRecord& record) {
    if (queuedCount == EventQueue::kMaxQueued) {
      popOldest();
      ++droppedCount;
    }
    ring[(head + queuedCount) % EventQueue::kMaxQueued] = record;
    ++queuedCount;
  }
  void clearQueue() {
    head = 0;
    queuedCount = 0;
  }

  Originator owner;
  // Only the queuedCount slots from head onwards, wrapping at the end, hold live records;
  // clearQueue leaves the old bytes in place.
  std::array<EventRecord, EventQueue::kMaxQueued> ring;
  uint32_t head = 0;
  uint32_t queuedCount = 0;
  PendingReadList pendingReads;
  uint32_t pendingCount = 0;
  bool isReader = false;
  uint64_t droppedCount = 0;
};

// A read has a single next_ link, so it must have left one list before it is pushed on another.
void PendingReadList::push(PendingRead& read) {
  read.next_ = nullptr;
  if (tail)
    tail->next_ = &read;
  else
    head = &read;
  tail = &read;
}

PendingRead* PendingReadList::pop() {
  PendingRead* read = head;
  if (!read) return nullptr;
  head = read->next_;
  if (!head) tail = nullptr;
  read->next_ = nullptr;
  return read;
}

bool PendingReadList::remove(PendingRead& read) {
  PendingRead* prev = nullptr;
  for (PendingRead* r = head; r; prev = r, r = r->next_) {
    if (r != &read) continue;
    (prev ? prev->next_ : head) = r->next_;
    // Removing the last element moves tail back to its predecessor, or to null when the list is
    // now empty, which push relies on.
    if (tail == r) tail = prev;
    r->next_ = nullptr;
    return true;
  }
  return false;
}

EventQueue::EventQueue(const SystemClock& clock) : clock_(clock) {}

// Runs in the body, while handles_ and mutex_ still exist. It does not wait for reads the host is
// already cancelling, so those cancelRead calls must have returned before destruction.
EventQueue::~EventQueue() { cancelAll(nullptr); }

NTSTATUS EventQueue::createHandle(Originator owner) {
  // Null is refused because raiseEvent and cancelAll give it the meaning of no particular handle.
  if (!owner) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  try {
    handles_.push_back(std::make_unique<ControlHandle>(owner));
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

// The pointer is good only while the lock is held, since closeHandle can free the handle
// afterwards.
ControlHandle* EventQueue::findLocked(Originator owner) const {
  for (const auto& handle : handles_)
    if (handle->owner == owner) return handle.get();
  return nullptr;
}

NTSTATUS EventQueue::read(PendingRead& read) {
  // Checked before the handle is looked up, so a read that is too short never turns its handle
  // into a reader.
  if (read.length() < kMinReadLength) {
    read.complete(STATUS_BUFFER_TOO_SMALL, kMinReadLength);
    return STATUS_BUFFER_TOO_SMALL;
  }
  NTSTATUS status = STATUS_NOT_FOUND;
  uint32_t information = 0;
  bool held = false;
  bool prepared = false;
  bool takenBack = false;
  {
    std::lock_guard lock(mutex_);
    ControlHandle* handle = findLocked(read.owner());
    if (handle) {
      // Set before the read is served or prepared, so collecting starts even if the steps below
      // fail.
      if (!handle->isReader) {
        handle->isReader = true;
        ++readerCount_;
      }
      if (handle->queuedCount > 0) {
        const Fill fill = fillRead(read, *handle, nullptr, true);
        status = fill.status;
        information = fill.written;
      } else {
        status = read.acquireHold();
        held = NT_SUCCESS(status);
        if (held) {
          status = read.prepareBuffer();
          prepared = NT_SUCCESS(status);
        }
        if (prepared) {
          // Link and counts must be in place before installCancel: from then on a cancellation may
          // win the read, and cancelRead, waiting for the lock, finds the handle through
          // queuedOn_.
          handle->pendingReads.push(read);
          read.queuedOn_ = handle;
          ++handle->pendingCount;
          ++totalPending_;
          // If installCancel fails and claim fails too, the cancellation already owns the read and
          // will complete it, so it stays linked and counts as pending.
          if (!read.installCancel() && read.claim()) {
            // Cancelled before the routine was in place, and nobody else owns it yet.
            handle->pendingReads.remove(read);
            read.queuedOn_ = nullptr;
            --handle->pendingCount;
            --totalPending_;
            takenBack = true;
          } else {
            // Once the lock is released another thread may complete the read and its host may free
            // it, so nothing here touches it again.
            return STATUS_PENDING;
          }
        }
      }
    }
  }
  if (takenBack) {
    read.releaseBuffer();
    read.complete(STATUS_CANCELLED, 0);
    read.releaseHold();
    return STATUS_PENDING;
  }
  if (prepared) read.releaseBuffer();
  read.complete(status, NT_SUCCESS(status) ? information : 0);
  if (held) read.releaseHold();
  return status;
}

// Copies header and payload back to back without padding and stops at the first queued record that
// does not fit. An unmappable buffer returns before any record is removed, so the queue stays
// intact.
EventQueue::Fill EventQueue::fillRead(PendingRead& read, ControlHandle& handle,
                                      const EventRecord* newRecord, bool consume) {
  uint8_t* out = read.mapBuffer();
  if (!out) return {STATUS_UNSUCCESSFUL, 0, 0};
  const uint32_t length = read.length();
  uint32_t written = 0;
  uint32_t records = 0;
  auto put = [&](const EventRecord& record) {
    const uint32_t need = sizeof(EventRecordHeader) + record.header.size;
    // written never exceeds length, so the unsigned subtraction cannot wrap. In a 128-byte read,
    // two 56-byte records leave 16 bytes and a third is refused.
    if (length - written < need) return false;
    std::memcpy(out + written, &record.header, sizeof(EventRecordHeader));
    std::memcpy(out + written + sizeof(EventRecordHeader), record.payload.data(),
                record.header.size);
    written += need;
    ++records;
    return true;
  };
  // When consuming, i stays 0 and the shrinking queuedCount ends the loop; otherwise i walks over
  // records that stay queued.
  for (uint32_t i = 0; i < handle.queuedCount;) {
    if (!put(handle.at(i))) break;
    if (consume)
      handle.popOldest();
    else
      ++i;
  }
  if (newRecord) put(*newRecord);
  return {STATUS_SUCCESS, written, records};
}

void EventQueue::raiseEvent(uint32_t code, const void* payload, uint32_t size,
                            Originator originator) {
  // An oversized event is dropped whole, since the copy below goes into a fixed array of
  // kMaxEventPayload bytes.
  if (size > kMaxEventPayload) return;
  EventRecord record;
  // The time is taken once, before the loop, so the copies for different handles agree.
  record.header = {code, size, clock_.systemTime()};
  if (size > 0) std::memcpy(record.payload.data(), payload, size);

  PendingReadList done;
  {
    std::lock_guard lock(mutex_);
    if (readerCount_ == 0) return;
    for (const auto& handlePtr : handles_) {
      ControlHandle& handle = *handlePtr;
      if (originator && handle.owner == originator) continue;
      if (handle.pendingReads.empty()) {
        if (handle.isReader) handle.append(record);
        continue;
      }
      uint32_t placed = 0;
      for (PendingRead* read = handle.pendingReads.head; read;) {
        // Saved first, because remove and done.push both overwrite next_.
        PendingRead* next = read->next_;
        if (read->claim()) {
          handle.pendingReads.remove(*read);
          read->queuedOn_ = nullptr;
          // Nothing is consumed here, so each read claimed in this pass is filled from the same
          // records.
          const Fill fill = fillRead(*read, handle, &record, false);
          read->doneStatus_ = fill.status;
          read->doneInformation_ = fill.written;
          placed = std::max(placed, fill.records);
          --handle.pendingCount;
          --totalPending_;
          done.push(*read);
        }
        read = next;
      }
      // More records placed than were queued means the new one went out as well. With an empty
      // queue and one filled read, 1 > 0 and nothing is kept; if mapping failed or no read could
      // be claimed, placed is 0 and the record is queued.
      if (placed > handle.queuedCount) {
        handle.clearQueue();
      } else {
        // Free what went out before appending, so a full queue drops nothing undelivered.
        for (uint32_t i = 0; i < placed; ++i) handle.popOldest();
        handle.append(record);
      }
    }
  }
  finishPending(done);
}

// Leaves isReader as it is, so a handle that has been cleaned up goes on collecting events.
void EventQueue::claimAllLocked(ControlHandle& handle, PendingReadList& claimed) {
  for (PendingRead* read = handle.pendingReads.head; read;) {
    PendingRead* next = read->next_;
    if (read->claim()) {
      handle.pendingReads.remove(*read);
      read->queuedOn_ = nullptr;
      read->doneStatus_ = STATUS_CANCELLED;
      read->doneInformation_ = 0;
      --handle.pendingCount;
      --totalPending_;
      claimed.push(*read);
    }
    read = next;
  }
}

void EventQueue::finishPending(PendingReadList& reads) {
  // pop detaches the read before it is finished; after releaseHold the object may be gone.
  while (PendingRead* read = reads.pop()) {
    read->releaseBuffer();
    read->complete(read->doneStatus_, read->doneInformation_);
    read->releaseHold();
  }
}

void EventQueue::cancelRead(PendingRead& read) {
  {
    std::lock_guard lock(mutex_);
    // Null when closeHandle has already let go of the read and settled its count; then only the
    // completion remains.
    if (ControlHandle* handle = read.queuedOn_) {
      handle->pendingReads.remove(read);
      read.queuedOn_ = nullptr;
      --handle->pendingCount;
      --totalPending_;
      // Records already queued are kept and a later read still gets them.
      if (handle->pendingCount == 0 && handle->isReader) {
        handle->isReader = false;
        --readerCount_;
      }
    }
  }
  read.releaseBuffer();
  read.complete(STATUS_CANCELLED, 0);
  read.releaseHold();
}

NTSTATUS EventQueue::cancelAll(Originator owner) {
  PendingReadList done;
  NTSTATUS status = STATUS_SUCCESS;
  {
    std::lock_guard lock(mutex_);
    auto cleanUp = [&](ControlHandle& handle) {
      claimAllLocked(handle, done);
      handle.clearQueue();
    };
    if (!owner) {
      for (const auto& handle : handles_) cleanUp(*handle);
    } else if (ControlHandle* handle = findLocked(owner)) {
      cleanUp(*handle);
    } else {
      status = STATUS_NOT_FOUND;
    }
  }
  finishPending(done);
  return status;
}

NTSTATUS EventQueue::closeHandle(Originator owner) {
  PendingReadList done;
  std::unique_ptr<ControlHandle> closed;
  {
    std::lock_guard lock(mutex_);
    // A null owner matches nothing here, unlike in cancelAll, where it selects every handle.
    auto it = std::find_if(handles_.begin(), handles_.end(),
                           [owner](const auto& h) { return owner && h->owner == owner; });
    if (it == handles_.end()) return STATUS_NOT_FOUND;
    closed = std::move(*it);
    handles_.erase(it);
    // A host closes after cleanup; reads left behind are cancelled rather than stranded, and
    // those whose cancellation is under way are let go to it.
    claimAllLocked(*closed, done);
    while (PendingRead* read = closed->pendingReads.pop()) {
      // Clearing queuedOn_ keeps a later cancelRead from reaching into the freed handle.
      read->queuedOn_ = nullptr;
      --totalPending_;
    }
    if (closed->isReader) --readerCount_;
  }
  finishPending(done);
  return STATUS_SUCCESS;
}

uint32_t EventQueue::readerCount() const {
  std::lock_guard lock(mutex_);
  return readerCount_;
}

uint32_t EventQueue::totalPending() const {
  std::lock_guard lock(mutex_);
  return totalPending_;
}

size_t EventQueue::handleCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

// The result is a copy taken under the lock and may be out of date once the caller looks at it.
std::optional<HandleState> EventQueue::handleState(Originator owner) const {
  std::lock_guard lock(mutex_);
  const ControlHandle* handle = findLocked(owner);
  if (!handle) return std::nullopt;
  return HandleState{handle->queuedCount, handle->pendingCount, handle->isReader,
                     handle->droppedCount};
}

}  // namespace quillon
