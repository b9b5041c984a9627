#include "testing/alloc_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quillon::testing {
namespace {

TEST(AllocationScope, CountsThisThreadsAllocationsOnly) {
  AllocationScope scope;
  EXPECT_EQ(scope.count(), 0u);
  auto p = std::make_unique<int>(3);
  std::vector<int> v(10);
  EXPECT_EQ(scope.count(), 2u);
}

}  // namespace
}  // namespace quillon::testing
