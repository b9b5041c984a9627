// Counts heap allocations made by the current thread while a scope is open. Linking
// quillon_alloc_counter replaces the global operator new/delete for the whole test binary.
#pragma once

#include <cstddef>

namespace quillon::testing {

class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  // Allocations (through operator new) made by this thread since the scope opened.
  std::size_t count() const;

 private:
  std::size_t start_;
};

}  // namespace quillon::testing
