// One open control handle on a headset's socket: its input is cut into frames and each
// frame dispatched (device control through the request handler, reads and cancels to the
// event queue), and its replies wait in a queue until the client takes them. Everything runs
// on the loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/core/control_requests.h"
#include "driver/core/event_queue.h"
#include "driver/linux/event_loop.h"
#include "protocol/socket_frame.h"

namespace quillon {

class ControlConnection;
class SocketRead;

struct ServerLimits {
  uint32_t maxPendingReads = 16;        // per connection; more are refused
  size_t maxQueuedOutput = 256 * 1024;  // replies waiting for the client before we stop reading
  uint32_t maxConnections = 64;         // per headset
};

// Requests the host answers itself, for codes outside the driver's routed range: same buffer
// contract as the request handler; nullopt for a code it does not know.
using HostRequestHandler = std::function<std::optional<ControlResult>(
    uint32_t code, uint8_t* buffer, uint32_t inputLength, uint32_t outputLength)>;

// Runs after a driver set request succeeded (a setting may have changed).
using SettingsChangedHandler = std::function<void()>;

// One headset's socket and what its connections reach. handler, events, hostRequests and
// settingsChanged are cleared when the headset is removed; removed is read by reads
// completing on other threads.
struct ControlEndpoint {
  std::string path;
  int listenFd = -1;
  ControlRequestHandler* handler = nullptr;
  EventQueue* events = nullptr;
  HostRequestHandler hostRequests;
  SettingsChangedHandler settingsChanged;
  std::atomic<bool> removed{false};
  std::set<std::shared_ptr<ControlConnection>> connections;
};

class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  // Owns fd from here on; the loop's readiness for it goes to onEvents.
  ControlConnection(EventLoop& loop, int fd, std::shared_ptr<ControlEndpoint> endpoint,
                    const ServerLimits& limits);
  // Closes the socket unless close() did.
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // Runs when the connection has to end (the peer left, a malformed frame, a failed write,
  // the last reply of a removed headset written); the server then calls close().
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

  int fd() const { return fd_; }
  bool closed() const { return closed_; }
  ControlEndpoint& endpoint() { return *endpoint_; }
  EventLoop& loop() { return loop_; }

  // What the loop saw on the socket (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
  void onEvents(uint32_t events);
  // Queues one reply frame and writes what the socket takes now.
  void send(std::vector<uint8_t> reply);
  // The headset went away: reads no more input and ends once its replies are written.
  void closeAfterReplies();
  // Cleanup and close of its control handle (while the headset is there), then the socket
  // goes; replies not yet written are dropped.
  void close();
  // A read that has made its last call from the event queue.
  void forget(const SocketRead* read);

 private:
  // Handles the complete frames at the front of the input while the client keeps up with
  // its replies. Returns false when a frame was malformed.
  bool dispatchFrames();
  void deviceControl(const ParsedRequest& request);
  void read(const SocketRequestHeader& header);
  void cancelRead(const SocketRequestHeader& header);
  void flush();
  size_t queuedOutput() const { return out_.size() - outOffset_; }

  EventLoop& loop_;
  int fd_;
  std::shared_ptr<ControlEndpoint> endpoint_;
  const ServerLimits& limits_;
  std::function<void()> onClose_;
  std::vector<uint8_t> in_;
  size_t inOffset_ = 0;
  std::vector<uint8_t> out_;
  size_t outOffset_ = 0;
  std::list<std::weak_ptr<SocketRead>> reads_;  // each read keeps itself alive until done
  uint32_t interest_;
  bool closing_ = false;  // close once the replies are out
  bool closed_ = false;
};

}  // namespace quillon
