// Dispatcher objects: events, recursive kernel mutexes, timers on the simulated clock and
// system threads. All waits use the System's one dispatcher lock.
#pragma once

#include <memory>
#include <thread>

#include "platform/winsim/kernel/system.h"

namespace winsim {

enum class DispatcherType { Event, Mutex, Timer, Thread };

struct DispatcherObject {
  explicit DispatcherObject(DispatcherType t) : type(t) {}
  DispatcherType type;
  bool signalled = false;  // guarded by the dispatcher lock
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

struct KEVENT : DispatcherObject {
  KEVENT() : DispatcherObject(DispatcherType::Event) {}
  EVENT_TYPE eventType = NotificationEvent;
};

// Recursive: the owning thread may wait on it again; each wait needs its release.
struct KMUTEX : DispatcherObject {
  KMUTEX() : DispatcherObject(DispatcherType::Mutex) {}
  std::thread::id owner{};
  ULONG recursion = 0;
};

enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };

// Signalled when due and again at every period; a synchronization timer is reset by the wait
// it satisfies, a notification timer stays signalled until it is set again.
struct KTIMER : DispatcherObject {
  KTIMER() : DispatcherObject(DispatcherType::Timer) {}
  TIMER_TYPE timerType = NotificationTimer;
  uint64_t dueTime = 0;  // absolute simulated time; 0 = not armed
  uint64_t period = 0;   // in 100-ns units
};

struct KTHREAD : DispatcherObject {
  KTHREAD() : DispatcherObject(DispatcherType::Thread) {}
  std::thread thread;
  std::atomic<int> references{1};
};
using PKTHREAD = KTHREAD*;

enum KWAIT_REASON { Executive = 0 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state);
// Returns the previous state.
LONG KeSetEvent(KEVENT* event, LONG increment, bool wait);
LONG KeResetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

void KeInitializeMutex(KMUTEX* mutex, ULONG level);
// Releasing a mutex the thread does not own is a violation.
LONG KeReleaseMutex(KMUTEX* mutex, bool wait);

void KeInitializeTimer(KTIMER* timer);
void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type);
// dueTime: negative = relative 100-ns units, positive = absolute system time. period in ms.
// Returns whether the timer was already armed.
bool KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, void* dpc);
bool KeCancelTimer(KTIMER* timer);

// timeout: null waits forever; negative relative, positive absolute simulated time; zero
// polls. Returns STATUS_WAIT_0 (+ index for WaitAny) or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               bool alertable, const LARGE_INTEGER* timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, void* objects[], WAIT_TYPE waitType,
                                  KWAIT_REASON reason, KPROCESSOR_MODE mode, bool alertable,
                                  const LARGE_INTEGER* timeout, void* waitBlocks);

// ---- System threads --------------------------------------------------------------------------

using PKSTART_ROUTINE = void (*)(void* context);
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1FFFFF;

// The handle is a kernel handle to the thread object; close it with ZwClose. The thread
// ends when its routine returns (or calls PsTerminateSystemThread).
NTSTATUS PsCreateSystemThread(HANDLE* handle, ACCESS_MASK access, void* objectAttributes,
                              HANDLE process, void* clientId, PKSTART_ROUTINE start,
                              void* context);
NTSTATUS PsTerminateSystemThread(NTSTATUS status);
// Takes a reference on the object behind a thread handle.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, void* type,
                                   KPROCESSOR_MODE mode, void** object, void* info);
void ObDereferenceObject(void* object);
NTSTATUS ZwClose(HANDLE handle);

// ---- IRQL and the cancel lock ----------------------------------------------------------------

using KIRQL = uint8_t;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL DISPATCH_LEVEL = 2;
KIRQL KeGetCurrentIrql();

void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);
// Whether this thread holds the cancel lock (for the verifier and tests).
bool cancelLockHeldByThisThread();

// ---- Handles (shared by threads and registry keys) ----------------------------------------

enum class HandleKind { Thread, Key };
HANDLE makeHandle(HandleKind kind, std::shared_ptr<void> object, ACCESS_MASK access);
std::shared_ptr<void> resolveHandle(HANDLE handle, HandleKind kind, ACCESS_MASK* access);
size_t openHandleCount();

}  // namespace winsim
