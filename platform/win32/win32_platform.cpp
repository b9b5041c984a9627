/*
 * Emulates a set of Win32, COM, SetupAPI and device-notification calls with standard C++ threads
 * and locks, passing the device work itself to a DeviceTransport. A handle is a number in Core's
 * table that leads to a reference-counted object, and a lookup that asks for the wrong kind finds
 * nothing. Events, thread exits and read completions all change state under Core::mutex and wake
 * one shared condition variable, on which every blocking call here retests its own condition. Each
 * file also has a gate that keeps its close apart from calls into it. Where both locks are needed,
 * the gate is taken first and Core::mutex second.
 */
#include "platform/win32/win32_platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace quillon::win32 {
namespace {

// One value per thread, shared by all Win32Platform instances, because it is not a member.
thread_local DWORD tlsLastError = 0;

// COM entry state of one thread. model means something only while count is above 0, since the next
// first entry overwrites it.
struct ComState {
  int count = 0;
  DWORD model = 0;
};
thread_local ComState tlsCom;

// A null pointer becomes an empty view, so the transport never receives a null string.
std::u16string_view viewOf(LPCWSTR text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// STATUS_SUCCESS and the other success statuses succeed; warnings and errors fail.
bool succeeded(NTSTATUS status) { return NT_SUCCESS(status) && status != STATUS_PENDING; }

// Joins the halves by value instead of casting the pointer, so FILETIME needs no 8-byte alignment.
// High 1 and low 2 give 0x100000002.
uint64_t toU64(const FILETIME& t) {
  return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
FILETIME toFileTime(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// FILETIME counts in units of 100 ns, so one second is ten million ticks.
constexpr uint64_t kTicksPerSecond = 10'000'000;
// The 369 years from 1601 to 1969 hold 89 leap days (1700, 1800 and 1900 have none): 369 * 365 +
// 89 = 134774.
constexpr int64_t kDaysFrom1601To1970 = 134774;

}  // namespace

// ---- Objects behind handles ------------------------------------------------------------------

struct Object {
  // The virtual destructor also makes the type polymorphic, which the dynamic casts that tell
  // handle kinds apart rely on.
  virtual ~Object() = default;
};

// An auto-reset event (manualReset false) is cleared by the wait it satisfies; a manual-reset one
// stays signalled until ResetEvent, or until a read that uses it begins.
struct EventObject : Object {
  bool manualReset = false;
  bool signalled = false;  // guarded by Core::mutex
};

// Once exited is set it is never cleared, so every later wait on the thread succeeds at once.
struct ThreadObject : Object {
  bool exited = false;  // guarded by Core::mutex
  DWORD exitCode = 0;
};

// An open device. The gate protects the use of file against its close, while Core::mutex protects
// the count of reads. Never take the gate while holding Core::mutex, because ReadFile takes them
// in the opposite order.
struct FileObject : Object {
  std::unique_ptr<DeviceFile> file;
  // Remembered from the open, because it decides whether ReadFile may return before the data is
  // there.
  bool overlappedHandle = false;
  // Held shared by every call into the file, exclusively by the close.
  std::shared_mutex gate;
  bool closed = false;   // guarded by gate
  int outstanding = 0;   // reads not yet completed; guarded by Core::mutex
};

// A snapshot of the interfaces taken when the list was made. Later arrivals and removals do not
// change it, so member indexes stay valid for the life of the list.
struct DeviceListObject : Object {
  GUID interfaceClass{};
  std::vector<InterfaceInfo> interfaces;
};

// Owns the watch, so dropping the last reference to this object ends the subscription.
struct NotificationObject : Object {
  std::unique_ptr<InterfaceWatch> watch;
};

// State shared by everything behind the handles. It is held by shared_ptr because detached threads
// and read callbacks keep their own reference and may finish after the platform object is gone.
struct Win32Platform::Core {
  mutable std::mutex mutex;
  // One condition variable serves all waits, so a change must use notify_all: notify_one could
  // wake a waiter whose condition is still false and leave the right one asleep.
  std::condition_variable changed;
  std::map<uintptr_t, std::shared_ptr<Object>> handles;
  uintptr_t nextHandle = 0x100;

  HANDLE add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex);
    uintptr_t value = nextHandle;
    // Values run 0x100, 0x104, 0x108 and are not handed out again after a close, so a stale handle
    // fails its lookup instead of reaching a newer object.
    nextHandle += 4;
    handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
  }

  // Returns null both for an unknown handle and for one of another kind. The returned reference
  // keeps the object alive if another thread closes the handle meanwhile. It locks the mutex
  // itself, and the mutex is not recursive, so callers must not hold it.
  template <class T>
  std::shared_ptr<T> find(HANDLE handle) const {
    std::lock_guard lock(mutex);
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second);
  }

  // Hands the object back instead of destroying it here, so that its destructor runs after the
  // mutex is released.
  std::shared_ptr<Object> remove(HANDLE handle) {
    std::lock_guard lock(mutex);
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    handles.erase(it);
    return object;
  }

  // Both with mutex held.
  static bool isSignalled(const Object& object) {
    if (auto* event = dynamic_cast<const EventObject*>(&object)) return event->signalled;
    // Thread handles become signalled when the start routine has returned.
    if (auto* thread = dynamic_cast<const ThreadObject*>(&object)) return thread->exited;
    return false;
  }
  // Takes the signal a wait has just used up. Threads and manual-reset events are left as they
  // are.
  static void consume(Object& object) {
    if (auto* event = dynamic_cast<EventObject*>(&object); event && !event->manualReset) {
      event->signalled = false;
    }
  }
};

Win32Platform::Win32Platform(DeviceTransport& transport)
    : core_(std::make_shared<Core>()), transport_(transport) {}

// Only drops this reference to Core. A running thread or a pending read callback that still holds
// one keeps the handle table alive until it ends.
Win32Platform::~Win32Platform() = default;

size_t Win32Platform::openHandleCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->handles.size();
}

// ---- Last error ------------------------------------------------------------------------------

DWORD Win32Platform::GetLastError() { return tlsLastError; }
void Win32Platform::SetLastError(DWORD error) { tlsLastError = error; }

// ---- Files -----------------------------------------------------------------------------------

HANDLE Win32Platform::CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                  SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                                  DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Devices can only be opened, never created or truncated.
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<FileObject>();
  object->overlappedHandle = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  // The transport fills in object->file. The object enters the handle table only after a
  // successful open, so no other call can find a half-opened file.
  NTSTATUS status = transport_.open(viewOf(fileName), desiredAccess, flagsAndAttributes,
                                    object->file);
  if (!succeeded(status) || !object->file) {
    // A success status without a file is turned into STATUS_UNSUCCESSFUL; otherwise the call would
    // fail while reporting success as its last error.
    SetLastError(win32ErrorFromNtStatus(succeeded(status) ? STATUS_UNSUCCESSFUL : status));
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return core_->add(std::move(object));
}

// Runs the request on the calling thread and fills in a given OVERLAPPED before returning, whether
// or not the handle was opened for overlapped use.
BOOL Win32Platform::DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer,
                                    DWORD inBufferSize, void* outBuffer, DWORD outBufferSize,
                                    DWORD* bytesReturned, OVERLAPPED* overlapped) {
  auto object = core_->find<FileObject>(device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer is accepted only with a size of 0.
  if ((!inBuffer && inBufferSize) || (!outBuffer && outBufferSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  IoStatus result;
  {
    // Held shared, so several calls can be in the file at once, while a CloseHandle has to wait
    // until they have returned.
    std::shared_lock gate(object->gate);
    // The lookup above may have succeeded just before another thread removed the handle and closed
    // the file, so the flag must be tested again under the gate.
    if (object->closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    result = object->file->deviceControl(ioControlCode, inBuffer, inBufferSize, outBuffer,
                                         outBufferSize);
  }
  // Never report more than the caller's buffer can hold: 80 bytes reported for a 64-byte buffer
  // become 64.
  if (result.information > outBufferSize) result.information = outBufferSize;
  // Written before the status is tested, so the caller gets the count for a failed request too.
  if (bytesReturned) *bytesReturned = result.information;
  if (overlapped) {
    // The event must be looked up before the lock, since find takes the same mutex. A null or
    // unknown hEvent just means that no event is set.
    std::shared_ptr<EventObject> event = core_->find<EventObject>(overlapped->hEvent);
    std::lock_guard lock(core_->mutex);
    overlapped->Internal = result.status;
    overlapped->InternalHigh = result.information;
    if (event) event->signalled = true;
    core_->changed.notify_all();
  }
  if (!succeeded(result.status)) {
    SetLastError(win32ErrorFromNtStatus(result.status));
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Starts a read and then either waits for it or reports ERROR_IO_PENDING. The completion callback
// publishes the result in the OVERLAPPED, the event and a shared Operation, all under Core::mutex.
BOOL Win32Platform::ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                             OVERLAPPED* overlapped) {
  auto object = core_->find<FileObject>(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!buffer && bytesToRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A handle opened without FILE_FLAG_OVERLAPPED reads synchronously whatever the caller
  // passes; a local block then stands in for the caller's OVERLAPPED.
  const bool asynchronous = object->overlappedHandle && overlapped;
  if (object->overlappedHandle && !overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The callback may point into this stack frame because a synchronous read does not return before
  // the callback has run.
  OVERLAPPED local{};
  OVERLAPPED* target = asynchronous ? overlapped : &local;
  std::shared_ptr<EventObject> event =
      asynchronous ? core_->find<EventObject>(overlapped->hEvent) : nullptr;

  // A private copy of the outcome, shared with the callback. ReadFile tests this instead of the
  // OVERLAPPED, which belongs to the caller and may be put to new use once the read is complete.
  struct Operation {
    bool completed = false;  // guarded by Core::mutex
    IoStatus result;
  };
  auto operation = std::make_shared<Operation>();
  {
    std::shared_lock gate(object->gate);
    if (object->closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    {
      // All of this must come before the read starts. The callback may run before read returns,
      // and setting STATUS_PENDING afterwards would overwrite its result and leave
      // GetOverlappedResult waiting for good.
      std::lock_guard lock(core_->mutex);
      target->Internal = STATUS_PENDING;
      target->InternalHigh = 0;
      if (event) event->signalled = false;
      ++object->outstanding;
    }
    std::shared_ptr<Core> core = core_;
    // A plain pointer is enough: CloseHandle keeps the object until outstanding is 0, and the
    // callback touches it last under the mutex that guards that count.
    FileObject* raw = object.get();
    // Called without Core::mutex, because a read that completes at once runs the callback on this
    // thread and the callback locks that mutex.
    object->file->read(buffer, bytesToRead,
                       [core, raw, target, event, operation, bytesToRead](IoStatus result) {
                         if (result.information > bytesToRead) result.information = bytesToRead;
                         std::lock_guard lock(core->mutex);
                         target->Internal = result.status;
                         target->InternalHigh = result.information;
                         operation->completed = true;
                         operation->result = result;
                         if (event) event->signalled = true;
                         --raw->outstanding;
                         core->changed.notify_all();
                       });
  }
  // The gate is already released here, so another thread can still close the file while a
  // synchronous read is waiting.
  std::unique_lock lock(core_->mutex);
  if (!asynchronous) core_->changed.wait(lock, [&] { return operation->completed; });
  // An overlapped read that has already completed skips this branch and returns its result
  // directly; its event is signalled all the same.
  if (!operation->completed) {
    lock.unlock();
    SetLastError(ERROR_IO_PENDING);
    return 0;
  }
  IoStatus result = operation->result;
  lock.unlock();
  if (bytesRead) *bytesRead = result.information;
  if (!succeeded(result.status)) {
    SetLastError(win32ErrorFromNtStatus(result.status));
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Works from the OVERLAPPED alone: Internal holds the status and InternalHigh the byte count, both
// written by the completion under Core::mutex. The event in hEvent is neither waited on nor reset.
BOOL Win32Platform::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped,
                                        DWORD* bytesTransferred, BOOL wait) {
  if (!overlapped || !bytesTransferred) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::unique_lock lock(core_->mutex);
  if (overlapped->Internal == STATUS_PENDING) {
    if (!wait) {
      lock.unlock();
      SetLastError(ERROR_IO_INCOMPLETE);
      return 0;
    }
    // Any state change wakes this wait, so it tests its own OVERLAPPED again each time.
    core_->changed.wait(lock, [&] { return overlapped->Internal != STATUS_PENDING; });
  }
  auto status = static_cast<NTSTATUS>(overlapped->Internal);
  *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  lock.unlock();
  if (!succeeded(status)) {
    SetLastError(win32ErrorFromNtStatus(status));
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Returns only when no read on the handle is outstanding, whichever thread started it, so the
// buffers of the cancelled reads are free for reuse afterwards.
BOOL Win32Platform::CancelIo(HANDLE file) {
  auto object = core_->find<FileObject>(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  {
    std::shared_lock gate(object->gate);
    if (object->closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    object->file->cancelIo();
  }
  // Waits without the gate, under the mutex the completion callbacks need to lower the count; the
  // wait releases that mutex while it sleeps.
  std::unique_lock lock(core_->mutex);
  core_->changed.wait(lock, [&] { return object->outstanding == 0; });
  lock.unlock();
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Takes the handle out of the table first, so new calls fail their lookup. For a file it then
// shuts out calls already under way, closes the device and waits for the last read to complete.
// Closing a thread handle does not stop the thread.
BOOL Win32Platform::CloseHandle(HANDLE handle) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(core_->mutex);
    auto it = core_->handles.find(reinterpret_cast<uintptr_t>(handle));
    // Device lists and notifications have their own release calls.
    if (it != core_->handles.end() && !dynamic_cast<DeviceListObject*>(it->second.get()) &&
        !dynamic_cast<NotificationObject*>(it->second.get())) {
      object = std::move(it->second);
      core_->handles.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (auto file = std::dynamic_pointer_cast<FileObject>(object)) {
    {
      // Exclusive ownership is granted only once every call inside the file has left. A call that
      // found the object earlier but enters later sees closed and fails with ERROR_INVALID_HANDLE.
      std::unique_lock gate(file->gate);
      file->closed = true;
      file->file->close();
    }
    // The callbacks hold a plain pointer to this file object, so it must not be destroyed before
    // the last one has run.
    std::unique_lock lock(core_->mutex);
    core_->changed.wait(lock, [&] { return file->outstanding == 0; });
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// ---- Events, threads, waits ------------------------------------------------------------------

HANDLE Win32Platform::CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset,
                                   BOOL initialState, LPCWSTR name) {
  // Named objects are not needed by the library.
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto event = std::make_shared<EventObject>();
  event->manualReset = manualReset != 0;
  event->signalled = initialState != 0;
  SetLastError(ERROR_SUCCESS);
  return core_->add(std::move(event));
}

BOOL Win32Platform::SetEvent(HANDLE handle) {
  auto event = core_->find<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard lock(core_->mutex);
  event->signalled = true;
  // All waiters wake, but for an auto-reset event the first to get the mutex clears the signal and
  // the rest go back to sleep.
  core_->changed.notify_all();
  return 1;
}

BOOL Win32Platform::ResetEvent(HANDLE handle) {
  auto event = core_->find<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard lock(core_->mutex);
  event->signalled = false;
  return 1;
}

// Runs start on a detached thread. Creation flags other than 0 are refused, so a thread cannot be
// created suspended.
HANDLE Win32Platform::CreateThread(SECURITY_ATTRIBUTES* security, size_t stackSize,
                                   LPTHREAD_START_ROUTINE start, void* parameter,
                                   DWORD creationFlags, DWORD* threadId) {
  if (!start || creationFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  // Entered in the table before the thread starts and taken out again if the start fails.
  HANDLE handle = core_->add(thread);
  std::shared_ptr<Core> core = core_;
  try {
    // Captures shared references to both objects, so the exit can be recorded even after the
    // handle is closed or the platform destroyed.
    std::thread([core, thread, start, parameter] {
      DWORD code = start(parameter);
      std::lock_guard lock(core->mutex);
      thread->exitCode = code;
      thread->exited = true;
      core->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    core_->remove(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Ids are a simple count shared by all platform instances, and it advances only when a caller
  // asks for an id.
  static std::atomic<DWORD> nextThreadId{1};
  if (threadId) *threadId = nextThreadId++;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// With a count of one the index is 0, so success gives WAIT_OBJECT_0.
DWORD Win32Platform::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, 0, milliseconds);
}

// Turns the handles into object references and then waits on one predicate that both tests the
// signals and consumes them. As both happen under Core::mutex, no two waits can take the same
// auto-reset signal.
DWORD Win32Platform::WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                            DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive if a handle is closed during the wait.
  std::vector<std::shared_ptr<Object>> waited;
  for (DWORD i = 0; i < count; ++i) {
    auto object = core_->find<Object>(objects[i]);
    if (!object || (!dynamic_cast<EventObject*>(object.get()) &&
                    !dynamic_cast<ThreadObject*>(object.get()))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    waited.push_back(std::move(object));
  }
  // Stays in place unless the predicate succeeds before the time runs out.
  DWORD result = WAIT_TIMEOUT;
  auto ready = [&] {
    if (waitAll) {
      // Test every object before consuming any. With one event signalled and another not, a wait
      // for all must leave the first one signalled for other waiters.
      for (auto& object : waited) {
        if (!Core::isSignalled(*object)) return false;
      }
      for (auto& object : waited) Core::consume(*object);
      result = WAIT_OBJECT_0;
      return true;
    }
    // The lowest signalled index wins and only that object is consumed: if 1 and 2 are both
    // signalled, the result is WAIT_OBJECT_0 + 1 and object 2 keeps its signal.
    for (DWORD i = 0; i < count; ++i) {
      if (Core::isSignalled(*waited[i])) {
        Core::consume(*waited[i]);
        result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  };
  std::unique_lock lock(core_->mutex);
  // INFINITE needs its own branch; as a number of milliseconds it would run out after about 49.7
  // days.
  if (milliseconds == INFINITE) {
    core_->changed.wait(lock, ready);
  } else {
    // With 0 milliseconds the predicate is still tested, so this works as a poll.
    core_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }
  return result;
}

// ---- COM -------------------------------------------------------------------------------------

HRESULT Win32Platform::CoInitializeEx(void* reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  // Only the apartment bit is compared; other flags may differ between nested calls.
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (tlsCom.count > 0) {
    // A refused change of model does not raise the count, so it must not be paired with
    // CoUninitialize. The S_FALSE case below does count and must be.
    if (tlsCom.model != model) return RPC_E_CHANGED_MODE;
    ++tlsCom.count;
    return S_FALSE;
  }
  tlsCom.model = model;
  tlsCom.count = 1;
  return S_OK;
}

void Win32Platform::CoUninitialize() {
  // Extra calls are ignored, so the count cannot go below 0. Once it is 0 the thread may enter
  // again with the other model.
  if (tlsCom.count > 0) --tlsCom.count;
}

int Win32Platform::comInitCount() { return tlsCom.count; }

void Win32Api::Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- Time ------------------------------------------------------------------------------------

BOOL Win32Platform::FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Windows applies the zone's current bias, not the one in force at that time.
  time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // tm_gmtoff is in seconds east of UTC: one hour ahead is 3600, or 36,000,000,000 ticks.
  int64_t bias = static_cast<int64_t>(local.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  uint64_t utc = toU64(*fileTime);
  // Refuse results below 0 or above 64 bits. A negative bias is then added as its unsigned form,
  // which wraps round to a subtraction.
  if ((bias < 0 && utc < static_cast<uint64_t>(-bias)) ||
      (bias > 0 && utc > UINT64_MAX - static_cast<uint64_t>(bias))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *localFileTime = toFileTime(utc + static_cast<uint64_t>(bias));
  return 1;
}

BOOL Win32Platform::FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint64_t ticks = toU64(*fileTime);
  // Values with the top bit set are refused. This also keeps the year at 30828 or below, which
  // fits a WORD.
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Ticks below a full millisecond are cut off, not rounded.
  uint64_t milliseconds = ticks / 10'000;
  int64_t days = static_cast<int64_t>(milliseconds / 86'400'000);
  uint64_t dayMs = milliseconds % 86'400'000;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days - kDaysFrom1601To1970 + 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. For 1970-01-01, z is 719468, so era is 4 and doe is 135080.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days so that 365 divides evenly into years: (135080 - 92 + 3 - 0) / 365 =
  // 369 for 1970-01-01.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on always have 153 days (31+30+31+30+31), so this finds the month
  // without a table. With doy 306, mp is 10 and day is 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 is March, so 10 and 11 are January and February, which belong to the next calendar year:
  // month 1, year 369 + 1600 + 1 = 1970.
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  // 0 stands for Sunday. For 1970-01-01, (134774 + 1) % 7 = 4, a Thursday.
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wHour = static_cast<WORD>(dayMs / 3'600'000);
  systemTime->wMinute = static_cast<WORD>(dayMs / 60'000 % 60);
  systemTime->wSecond = static_cast<WORD>(dayMs / 1000 % 60);
  systemTime->wMilliseconds = static_cast<WORD>(dayMs % 1000);
  return 1;
}

// ---- SetupAPI --------------------------------------------------------------------------------

HDEVINFO Win32Platform::SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator,
                                             HWND parent, DWORD flags) {
  if (flags & (DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEFAULT)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  // Only device-interface lists of one class are kept; everything listed is present.
  if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE) || (enumerator && *enumerator)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_shared<DeviceListObject>();
  list->interfaceClass = *classGuid;
  list->interfaces = transport_.presentInterfaces(*classGuid);
  SetLastError(ERROR_SUCCESS);
  return core_->add(std::move(list));
}

BOOL Win32Platform::SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                                const GUID* interfaceClass, DWORD memberIndex,
                                                SP_DEVICE_INTERFACE_DATA* interfaceData) {
  auto list = core_->find<DeviceListObject>(set);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!interfaceClass || !interfaceData || deviceInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return 0;
  }
  // A different class is answered like the end of the list. With three interfaces, indexes 0 to 2
  // succeed and 3 ends the caller's loop.
  if (!(*interfaceClass == list->interfaceClass) || memberIndex >= list->interfaces.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return 0;
  }
  interfaceData->InterfaceClassGuid = list->interfaceClass;
  interfaceData->Flags = SPINT_ACTIVE;
  // This is the link back to the entry for the detail call. The added 1 leaves 0 to mean a
  // structure that was never filled in.
  interfaceData->Reserved = memberIndex + 1;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

namespace {

// The entry an SP_DEVICE_INTERFACE_DATA or SP_DEVINFO_DATA names (Reserved is index + 1).
const InterfaceInfo* entryOf(const DeviceListObject& list, ULONG_PTR reserved) {
  if (reserved == 0 || reserved > list.interfaces.size()) return nullptr;
  return &list.interfaces[reserved - 1];
}

}  // namespace

// Meant to be called twice: first with a null detail to learn the size, which fails with
// ERROR_INSUFFICIENT_BUFFER, then with a buffer of that size.
BOOL Win32Platform::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set,
                                                     SP_DEVICE_INTERFACE_DATA* interfaceData,
                                                     SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail,
                                                     DWORD detailSize, DWORD* requiredSize,
                                                     SP_DEVINFO_DATA* deviceInfo) {
  auto list = core_->find<DeviceListObject>(set);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const InterfaceInfo* entry = interfaceData ? entryOf(*list, interfaceData->Reserved) : nullptr;
  if (!entry || (!detail && detailSize) ||
      (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  // Counts the terminator: a path of 10 characters takes 22 bytes after the offset.
  const size_t pathBytes = (entry->path.size() + 1) * sizeof(WCHAR);
  const auto needed = static_cast<DWORD>(kPathOffset + pathBytes);
  if (requiredSize) *requiredSize = needed;
  // Filled in before the buffer checks, so a call that only asks for the size already gets a
  // usable SP_DEVINFO_DATA for the instance-id and property calls.
  if (deviceInfo) {
    deviceInfo->ClassGuid = GUID{};
    deviceInfo->DevInst = static_cast<DWORD>(interfaceData->Reserved);
    deviceInfo->Reserved = interfaceData->Reserved;
  }
  if (!detail) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // cbSize must be the fixed size of the structure, not the length of the buffer; that goes in
  // detailSize.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return 0;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(detail);
  std::memcpy(bytes + kPathOffset, entry->path.c_str(), pathBytes);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL Win32Platform::SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                                LPWSTR instanceId, DWORD instanceIdSize,
                                                DWORD* requiredSize) {
  auto list = core_->find<DeviceListObject>(set);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const InterfaceInfo* entry = deviceInfo ? entryOf(*list, deviceInfo->Reserved) : nullptr;
  if (!entry || (!instanceId && instanceIdSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Sizes here are in characters including the terminator, not in bytes as in the
  // registry-property call: an id of 10 characters needs 11.
  const auto needed = static_cast<DWORD>(entry->instanceId.size() + 1);
  if (requiredSize) *requiredSize = needed;
  // needed is at least 1, so a null instanceId, allowed only with size 0, always stops here and
  // never reaches the copy.
  if (instanceIdSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(instanceId, entry->instanceId.c_str(), needed * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL Win32Platform::SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                                      DWORD property, DWORD* propertyType,
                                                      BYTE* buffer, DWORD bufferSize,
                                                      DWORD* requiredSize) {
  auto list = core_->find<DeviceListObject>(set);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const InterfaceInfo* entry = deviceInfo ? entryOf(*list, deviceInfo->Reserved) : nullptr;
  if (!entry || (!buffer && bufferSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Both properties return the same description text.
  if (property != SPDRP_DEVICEDESC && property != SPDRP_FRIENDLYNAME) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  const auto needed = static_cast<DWORD>((entry->description.size() + 1) * sizeof(WCHAR));
  if (requiredSize) *requiredSize = needed;
  if (propertyType) *propertyType = REG_SZ;
  if (bufferSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, entry->description.c_str(), needed);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL Win32Platform::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // The kind is checked first because remove would take out a handle of any kind.
  if (!core_->find<DeviceListObject>(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  core_->remove(set);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// ---- Interface notifications -----------------------------------------------------------------

CONFIGRET Win32Platform::CM_Register_Notification(const CM_NOTIFY_FILTER* filter, void* context,
                                                  PCM_NOTIFY_CALLBACK callback,
                                                  HCMNOTIFICATION* notification) {
  if (!filter || !callback || !notification) return CR_INVALID_POINTER;
  if (filter->cbSize != sizeof(CM_NOTIFY_FILTER) ||
      filter->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
    return CR_INVALID_DATA;
  }
  auto object = std::make_shared<NotificationObject>();
  // The handle must exist before the watch starts, since the callback passes it on to the client.
  HANDLE handle = core_->add(object);
  const GUID interfaceClass = filter->u.DeviceInterface.ClassGuid;
  // Builds a variable-length event record for each change and passes it to the client. The record
  // lives only for the duration of the callback, so the client must copy what it wants to keep.
  auto onChange = [handle, context, callback, interfaceClass](bool arrived,
                                                               std::u16string_view path) {
    constexpr size_t kLinkOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink);
    const size_t size = kLinkOffset + (path.size() + 1) * sizeof(WCHAR);
    // Whole 64-bit words give the record suitable alignment; 30 bytes round up to 4 words. The
    // zero fill also supplies the terminator, as only the path's own characters are copied.
    std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(storage.data());
    data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    data->u.DeviceInterface.ClassGuid = interfaceClass;
    std::memcpy(reinterpret_cast<unsigned char*>(storage.data()) + kLinkOffset, path.data(),
                path.size() * sizeof(WCHAR));
    callback(handle, context,
             arrived ? CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL
                     : CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
             data, static_cast<DWORD>(size));
  };
  *notification = handle;
  object->watch = transport_.watchInterfaces(interfaceClass, std::move(onChange));
  // Without a watch the registration is undone, so the caller is left with no handle to release.
  if (!object->watch) {
    core_->remove(handle);
    *notification = nullptr;
    return CR_FAILURE;
  }
  return CR_SUCCESS;
}

// Reports only through its return code and leaves the last error alone.
CONFIGRET Win32Platform::CM_Unregister_Notification(HCMNOTIFICATION notification) {
  if (!core_->find<NotificationObject>(notification)) return CR_INVALID_DATA;
  // Destroying the watch outside the table lock waits for a running callback.
  std::shared_ptr<Object> object = core_->remove(notification);
  object.reset();
  return CR_SUCCESS;
}

}  // namespace quillon::win32
