#include "testing/alloc_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

namespace quillon::testing {
namespace {

TEST(AllocationScope, CountsThisThreadsAllocationsOnly) {
  AllocationScope scope;
  EXPECT_EQ(scope.count(), 0u);
  auto p = std::make_unique<int>(3);
  std::vector<int> v(10);
  EXPECT_EQ(scope.count(), 2u);
  delete new (std::nothrow) int(4);
  EXPECT_EQ(scope.count(), 3u);
}

}  // namespace
}  // namespace quillon::testing
