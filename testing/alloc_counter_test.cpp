#include "testing/alloc_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

namespace quillon::testing {
namespace {

// The allocations escape through a volatile store: an optimiser may otherwise drop a new and
// delete pair whose memory nobody looks at.
void* volatile escaped = nullptr;

TEST(AllocationScope, CountsThisThreadsAllocationsOnly) {
  AllocationScope scope;
  EXPECT_EQ(scope.count(), 0u);
  auto p = std::make_unique<int>(3);
  escaped = p.get();
  std::vector<int> v(10);
  escaped = v.data();
  EXPECT_EQ(scope.count(), 2u);
  int* q = new (std::nothrow) int(4);
  escaped = q;
  delete q;
  EXPECT_EQ(scope.count(), 3u);
}

}  // namespace
}  // namespace quillon::testing
