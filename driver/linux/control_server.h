// The control interface on a Unix socket, one socket per headset. A connection is one open
// control handle: its requests go through the headset's request handler (buffered transfer)
// and its reads wait in the headset's event queue. Runs on the loop thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/core/control_requests.h"
#include "driver/core/event_queue.h"
#include "driver/linux/control_connection.h"
#include "driver/linux/event_loop.h"

namespace quillon {

class ControlServer {
 public:
  explicit ControlServer(EventLoop& loop, ServerLimits limits = {});
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Serves a headset on the socket at path (mode 0600, in a directory the caller made
  // private). A stale socket left by a dead daemon is replaced; a live one is an error.
  // settingsChanged runs on the loop thread after each successful driver set request.
  bool serve(const std::string& path, ControlRequestHandler& handler, EventQueue& events,
             std::string& error, HostRequestHandler hostRequests = {},
             SettingsChangedHandler settingsChanged = {});

  // The headset went away: the socket goes, pending reads complete with
  // STATUS_DEVICE_REMOVED, later requests are answered with it, and each connection closes
  // once its replies are written.
  void remove(const std::string& path);

  size_t connectionCount(const std::string& path) const;


 private:
  void accept(const std::shared_ptr<ControlEndpoint>& endpoint);
  void closeConnection(const std::shared_ptr<ControlConnection>& conn);

  EventLoop& loop_;
  ServerLimits limits_;
  std::vector<std::shared_ptr<ControlEndpoint>> endpoints_;
  // Removed, with connections still writing their last replies.
  std::vector<std::shared_ptr<ControlEndpoint>> retired_;
};

// Creates dir (mode 0700) when missing and makes sure it is ours, not a link, and 0700.
bool makePrivateDirectory(const std::string& dir, std::string& error);

}  // namespace quillon
