/*
 * Zeroed heap blocks, with a process-wide countdown of allocations that must fail first.
 */
#include "devicelib/reply_memory.h"

#include <atomic>
#include <cstdlib>

namespace quillon::reply_memory {
namespace {
std::atomic<int> failuresLeft{0};
}  // namespace

void* allocate(size_t bytes) {
  int left = failuresLeft.load();
  while (left > 0) {
    // A lost exchange reloads left, so racing threads never push the count below zero.
    if (failuresLeft.compare_exchange_weak(left, left - 1)) return nullptr;
  }
  return std::calloc(1, bytes);
}

void release(void* block) { std::free(block); }

void failNextAllocations(int count) { failuresLeft.store(count); }

}  // namespace quillon::reply_memory
