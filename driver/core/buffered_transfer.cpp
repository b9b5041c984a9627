/*
 * Holds one request's data in a buffer as long as the longer of input and output, and lets out
 * what its result allows.
 */
#include "driver/core/buffered_transfer.h"

#include <cstring>

namespace quillon {

SystemBuffer::SystemBuffer(std::span<const uint8_t> input, uint32_t outputLength)
    : bytes_(std::max<size_t>(input.size(), outputLength), 0),
      inputLength_(static_cast<uint32_t>(input.size())),
      outputLength_(outputLength) {
  if (!input.empty()) std::memcpy(bytes_.data(), input.data(), input.size());
}

uint32_t SystemBuffer::returnedBytes(ControlResult result) const {
  // STATUS_BUFFER_OVERFLOW is a warning, not an error, so its bytes still go back.
  if (NT_ERROR(result.status)) return 0;
  return std::min(result.information, outputLength_);
}

uint32_t SystemBuffer::copyOut(ControlResult result, std::span<uint8_t> output) const {
  const uint32_t count = std::min<size_t>(returnedBytes(result), output.size());
  if (count > 0) std::memcpy(output.data(), bytes_.data(), count);
  return count;
}

}  // namespace quillon
