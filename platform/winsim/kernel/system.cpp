/*
 * Holds the simulated kernel's shared state and the platform-named functions that work on it.
 * These functions reach the machine through System::current(), ask its FaultInjector where a
 * failure can be simulated, and enter or drop pool blocks and MDLs in the System's tables. Broken
 * rules go to reportViolation, which records them in a live VerifierCapture or aborts. The pool,
 * MDL and remove-lock tables share mutex_, while the clock, timers and thread list share
 * dispatcherLock_. The destructor's order matters, because what is left in the tables at its end
 * is reported as leaked.
 */
#include "platform/winsim/kernel/system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/winsim/kernel/internal.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/kernel/registry.h"
#include "platform/winsim/kernel/sync.h"

namespace winsim {

namespace {

// Held for the whole of a recording, so a capture cannot finish its destructor while another
// thread is still appending to it.
std::mutex gCaptureMutex;
VerifierCapture* gCapture = nullptr;
System* gSystem = nullptr;

// 2026-01-01 00:00 UTC in 100-ns units since 1601: a fixed, readable start.
constexpr uint64_t kBootTime = 134117856000000000ULL;

}  // namespace

// ---- Verifier --------------------------------------------------------------------------------

void reportViolation(std::string rule, std::string detail) {
  std::lock_guard lock(gCaptureMutex);
  if (gCapture) {
    // Lock order is gCaptureMutex, then the capture's own mutex_; the readers violations() and
    // saw() take only the second.
    std::lock_guard inner(gCapture->mutex_);
    gCapture->violations_.push_back({std::move(rule), std::move(detail)});
    return;
  }
  std::fprintf(stderr, "winsim verifier: %s: %s\n", rule.c_str(), detail.c_str());
  // abort() need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

VerifierCapture::VerifierCapture() {
  std::lock_guard lock(gCaptureMutex);
  gCapture = this;
}

VerifierCapture::~VerifierCapture() {
  std::lock_guard lock(gCaptureMutex);
  gCapture = nullptr;
}

std::vector<Violation> VerifierCapture::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

bool VerifierCapture::saw(const std::string& rule) const {
  std::lock_guard lock(mutex_);
  return std::any_of(violations_.begin(), violations_.end(),
                     [&](const Violation& v) { return v.rule == rule; });
}

// ---- Fault injection -------------------------------------------------------------------------

void FaultInjector::failNth(Fault kind, uint64_t n) {
  std::lock_guard lock(mutex_);
  const size_t k = static_cast<size_t>(kind);
  // Stored as an absolute call number: after 5 calls, n = 2 stores 7, so call 6 passes and call 7
  // fails.
  failAt_[k] = n == 0 ? 0 : calls_[k] + n;
}

void FaultInjector::failAll(Fault kind, bool on) {
  std::lock_guard lock(mutex_);
  failAll_[static_cast<size_t>(kind)] = on;
}

uint64_t FaultInjector::calls(Fault kind) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<size_t>(kind)];
}

uint64_t FaultInjector::failed(Fault kind) const {
  std::lock_guard lock(mutex_);
  return failed_[static_cast<size_t>(kind)];
}

// Clears only what is armed. The call and failure counts run on, and a later failNth still counts
// from the running total.
void FaultInjector::reset() {
  std::lock_guard lock(mutex_);
  for (size_t k = 0; k < kKinds; ++k) {
    failAt_[k] = 0;
    failAll_[k] = false;
  }
}

namespace {
// A depth rather than a flag, so suspensions nest and faults resume only when the outermost one
// ends.
thread_local int tFaultSuspensions = 0;
}

FaultSuspension::FaultSuspension() { ++tFaultSuspensions; }
FaultSuspension::~FaultSuspension() { --tFaultSuspensions; }

bool FaultInjector::shouldFail(Fault kind) {
  // Suspended calls leave before being counted, so they neither use up a failNth number nor show
  // in calls().
  if (tFaultSuspensions > 0) return false;
  std::lock_guard lock(mutex_);
  const size_t k = static_cast<size_t>(kind);
  ++calls_[k];
  // The equality test makes failNth fire once: armed for call 7, call 8 passes again unless
  // failAll is set.
  const bool fail = failAll_[k] || (failAt_[k] != 0 && calls_[k] == failAt_[k]);
  if (fail) ++failed_[k];
  return fail;
}

// ---- System ----------------------------------------------------------------------------------

System::System() : time_(kBootTime) {
  previous_ = gSystem;
  if (previous_) reportViolation("one-system", "a second System was created while one exists");
  // Set before the registry and PnP manager are built, so anything that uses System::current()
  // during their construction finds this object.
  gSystem = this;
  registry_ = std::make_unique<Registry>();
  pnp_ = std::make_unique<PnpManager>(*this);
}

System::~System() {
  // Devices and I/O are shut down while the threads, registry and tracking tables still exist.
  pnp_->shutdown();
  shutdownIoManager();
  // Threads still running would touch a dead system.
  std::vector<std::shared_ptr<KTHREAD>> threads;
  {
    std::lock_guard lock(dispatcherLock_);
    // The list is taken out under the lock but joined without it; a thread that needs the
    // dispatcher lock to finish would otherwise deadlock with the join.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    bool running;
    {
      std::lock_guard lock(dispatcherLock_);
      running = !t->signalled;
    }
    // Reported before the join, which may block for as long as the thread's routine keeps running.
    if (running) reportViolation("thread-running-at-shutdown", "a system thread was never stopped");
    if (t->thread.joinable()) t->thread.join();
  }
  pnp_.reset();
  registry_.reset();
  shutdownHandles();
  // Runs after the managers and handles have let go of their memory, so that is not counted as
  // leaked. gSystem is restored only afterwards, since ExFreePool looks up the current System.
  checkLeaks();
  gSystem = previous_;
}

System& System::current() {
  if (!gSystem) {
    std::fprintf(stderr, "winsim: no System\n");
    std::abort();
  }
  return *gSystem;
}

uint64_t System::systemTime() const {
  std::lock_guard lock(dispatcherLock_);
  return time_;
}

void System::advanceTime(uint64_t units) {
  std::lock_guard lock(dispatcherLock_);
  time_ += units;
  for (KTIMER* timer : timers_) {
    if (timer->dueTime == 0 || timer->dueTime > time_) continue;
    timer->signalled = true;
    // Zeroing dueTime marks a one-shot timer for removal below. A periodic timer moves to its
    // first due time after now: due 100, period 50 and clock 230 give 250, and the missed periods
    // merge into one signal.
    if (timer->period == 0) {
      timer->dueTime = 0;
    } else {
      while (timer->dueTime <= time_) timer->dueTime += timer->period;
    }
  }
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](KTIMER* t) { return t->dueTime == 0; }),
                timers_.end());
  // Sent even if no timer fired, because wait timeouts are measured on this clock too.
  dispatcherChanged_.notify_all();
}

// Takes no lock: the caller must already hold dispatcherLock(), which guards timers_. Re-arming a
// listed timer adds no second entry. The pointer is not owned, so a timer must be disarmed before
// its memory goes away, or advanceTime would follow a dead pointer.
void System::armTimer(KTIMER* timer) {
  if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) timers_.push_back(timer);
}

void System::disarmTimer(KTIMER* timer) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

// The shared reference keeps the thread object alive until the System's destructor has joined it.
void System::trackThread(std::shared_ptr<KTHREAD> thread) {
  std::lock_guard lock(dispatcherLock_);
  threads_.push_back(std::move(thread));
}

size_t System::outstandingPoolBlocks() const {
  std::lock_guard lock(mutex_);
  return pool_.size();
}

size_t System::outstandingMdls() const {
  std::lock_guard lock(mutex_);
  return mdls_.size();
}

void System::trackPool(void* p, size_t size, ULONG tag) {
  std::lock_guard lock(mutex_);
  pool_[p] = {size, tag};
}

// False means the block was never tracked or has already been freed.
bool System::untrackPool(void* p) {
  std::lock_guard lock(mutex_);
  return pool_.erase(p) == 1;
}

void System::trackMdl(const void* mdl, bool add) {
  std::lock_guard lock(mutex_);
  if (add) {
    mdls_[mdl] = 1;
  } else if (mdls_.erase(mdl) == 0) {
    reportViolation("mdl-freed-twice", "IoFreeMdl on an MDL that is not allocated");
  }
}

// Registering a lock twice keeps one entry, and removing an unknown one does nothing.
void System::registerRemoveLock(const void* lock, bool add) {
  std::lock_guard guard(mutex_);
  if (add) {
    if (std::find(removeLocks_.begin(), removeLocks_.end(), lock) == removeLocks_.end())
      removeLocks_.push_back(lock);
  } else {
    removeLocks_.erase(std::remove(removeLocks_.begin(), removeLocks_.end(), lock),
                       removeLocks_.end());
  }
}

std::vector<const void*> System::removeLocksIn(const void* begin, size_t size) {
  std::lock_guard guard(mutex_);
  std::vector<const void*> found;
  const auto* b = static_cast<const std::byte*>(begin);
  for (const void* l : removeLocks_) {
    const auto* p = static_cast<const std::byte*>(l);
    // The range is half open: for a block at 0x1000 of size 0x20, a lock at 0x101F is found and
    // one at 0x1020 is not.
    if (p >= b && p < b + size) found.push_back(l);
  }
  return found;
}

std::vector<const void*> System::liveRemoveLocks() const {
  std::lock_guard guard(mutex_);
  return removeLocks_;
}

void System::checkLeaks() {
  std::vector<std::string> leaks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [p, info] : pool_) {
      char tag[5] = {};
      // poolTag puts the first character in the lowest byte, so on a little-endian machine the
      // copied bytes read in order; the fifth byte stays the terminator.
      std::memcpy(tag, &info.second, 4);
      leaks.push_back("pool block of " + std::to_string(info.first) + " bytes, tag '" + tag + "'");
      // Freed directly, because ExFreePool would lock mutex_ again and erase from the map during
      // this loop.
      std::free(p);
    }
    pool_.clear();
    if (!mdls_.empty()) leaks.push_back(std::to_string(mdls_.size()) + " MDL(s)");
    mdls_.clear();
  }
  const size_t handles = openHandleCount();
  if (handles) leaks.push_back(std::to_string(handles) + " kernel handle(s)");
  for (auto& leak : leaks) reportViolation("leak-at-shutdown", leak);
}

// ---- Strings ---------------------------------------------------------------------------------

void RtlInitUnicodeString(UNICODE_STRING* target, const char16_t* source) {
  // The buffer is borrowed, not copied, so source must outlive target. Such a string must not go
  // to RtlFreeUnicodeString, which expects a pool block.
  target->Buffer = const_cast<char16_t*>(source);
  if (!source) {
    target->Length = target->MaximumLength = 0;
    return;
  }
  size_t n = 0;
  while (source[n]) ++n;
  // Lengths are in bytes: "abc" gives Length 6 and MaximumLength 8, the latter including the
  // terminator.
  target->Length = static_cast<USHORT>(n * 2);
  target->MaximumLength = static_cast<USHORT>(n * 2 + 2);
}

void RtlFreeUnicodeString(UNICODE_STRING* string) {
  // A null buffer is skipped because ExFreePool reports null as a violation; clearing the fields
  // lets a second call pass quietly.
  if (string->Buffer) ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

static char16_t foldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

int _wcsnicmp(const char16_t* a, const char16_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char16_t x = foldAscii(a[i]);
    const char16_t y = foldAscii(b[i]);
    // Order follows the upper-case values, so '_' (95) sorts after 'a', which folds to 65.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// On failure out is left untouched. On success the caller owns the buffer and releases it with
// RtlFreeUnicodeString.
NTSTATUS makePoolString(std::u16string_view text, UNICODE_STRING* out) {
  const size_t bytes = (text.size() + 1) * 2;
  auto* buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, bytes, poolTag("WStr")));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, text.data(), text.size() * 2);
  buffer[text.size()] = 0;
  out->Buffer = buffer;
  out->Length = static_cast<USHORT>(text.size() * 2);
  out->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

// Borrows the buffer, relying on Length rather than a terminator; a null Buffer gives an empty
// view.
std::u16string_view view(const UNICODE_STRING& s) {
  return s.Buffer ? std::u16string_view(s.Buffer, s.Length / 2) : std::u16string_view();
}

// ---- Pool ------------------------------------------------------------------------------------

void* ExAllocatePoolWithTag(POOL_TYPE, size_t size, ULONG tag) {
  System& sys = System::current();
  if (sys.faults().shouldFail(Fault::Pool)) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation, so an empty request gets
  // one byte; its tracked size stays 0.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) return nullptr;
  sys.trackPool(p, size, tag);
  return p;
}

void ExFreePoolWithTag(void* p, ULONG) { ExFreePool(p); }

void ExFreePool(void* p) {
  if (!p) {
    reportViolation("pool-free-null", "ExFreePool(nullptr)");
    return;
  }
  // Untracking comes before the free: once freed, the address may be handed to another thread and
  // tracked anew, and a late erase would drop that new entry.
  if (!System::current().untrackPool(p)) {
    reportViolation("pool-free-unknown", "ExFreePool on a block the pool does not own");
    return;
  }
  std::free(p);
}

void ExInitializeNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, void*, void*, ULONG,
                                     size_t size, ULONG tag, USHORT depth) {
  list->size = size;
  list->tag = tag;
  // A depth of 0 selects a cache of 4 entries.
  list->depth = depth == 0 ? 4 : depth;
  list->lock = new std::mutex;
  list->cache = new std::vector<void*>;
  list->initialized = true;
}

void ExDeleteNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list) {
  if (!list->initialized) {
    reportViolation("lookaside-not-initialized", "ExDeleteNPagedLookasideList on a dead list");
    return;
  }
  // Cached entries still count as outstanding pool blocks, so they must go back to the pool here
  // or be reported as leaks.
  for (void* p : *list->cache) ExFreePool(p);
  delete list->cache;
  delete list->lock;
  list->cache = nullptr;
  list->lock = nullptr;
  list->initialized = false;
}

void* ExAllocateFromNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list) {
  {
    std::lock_guard lock(*list->lock);
    // A cached entry comes back with its old contents and without asking the fault injector; only
    // an empty cache reaches the Pool fault.
    if (!list->cache->empty()) {
      void* p = list->cache->back();
      list->cache->pop_back();
      return p;
    }
  }
  return ExAllocatePoolWithTag(NonPagedPoolNx, list->size, list->tag);
}

void ExFreeToNPagedLookasideList(NPAGED_LOOKASIDE_LIST* list, void* entry) {
  {
    std::lock_guard lock(*list->lock);
    // With depth 4, a fifth entry freed into a full cache goes back to the pool.
    if (list->cache->size() < list->depth) {
      list->cache->push_back(entry);
      return;
    }
  }
  ExFreePool(entry);
}

// ---- MDLs ------------------------------------------------------------------------------------

MDL* IoAllocateMdl(void* va, ULONG length, bool secondary, bool, IRP* irp) {
  System& sys = System::current();
  if (sys.faults().shouldFail(Fault::MdlAllocate)) return nullptr;
  auto* mdl = new MDL;
  mdl->startVa = va;
  mdl->byteCount = length;
  sys.trackMdl(mdl, true);
  if (irp) attachMdlToIrp(irp, mdl, secondary);
  return mdl;
}

void IoFreeMdl(MDL* mdl) {
  if (mdl->locked) reportViolation("mdl-freed-locked", "IoFreeMdl on an MDL whose pages are locked");
  System::current().trackMdl(mdl, false);
  delete mdl;
}

NTSTATUS MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
  // Checked before the fault injector, so a double lock does not use up an MdlLock call.
  if (mdl->locked) {
    reportViolation("mdl-locked-twice", "MmProbeAndLockPages on a locked MDL");
    return STATUS_UNSUCCESSFUL;
  }
  if (System::current().faults().shouldFail(Fault::MdlLock)) return STATUS_INSUFFICIENT_RESOURCES;
  // A null address is accepted only for a zero-length MDL.
  if (!mdl->startVa && mdl->byteCount) return STATUS_INVALID_PARAMETER;
  mdl->locked = true;
  return STATUS_SUCCESS;
}

void MmUnlockPages(MDL* mdl) {
  if (!mdl->locked) {
    reportViolation("mdl-not-locked", "MmUnlockPages on an MDL that is not locked");
    return;
  }
  mdl->locked = false;
  // Dropping the mapping makes a later MmGetSystemAddressForMdlSafe check the lock again rather
  // than return the old address.
  mdl->mapped = nullptr;
}

void* MmMapLockedPagesSpecifyCache(MDL* mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, void*, ULONG,
                                   MM_PAGE_PRIORITY) {
  if (!mdl->locked) {
    reportViolation("mdl-map-unlocked", "mapping an MDL whose pages are not locked");
    return nullptr;
  }
  if (System::current().faults().shouldFail(Fault::MdlMap)) return nullptr;
  // Mapping yields the caller's own address, so both views share the same memory.
  mdl->mapped = mdl->startVa;
  return mdl->mapped;
}

void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority) {
  // An existing mapping is reused without counting another MdlMap call.
  if (mdl->mapped) return mdl->mapped;
  return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, priority);
}

void KeQuerySystemTime(LARGE_INTEGER* time) {
  time->QuadPart = static_cast<int64_t>(System::current().systemTime());
}

}  // namespace winsim
