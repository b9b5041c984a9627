// The blocks QuillonDevice hands to its callers. Zeroed on allocation, released by one call
// whatever their kind.
#pragma once

#include <cstddef>

namespace quillon::reply_memory {

// A zeroed block, or null when memory is missing.
void* allocate(size_t bytes);
void release(void* block);

// Lets the next count allocations fail, so callers can exercise their missing-memory paths.
void failNextAllocations(int count);

}  // namespace quillon::reply_memory
