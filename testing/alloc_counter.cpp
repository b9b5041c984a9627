/*
 * Replaces the global operator new and delete so that a thread's allocations can be counted. The
 * replaced forms of new go through countedAlloc, which raises a per-thread total while at least
 * one AllocationScope is open on that thread. A scope notes the total when it opens and reports
 * the difference, so nested scopes can share one counter without resetting it.
 */
#include "testing/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace quillon::testing {
namespace {
thread_local std::size_t tAllocations = 0;
// A depth rather than a flag: closing an inner scope leaves the outer one counting.
thread_local int tScopes = 0;

void* countedAlloc(std::size_t size, std::size_t align) {
  if (tScopes > 0) ++tAllocations;
  // malloc(0) may return null, which would look like a failure below.
  if (size == 0) size = 1;
  // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
  // 128. The plain forms pass 0 and so take malloc.
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (size + align - 1) / align * align)
                : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

AllocationScope::AllocationScope() : start_(tAllocations) { ++tScopes; }
AllocationScope::~AllocationScope() { --tScopes; }
// Call it on the thread that opened the scope, since the total is per thread.
std::size_t AllocationScope::count() const { return tAllocations - start_; }

}  // namespace quillon::testing

using quillon::testing::countedAlloc;

void* operator new(std::size_t n) { return countedAlloc(n, 0); }
void* operator new[](std::size_t n) { return countedAlloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return countedAlloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return countedAlloc(n, static_cast<std::size_t>(a));
}
// free releases memory from both malloc and aligned_alloc, so the size and alignment forms can
// ignore their extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n, 0);
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so failure becomes null.
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
