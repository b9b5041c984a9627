/*
 * Implements kernel waiting on top of one lock and one condition shared by all dispatcher objects.
 * Setters change an object under the dispatcher lock and wake every waiter; each waiter rechecks
 * its own objects, takes what it was granted, and otherwise sleeps again. Time comes from System's
 * clock, not from the host's. Handles live in a separate table with its own lock, and the cancel
 * lock is a third mutex whose per-thread flag also determines the reported IRQL. System threads
 * tie these together: they are reached by handle and become signalled when their routine ends.
 */
#include "platform/winsim/kernel/sync.h"

#include <algorithm>
#include <map>

#include "platform/winsim/kernel/internal.h"

namespace winsim {

namespace {

std::mutex& dlock() { return System::current().dispatcherLock(); }

// Whether a wait on object could be satisfied now by this thread (dispatcher lock held).
bool ready(DispatcherObject* object) {
  // A mutex is judged by its recursion count and owner, not by signalled, so its owner can acquire
  // it again without blocking.
  if (object->type == DispatcherType::Mutex) {
    auto* m = static_cast<KMUTEX*>(object);
    return m->recursion == 0 || m->owner == std::this_thread::get_id();
  }
  return object->signalled;
}

// Takes what a satisfied wait takes (dispatcher lock held).
void consume(DispatcherObject* object) {
  // Call only after ready returned true under the same hold of the lock, or two threads could take
  // one signal. Synchronization events and timers reset here and so release a single waiter;
  // notification ones, and threads, stay signalled for everyone.
  switch (object->type) {
    case DispatcherType::Mutex: {
      auto* m = static_cast<KMUTEX*>(object);
      m->owner = std::this_thread::get_id();
      ++m->recursion;
      break;
    }
    case DispatcherType::Event:
      if (static_cast<KEVENT*>(object)->eventType == SynchronizationEvent) object->signalled = false;
      break;
    case DispatcherType::Timer:
      if (static_cast<KTIMER*>(object)->timerType == SynchronizationTimer) object->signalled = false;
      break;
    default:
      break;
  }
}

// Turns an NT timeout, in 100 ns units, into an absolute time. Null means no deadline, negative is
// relative, zero is now, positive is already absolute. For example, -10000 (1 ms) at time 5000000
// gives 5010000.
uint64_t deadlineFor(const LARGE_INTEGER* timeout, uint64_t now) {
  if (!timeout) return UINT64_MAX;
  if (timeout->QuadPart < 0) return now + static_cast<uint64_t>(-timeout->QuadPart);
  if (timeout->QuadPart == 0) return now;
  return static_cast<uint64_t>(timeout->QuadPart);
}

// The thread-local current thread object, for PsTerminateSystemThread.
thread_local KTHREAD* tCurrentThread = nullptr;

// Thrown to unwind a system thread from any call depth back to its entry lambda, running
// destructors on the way. A catch-all handler in the start routine would intercept it.
struct TerminateThread {};

}  // namespace

// ---- Events ----------------------------------------------------------------------------------

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state) {
  std::lock_guard lock(dlock());
  event->eventType = type;
  event->signalled = state;
}

LONG KeSetEvent(KEVENT* event, LONG, bool) {
  System& sys = System::current();
  std::lock_guard lock(sys.dispatcherLock());
  const LONG previous = event->signalled;
  event->signalled = true;
  // Waiters on unrelated objects share this condition, so waking just one could pick a thread that
  // can't proceed and leave the right one asleep.
  sys.dispatcherChanged().notify_all();
  return previous;
}

LONG KeResetEvent(KEVENT* event) {
  std::lock_guard lock(dlock());
  const LONG previous = event->signalled;
  event->signalled = false;
  return previous;
}

void KeClearEvent(KEVENT* event) { KeResetEvent(event); }

LONG KeReadStateEvent(KEVENT* event) {
  std::lock_guard lock(dlock());
  return event->signalled;
}

// ---- Mutexes ---------------------------------------------------------------------------------

void KeInitializeMutex(KMUTEX* mutex, ULONG) {
  std::lock_guard lock(dlock());
  mutex->owner = {};
  mutex->recursion = 0;
}

LONG KeReleaseMutex(KMUTEX* mutex, bool) {
  System& sys = System::current();
  std::lock_guard lock(sys.dispatcherLock());
  if (mutex->recursion == 0 || mutex->owner != std::this_thread::get_id()) {
    reportViolation("mutex-not-owned", "KeReleaseMutex by a thread that does not own it");
    return 0;
  }
  // Each acquisition needs its own release: after two waits by the owner, the first release only
  // lowers the count from 2 to 1 and wakes nobody.
  if (--mutex->recursion == 0) {
    mutex->owner = {};
    sys.dispatcherChanged().notify_all();
  }
  return 0;
}

// ---- Timers ----------------------------------------------------------------------------------

void KeInitializeTimer(KTIMER* timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type) {
  std::lock_guard lock(dlock());
  timer->timerType = type;
  timer->signalled = false;
  timer->dueTime = 0;
  timer->period = 0;
}

// Arms or re-arms the timer, clearing any earlier signal, and returns whether it was already
// armed.
bool KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, void*) {
  System& sys = System::current();
  const uint64_t now = sys.systemTime();
  std::lock_guard lock(sys.dispatcherLock());
  const bool wasArmed = timer->dueTime != 0;
  timer->signalled = false;
  // A dueTime of 0 marks an unarmed timer, so an absolute time of 0 is raised to 1. Negative
  // values are relative to now.
  timer->dueTime = dueTime.QuadPart < 0 ? now + static_cast<uint64_t>(-dueTime.QuadPart)
                                        : std::max<uint64_t>(static_cast<uint64_t>(dueTime.QuadPart), 1);
  // Milliseconds to 100 ns units: a period of 50 becomes 500000.
  timer->period = static_cast<uint64_t>(periodMs) * 10000;
  sys.armTimer(timer);
  return wasArmed;
}

// Leaves signalled alone, so a timer that has already fired can still satisfy a wait after being
// cancelled.
bool KeCancelTimer(KTIMER* timer) {
  System& sys = System::current();
  std::lock_guard lock(sys.dispatcherLock());
  const bool wasArmed = timer->dueTime != 0;
  timer->dueTime = 0;
  sys.disarmTimer(timer);
  return wasArmed;
}

// ---- Waits -----------------------------------------------------------------------------------

NTSTATUS KeWaitForMultipleObjects(ULONG count, void* objects[], WAIT_TYPE waitType,
                                  KWAIT_REASON, KPROCESSOR_MODE, bool,
                                  const LARGE_INTEGER* timeout, void*) {
  System& sys = System::current();
  std::unique_lock lock(sys.dispatcherLock());
  // The clock is read under the same lock advanceTime takes.
  const uint64_t deadline = deadlineFor(timeout, sys.systemTimeLocked());
  for (;;) {
    // The lowest ready index wins, and only that object is consumed; the return value tells the
    // caller which one it was.
    if (waitType == WaitAny) {
      for (ULONG i = 0; i < count; ++i) {
        auto* o = static_cast<DispatcherObject*>(objects[i]);
        if (ready(o)) {
          consume(o);
          return STATUS_WAIT_0 + i;
        }
      }
    } else {
      // Nothing is consumed until all objects are ready in the same pass, so a waiter never holds
      // part of the set while it sleeps.
      bool all = true;
      for (ULONG i = 0; i < count && all; ++i) all = ready(static_cast<DispatcherObject*>(objects[i]));
      if (all) {
        for (ULONG i = 0; i < count; ++i) consume(static_cast<DispatcherObject*>(objects[i]));
        return STATUS_WAIT_0;
      }
    }
    // Checked after the objects, so a zero timeout works as a poll: it succeeds if they are ready
    // and otherwise returns STATUS_TIMEOUT without sleeping.
    if (deadline != UINT64_MAX && sys.systemTimeLocked() >= deadline) return STATUS_TIMEOUT;
    // Releases the lock while asleep and has no host time limit. Whatever advances the clock must
    // notify this condition, or an expired deadline goes unnoticed.
    sys.dispatcherChanged().wait(lock);
  }
}

NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               bool alertable, const LARGE_INTEGER* timeout) {
  void* objects[1] = {object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr);
}

// ---- Handles ---------------------------------------------------------------------------------

namespace {

// The object's type is erased, so kind is what makes the later cast back to the concrete type
// valid.
struct HandleEntry {
  HandleKind kind;
  std::shared_ptr<void> object;
  ACCESS_MASK access;
};

std::mutex gHandleMutex;
std::map<uintptr_t, HandleEntry> gHandles;
uintptr_t gNextHandle = 0x100;

}  // namespace

HANDLE makeHandle(HandleKind kind, std::shared_ptr<void> object, ACCESS_MASK access) {
  std::lock_guard lock(gHandleMutex);
  // Values rise by 4, starting at 0x104, and are not reused after a close, so a stale handle fails
  // to resolve instead of reaching a newer object.
  const uintptr_t h = (gNextHandle += 4);
  gHandles[h] = {kind, std::move(object), access};
  return reinterpret_cast<HANDLE>(h);
}

// An unknown handle and one of the wrong kind both give null. The returned reference keeps the
// object alive even if another thread closes the handle meanwhile.
std::shared_ptr<void> resolveHandle(HANDLE handle, HandleKind kind, ACCESS_MASK* access) {
  std::lock_guard lock(gHandleMutex);
  auto it = gHandles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == gHandles.end() || it->second.kind != kind) return nullptr;
  if (access) *access = it->second.access;
  return it->second.object;
}

size_t openHandleCount() {
  std::lock_guard lock(gHandleMutex);
  return gHandles.size();
}

void shutdownHandles() {
  std::map<uintptr_t, HandleEntry> handles;
  {
    std::lock_guard lock(gHandleMutex);
    // Swapping empties the table under the lock but leaves the objects to be destroyed on return,
    // when a destructor may use the table again without deadlocking.
    handles.swap(gHandles);
  }
  if (!handles.empty())
    reportViolation("leak-at-shutdown", std::to_string(handles.size()) + " kernel handle(s) never closed");
}

NTSTATUS ZwClose(HANDLE handle) {
  // Declared outside the locked block so that it outlives the lock guard.
  std::shared_ptr<void> object;
  {
    std::lock_guard lock(gHandleMutex);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == gHandles.end()) return STATUS_INVALID_HANDLE;
    object = std::move(it->second.object);
    gHandles.erase(it);
  }
  return STATUS_SUCCESS;  // object released outside the table lock
}

// ---- Threads ---------------------------------------------------------------------------------

NTSTATUS PsCreateSystemThread(HANDLE* handle, ACCESS_MASK access, void*, HANDLE, void*,
                              PKSTART_ROUTINE start, void* context) {
  System& sys = System::current();
  auto thread = std::make_shared<KTHREAD>();
  KTHREAD* raw = thread.get();
  // The new thread uses raw without owning it, and the handle may be closed while it runs, so sys
  // is given the shared pointer as well.
  sys.trackThread(thread);
  *handle = makeHandle(HandleKind::Thread, thread, access);
  // The handle is stored before the thread starts, so the start routine can already rely on it. An
  // exception other than TerminateThread would leave the lambda and end the process.
  raw->thread = std::thread([&sys, raw, start, context] {
    tCurrentThread = raw;
    try {
      start(context);
    } catch (const TerminateThread&) {
    }
    // Reached by both a normal return and PsTerminateSystemThread. The signal is not reset by
    // waits, so later waits on the thread succeed at once.
    std::lock_guard lock(sys.dispatcherLock());
    raw->signalled = true;
    sys.dispatcherChanged().notify_all();
  });
  return STATUS_SUCCESS;
}

// Does not return when called on a system thread; tCurrentThread is null on other threads, where
// throwing would find no matching handler.
NTSTATUS PsTerminateSystemThread(NTSTATUS) {
  if (!tCurrentThread) {
    reportViolation("terminate-non-system-thread", "PsTerminateSystemThread outside a system thread");
    return STATUS_INVALID_PARAMETER;
  }
  throw TerminateThread{};
}

// Accepts thread handles only. The count tracks whether reference and dereference calls balance;
// the memory belongs to the shared pointers.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, void*, KPROCESSOR_MODE,
                                   void** object, void*) {
  auto resolved = resolveHandle(handle, HandleKind::Thread, nullptr);
  if (!resolved) return STATUS_INVALID_HANDLE;
  auto* thread = static_cast<KTHREAD*>(resolved.get());
  thread->references.fetch_add(1);
  *object = thread;
  return STATUS_SUCCESS;
}

void ObDereferenceObject(void* object) {
  auto* thread = static_cast<KTHREAD*>(object);
  // fetch_sub returns the count before the decrement, so going from 2 to 1 passes while going from
  // 1 to 0 is reported.
  if (thread->references.fetch_sub(1) <= 1)
    reportViolation("object-over-dereferenced", "ObDereferenceObject without a reference");
}

// ---- IRQL and the cancel lock ----------------------------------------------------------------

namespace {
std::mutex gCancelLock;
// Per thread, so it can be read without a lock; it must change together with gCancelLock, or
// KeGetCurrentIrql reports the wrong level.
thread_local bool tHoldsCancelLock = false;
}  // namespace

KIRQL KeGetCurrentIrql() { return tHoldsCancelLock ? DISPATCH_LEVEL : PASSIVE_LEVEL; }

void IoAcquireCancelSpinLock(KIRQL* irql) {
  // Locking a std::mutex twice on one thread is undefined and typically hangs, so recursion is
  // reported and the call returns without touching irql.
  if (tHoldsCancelLock) {
    reportViolation("cancel-lock-recursion", "IoAcquireCancelSpinLock while holding it");
    return;
  }
  gCancelLock.lock();
  tHoldsCancelLock = true;
  *irql = PASSIVE_LEVEL;
}

void IoReleaseCancelSpinLock(KIRQL) {
  if (!tHoldsCancelLock) {
    reportViolation("cancel-lock-not-held", "IoReleaseCancelSpinLock without holding it");
    return;
  }
  tHoldsCancelLock = false;
  gCancelLock.unlock();
}

bool cancelLockHeldByThisThread() { return tHoldsCancelLock; }

}  // namespace winsim
