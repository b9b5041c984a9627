// Per-device event queue: one ControlHandle per open of the control interface, a bounded
// queue of event records per handle and the reads that wait for them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/core/seams.h"
#include "protocol/control_protocol.h"
#include "protocol/nt_status.h"

namespace quillon {

class EventQueue;
struct ControlHandle;

// One queued event: its wire header and a copy of its payload.
struct EventRecord {
  EventRecordHeader header;
  std::array<uint8_t, kMaxEventPayload> payload;
};

// A read request on a control handle, as its host represents it (a simulated IRP, a socket
// read). Every call comes from the queue: owner, length, acquireHold, prepareBuffer, mapBuffer,
// installCancel and claim under its lock; releaseBuffer, complete and releaseHold after it has
// released the lock. None of them may block or call back into the queue, except complete().
//
// A read completed at once gets just complete(). One that goes pending gets acquireHold,
// prepareBuffer and installCancel, and later, from exactly one owner, releaseBuffer, complete
// and releaseHold, in that order; the object stays valid until releaseHold returns. The owner
// is whoever clears the cancel routine first: the queue through claim(), or the host's
// cancellation, which clears it with the same atomic exchange and, only if it won, calls
// EventQueue::cancelRead.
class PendingRead {
 public:
  virtual ~PendingRead() = default;

  // The handle the read arrived on (its file object).
  virtual Originator owner() const = 0;
  // Size of the caller's buffer in bytes.
  virtual uint32_t length() const = 0;

  // Takes a remove-lock hold on the device for the time the read is pending; returns the
  // hold's failure status when the device is going away.
  virtual NTSTATUS acquireHold() = 0;
  virtual void releaseHold() = 0;
  // Allocates the buffer mapping and locks the buffer for writing: STATUS_NO_MEMORY when the
  // mapping cannot be had, the locking status when locking fails.
  virtual NTSTATUS prepareBuffer() = 0;
  virtual void releaseBuffer() = 0;
  // The buffer, writable for length() bytes, or null when it cannot be mapped.
  virtual uint8_t* mapBuffer() = 0;

  // The read goes pending (the host marks it so; the queue then answers STATUS_PENDING for
  // it): installs the cancel routine. Returns false when the read was cancelled before the
  // routine was in place.
  virtual bool installCancel() = 0;
  // Clears the cancel routine atomically; true when it was still installed, which makes the
  // caller the read's only owner. Never blocks.
  virtual bool claim() = 0;
  // Hands the read back to its host with a status and a byte count. Called exactly once, on
  // the thread that finishes the read: a reader, a request sender, the activity worker (which
  // may hold the active-stream list lock then, so complete() takes no stream list lock), or
  // the thread that cancels.
  virtual void complete(NTSTATUS status, uint32_t information) = 0;

 private:
  friend class EventQueue;
  friend struct PendingReadList;
  ControlHandle* queuedOn_ = nullptr;  // the handle whose pending list holds it
  PendingRead* next_ = nullptr;        // next in that list, or in a completion list
  NTSTATUS doneStatus_ = STATUS_SUCCESS;
  uint32_t doneInformation_ = 0;
};

// FIFO of reads linked through the reads themselves; never allocates.
struct PendingReadList {
  PendingRead* head = nullptr;
  PendingRead* tail = nullptr;

  bool empty() const { return head == nullptr; }
  void push(PendingRead& read);
  PendingRead* pop();
  // Unlinks read; false when it is not in the list.
  bool remove(PendingRead& read);
};

// What one handle holds, for hosts and tests.
struct HandleState {
  uint32_t queuedCount = 0;
  uint32_t pendingCount = 0;
  bool isReader = false;
  uint64_t droppedCount = 0;  // records dropped because the queue was full
};

// One per device. Every member may be called from any thread; one recursive lock
// serialises them and is the only thing they wait for. Reads are completed only after it is
// released.
class EventQueue final : public EventSink {
 public:
  static constexpr uint32_t kMaxQueued = 100;

  // clock stamps every event; it must outlive the queue.
  explicit EventQueue(const SystemClock& clock);
  // Completes reads still pending as cancelled.
  ~EventQueue() override;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // A new open of the control interface: appends a handle owned by owner (non-null, not open
  // yet). Returns STATUS_INSUFFICIENT_RESOURCES when memory for it is missing.
  NTSTATUS createHandle(Originator owner);

  // A read on the handle of read.owner(). Completes it at once (and returns its status) or
  // leaves it pending (and returns STATUS_PENDING; it may already have been completed as
  // cancelled by then).
  NTSTATUS read(PendingRead& read);

  // Delivers an event to every handle except originator's (null: to every handle). Copies
  // payload (size bytes, at most kMaxEventPayload). Allocates nothing; completes the reads it
  // fills on the calling thread, after releasing the lock.
  void raiseEvent(uint32_t code, const void* payload, uint32_t size,
                  Originator originator) override;

  // The host's cancellation of a pending read it has claimed, called without any lock of the
  // host's (the system cancel lock released): completes it with STATUS_CANCELLED. The handle stops
  // collecting events when its last pending read goes.
  void cancelRead(PendingRead& read);

  // Cleanup of owner's handle (null: of every handle, at device removal): completes its
  // pending reads with STATUS_CANCELLED and empties its queue. STATUS_NOT_FOUND when owner
  // has no handle.
  NTSTATUS cancelAll(Originator owner);

  // Close of owner's handle: frees it with its queue. Reads a host left pending without a
  // cleanup are completed as cancelled. STATUS_NOT_FOUND when owner has no handle.
  NTSTATUS closeHandle(Originator owner);

  uint32_t readerCount() const;   // handles that collect events
  uint32_t totalPending() const;  // pending reads over all handles
  size_t handleCount() const;
  std::optional<HandleState> handleState(Originator owner) const;

 private:
  ControlHandle* findLocked(Originator owner) const;
  // Writes whole records to read's buffer: the handle's queue from the oldest (removing what
  // it writes when consume is set), then newRecord if it still fits. Returns the status and
  // byte count for the read and the number of records written.
  struct Fill {
    NTSTATUS status;
    uint32_t written;
    uint32_t records;
  };
  static Fill fillRead(PendingRead& read, ControlHandle& handle, const EventRecord* newRecord,
                       bool consume);
  // Unlinks every pending read of handle that it can claim, undoing the counts, and appends
  // them to claimed; reads under cancellation stay linked.
  void claimAllLocked(ControlHandle& handle, PendingReadList& claimed);
  // Finishes claimed reads with their done status; call without the lock.
  static void finishPending(PendingReadList& reads);

  const SystemClock& clock_;
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<ControlHandle>> handles_;  // creation order
  uint32_t readerCount_ = 0;
  uint32_t totalPending_ = 0;
};

}  // namespace quillon
