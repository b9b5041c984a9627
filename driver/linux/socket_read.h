// A pending read of event records on one control connection, as the headset's event queue
// sees it: its buffer is the connection's, completing it posts the reply frame to the loop
// thread, and it keeps itself alive until the queue's last call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/core/event_queue.h"

namespace quillon {

class ControlConnection;

class SocketRead final : public PendingRead, public std::enable_shared_from_this<SocketRead> {
 public:
  SocketRead(std::shared_ptr<ControlConnection> conn, uint32_t tag, uint32_t length);

  // The tag of the client's read frame, carried by the reply.
  uint32_t tag() const { return tag_; }
  // The read owns itself from here until its last call from the queue.
  void start() { self_ = shared_from_this(); }

  Originator owner() const override;
  uint32_t length() const override { return length_; }
  // Refused with STATUS_DEVICE_REMOVED once the headset is gone.
  NTSTATUS acquireHold() override;
  void releaseHold() override { forgetLater(); }
  NTSTATUS prepareBuffer() override;
  void releaseBuffer() override {}
  uint8_t* mapBuffer() override;
  bool installCancel() override;
  bool claim() override { return cancelInstalled_.exchange(false); }
  // Any thread: the reply goes out on the loop thread. A read cancelled because the headset
  // was removed answers STATUS_DEVICE_REMOVED.
  void complete(NTSTATUS status, uint32_t information) override;

 private:
  void forgetLater();

  std::shared_ptr<ControlConnection> conn_;
  uint32_t tag_;
  uint32_t length_;
  std::vector<uint8_t> buffer_;
  bool held_ = false;
  std::atomic<bool> cancelInstalled_{false};
  std::shared_ptr<SocketRead> self_;
};

}  // namespace quillon
