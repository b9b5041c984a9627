// A read request for event-queue tests: behaves as an I/O manager's read with a cancel
// routine, and counts what the queue does with it.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/core/event_queue.h"

namespace quillon::testing {

struct ParsedRecord {
  uint32_t code;
  uint32_t size;
  uint64_t time;
  std::vector<uint8_t> payload;
};

// Walks whole records back to back, as a client does.
inline std::vector<ParsedRecord> parseRecords(const uint8_t* data, uint32_t length) {
  std::vector<ParsedRecord> out;
  for (uint32_t at = 0; at + sizeof(EventRecordHeader) <= length;) {
    EventRecordHeader header;
    std::memcpy(&header, data + at, sizeof header);
    const uint8_t* payload = data + at + sizeof header;
    out.push_back({header.code, header.size, header.time,
                   std::vector<uint8_t>(payload, payload + header.size)});
    at += sizeof header + header.size;
  }
  return out;
}

class TestRead final : public PendingRead {
 public:
  TestRead(Originator owner, uint32_t length) : owner_(owner), buffer_(length, 0xEE) {}

  Originator owner() const override { return owner_; }
  uint32_t length() const override { return static_cast<uint32_t>(buffer_.size()); }

  NTSTATUS acquireHold() override {
    if (holdStatus != STATUS_SUCCESS) return holdStatus;
    holds.fetch_add(1);
    return STATUS_SUCCESS;
  }
  void releaseHold() override {
    if (completions.load() != 1) holdReleasedEarly = true;
    holds.fetch_sub(1);
  }
  NTSTATUS prepareBuffer() override {
    if (prepareStatus != STATUS_SUCCESS) return prepareStatus;
    mappings.fetch_add(1);
    return STATUS_SUCCESS;
  }
  void releaseBuffer() override { mappings.fetch_sub(1); }
  uint8_t* mapBuffer() override { return mapFails ? nullptr : buffer_.data(); }

  bool installCancel() override {
    routine_.store(true);
    return !cancelled_.load();
  }
  bool claim() override { return routine_.exchange(false); }
  void complete(NTSTATUS s, uint32_t information) override {
    status = s;
    this->information = information;
    completions.fetch_add(1, std::memory_order_release);
    if (onComplete) onComplete(*this);
  }

  // The I/O manager's cancellation in its two halves: the flag and the exchange, then the
  // routine. cancel() does both at once.
  bool beginCancel() {
    cancelled_.store(true);
    return routine_.exchange(false);
  }
  void cancel(EventQueue& queue) {
    if (beginCancel()) queue.cancelRead(*this);
  }
  // Marks the read cancelled before it reaches the queue.
  void cancelEarly() { cancelled_.store(true); }

  bool done() const { return completions.load(std::memory_order_acquire) > 0; }
  std::vector<ParsedRecord> records() const {
    return parseRecords(buffer_.data(), NT_SUCCESS(status) ? information : 0);
  }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

  // Fault injection.
  NTSTATUS holdStatus = STATUS_SUCCESS;
  NTSTATUS prepareStatus = STATUS_SUCCESS;
  bool mapFails = false;
  std::function<void(TestRead&)> onComplete;

  // Observations.
  std::atomic<int> holds{0};
  std::atomic<int> mappings{0};
  std::atomic<int> completions{0};
  bool holdReleasedEarly = false;
  NTSTATUS status = STATUS_PENDING;
  uint32_t information = 0;

 private:
  Originator owner_;
  std::vector<uint8_t> buffer_;
  std::atomic<bool> routine_{false};
  std::atomic<bool> cancelled_{false};
};

// A clock the test sets; counts how often it is read.
class ManualClock final : public SystemClock {
 public:
  uint64_t systemTime() const override {
    reads.fetch_add(1);
    return now.load();
  }
  std::atomic<uint64_t> now{132000000000000000ULL};
  mutable std::atomic<int> reads{0};
};

}  // namespace quillon::testing
