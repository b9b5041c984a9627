// The buffered transfer method of device-control requests, shared by every transport (the
// simulated I/O manager, the Linux socket server, tests): one system buffer carries the
// input in and the output back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/core/control_requests.h"
#include "protocol/nt_status.h"

namespace quillon {

class SystemBuffer {
 public:
  // max(input.size(), outputLength) bytes: the input, then zeros, so a handler that reads
  // more than it was given reads zeros, never stale memory.
  SystemBuffer(std::span<const uint8_t> input, uint32_t outputLength);

  // Null when both lengths are 0, as the I/O manager passes no buffer then.
  uint8_t* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint32_t inputLength() const { return inputLength_; }
  uint32_t outputLength() const { return outputLength_; }

  // Bytes that go back to the caller for a completed request: none for an error status,
  // else information capped at the caller's output length.
  uint32_t returnedBytes(ControlResult result) const;
  // Copies returnedBytes(result) from the start of the buffer to output (which holds at
  // least outputLength bytes) and returns that count.
  uint32_t copyOut(ControlResult result, std::span<uint8_t> output) const;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t inputLength_;
  uint32_t outputLength_;
};

struct TransferResult {
  ControlResult result;
  uint32_t copied = 0;  // bytes written to the caller's output buffer
};

// Runs one request: builds the system buffer from input and output.size(), calls
// handler(buffer, inputLength, outputLength) -> ControlResult and copies the returned bytes
// into output. Allocates the system buffer.
template <class Handler>
TransferResult bufferedTransfer(std::span<const uint8_t> input, std::span<uint8_t> output,
                                Handler&& handler) {
  SystemBuffer system(input, static_cast<uint32_t>(output.size()));
  TransferResult transfer;
  transfer.result = handler(system.data(), system.inputLength(), system.outputLength());
  transfer.copied = system.copyOut(transfer.result, output);
  return transfer;
}

// The same through a request handler.
inline TransferResult bufferedTransfer(ControlRequestHandler& handler, uint32_t code,
                                       std::span<const uint8_t> input, std::span<uint8_t> output,
                                       Originator originator) {
  return bufferedTransfer(input, output, [&](uint8_t* buffer, uint32_t in, uint32_t out) {
    return handler.handleControlRequest(code, buffer, in, out, originator);
  });
}

}  // namespace quillon
