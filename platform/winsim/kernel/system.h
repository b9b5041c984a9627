// The simulated Windows kernel: one System at a time holds the clock, the verifier, fault
// injection, pool tracking and every service the driver stack calls. Services are reached
// through free functions named as the platform names them (ExAllocatePoolWithTag, ...).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/nt_status.h"

namespace winsim {

using quillon::NTSTATUS;
using quillon::NT_SUCCESS;
using quillon::NT_ERROR;
using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using ULONG_PTR = uintptr_t;
using HANDLE = void*;
using ACCESS_MASK = uint32_t;

using namespace quillon;  // statuses

constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
constexpr NTSTATUS STATUS_DELETE_PENDING = 0xC0000056;
constexpr NTSTATUS STATUS_ACCESS_DENIED = 0xC0000022;
constexpr NTSTATUS STATUS_INVALID_HANDLE = 0xC0000008;
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = 0xC0000206;
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = 0xC000000E;
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = 0xC0000033;

// ---- Verifier --------------------------------------------------------------------------------

// A broken rule of the platform: what Windows' driver verifier would stop the machine for.
struct Violation {
  std::string rule;    // short rule name, e.g. "irp-completed-twice"
  std::string detail;  // what happened
};

// Reports a violation to the installed handler. Without a capture the process aborts with
// the rule printed, so any test that breaks a rule fails.
void reportViolation(std::string rule, std::string detail);

// While alive, violations are recorded here instead of aborting (for tests of the rules).
class VerifierCapture {
 public:
  VerifierCapture();
  ~VerifierCapture();
  VerifierCapture(const VerifierCapture&) = delete;
  VerifierCapture& operator=(const VerifierCapture&) = delete;

  std::vector<Violation> violations() const;
  bool saw(const std::string& rule) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Violation> violations_;
  friend void reportViolation(std::string, std::string);
};

// ---- Fault injection -------------------------------------------------------------------------

enum class Fault {
  Pool,       // ExAllocatePoolWithTag, lookaside refills, IoCreateDevice
  Irp,        // IoAllocateIrp, IoBuildDeviceIoControlRequest
  MdlAllocate,  // IoAllocateMdl
  MdlLock,    // MmProbeAndLockPages
  MdlMap,     // MmMapLockedPagesSpecifyCache / MmGetSystemAddressForMdlSafe
  Count
};

// Decides which calls fail. Thread-safe.
class FaultInjector {
 public:
  // The n-th call of that kind from now fails (1 = the next one); 0 disarms.
  void failNth(Fault kind, uint64_t n);
  // Every call of that kind fails while set.
  void failAll(Fault kind, bool on);
  // Calls of that kind made so far, and how many were failed.
  uint64_t calls(Fault kind) const;
  uint64_t failed(Fault kind) const;
  void reset();

  // Called by the services: counts the call and says whether it fails.
  bool shouldFail(Fault kind);

 private:
  static constexpr size_t kKinds = static_cast<size_t>(Fault::Count);
  mutable std::mutex mutex_;
  uint64_t calls_[kKinds] = {};
  uint64_t failed_[kKinds] = {};
  uint64_t failAt_[kKinds] = {};  // absolute call number, 0 = none
  bool failAll_[kKinds] = {};
};

// While alive, no fault fires on this thread (for the simulated platform's own work).
class FaultSuspension {
 public:
  FaultSuspension();
  ~FaultSuspension();
  FaultSuspension(const FaultSuspension&) = delete;
  FaultSuspension& operator=(const FaultSuspension&) = delete;
};

// ---- The system ------------------------------------------------------------------------------

class Registry;
class PnpManager;
struct DispatcherObject;
struct KTIMER;

// Owns the simulated machine. Exactly one exists at a time (tests create one per case);
// its destructor reports leaked pool, MDLs, handles and running threads as violations.
class System {
 public:
  System();
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  static System& current();

  // Simulated system time (UTC, 100-ns units since 1601). Only advanceTime moves it; timers
  // whose due time is reached are signalled.
  uint64_t systemTime() const;
  // The same, for callers that hold dispatcherLock().
  uint64_t systemTimeLocked() const { return time_; }
  void advanceTime(uint64_t units);

  FaultInjector& faults() { return faults_; }
  Registry& registry() { return *registry_; }
  PnpManager& pnp() { return *pnp_; }

  // Pool bookkeeping.
  size_t outstandingPoolBlocks() const;
  size_t outstandingMdls() const;

  // Internal services shared by the simulated kernel's parts.
  std::mutex& dispatcherLock() { return dispatcherLock_; }
  std::condition_variable& dispatcherChanged() { return dispatcherChanged_; }
  void trackPool(void* p, size_t size, ULONG tag);
  bool untrackPool(void* p);
  void trackMdl(const void* mdl, bool add);
  void armTimer(KTIMER* timer);
  void disarmTimer(KTIMER* timer);
  void trackThread(std::shared_ptr<struct KTHREAD> thread);
  void registerRemoveLock(const void* lock, bool add);
  std::vector<const void*> removeLocksIn(const void* begin, size_t size);
  std::vector<const void*> liveRemoveLocks() const;

 private:
  void checkLeaks();

  mutable std::mutex mutex_;  // pool, MDL and lock bookkeeping
  std::map<void*, std::pair<size_t, ULONG>> pool_;
  std::map<const void*, int> mdls_;
  std::vector<const void*> removeLocks_;

  mutable std::mutex dispatcherLock_;  // state of every dispatcher object and the clock
  std::condition_variable dispatcherChanged_;
  uint64_t time_;
  std::vector<KTIMER*> timers_;
  std::vector<std::shared_ptr<KTHREAD>> threads_;

  FaultInjector faults_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<PnpManager> pnp_;
  System* previous_ = nullptr;
};

// ---- Strings ---------------------------------------------------------------------------------

// Counted UTF-16 string; Length and MaximumLength are in bytes. Buffer may hold any bytes.
struct UNICODE_STRING {
  USHORT Length = 0;
  USHORT MaximumLength = 0;
  char16_t* Buffer = nullptr;
};

void RtlInitUnicodeString(UNICODE_STRING* target, const char16_t* source);
// Frees a string whose buffer came from the pool (as IoRegisterDeviceInterface returns).
void RtlFreeUnicodeString(UNICODE_STRING* string);
// Case-insensitive (ASCII letters) compare of at most count characters.
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count);

// Allocates a pool copy of text as UNICODE_STRING (Buffer null-terminated past Length).
NTSTATUS makePoolString(std::u16string_view text, UNICODE_STRING* out);
std::u16string_view view(const UNICODE_STRING& s);

// ---- Pool, lookaside lists, MDLs -------------------------------------------------------------

// A pool tag from its four characters as they show in a pool dump.
constexpr ULONG poolTag(const char (&t)[5]) {
  return static_cast<ULONG>(static_cast<uint8_t>(t[0])) | static_cast<ULONG>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<ULONG>(static_cast<uint8_t>(t[2])) << 16 | static_cast<ULONG>(static_cast<uint8_t>(t[3])) << 24;
}

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// Returns null when the pool fault fires. Blocks are tracked; freeing an unknown block is a
// violation; blocks still allocated when the System ends are reported as leaks.
void* ExAllocatePoolWithTag(POOL_TYPE type, size_t size, ULONG tag);
void ExFreePoolWithTag(void* p, ULONG tag);
void ExFreePool(void* p);

struct NPAGED_LOOKASIDE_LIST {
  size_t size = 0;
  ULONG tag = 0;
  USHORT depth = 0;
  std::mutex* lock = nullptr;
  std::vector<void*>* cache = nullptr;
  bool initialized = false;
};
void ExInitializeNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, void* allocate, void* free,
                                     ULONG flags, size_t size, ULONG tag, USHORT depth);
void ExDeleteNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list);
// Pops a cached entry or allocates from the pool (may fail: null).
void* ExAllocateFromNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list);
void ExFreeToNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, void* entry);

enum KPROCESSOR_MODE : uint8_t { KernelMode = 0, UserMode = 1 };
enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// Describes a caller's buffer. Locking and mapping can be made to fail.
struct MDL {
  MDL* Next = nullptr;
  void* startVa = nullptr;
  ULONG byteCount = 0;
  bool locked = false;
  void* mapped = nullptr;
};

struct IRP;
// Returns null when the MDL fault fires. With irp given, the MDL is chained to
// irp->MdlAddress (the I/O manager frees it at completion).
MDL* IoAllocateMdl(void* va, ULONG length, bool secondaryBuffer, bool chargeQuota, IRP* irp);
void IoFreeMdl(MDL* mdl);
// Windows raises an exception on failure; here the failure is returned
// (STATUS_ACCESS_VIOLATION-like statuses are reported as STATUS_INSUFFICIENT_RESOURCES).
NTSTATUS MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION op);
void MmUnlockPages(MDL* mdl);
void* MmMapLockedPagesSpecifyCache(MDL* mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache,
                                   void* requested, ULONG bugCheckOnFailure,
                                   MM_PAGE_PRIORITY priority);
void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority);
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->byteCount; }

// ---- Time ------------------------------------------------------------------------------------

struct LARGE_INTEGER {
  int64_t QuadPart = 0;
};
void KeQuerySystemTime(LARGE_INTEGER* time);

}  // namespace winsim
