// A daemon in miniature for tests: one headset served on its socket from a loop thread, with
// the daemon's own requests, as sonavexd serves it.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "driver/linux/control_server.h"
#include "driver/linux/headset_device.h"
#include "driver/linux/test_support.h"

namespace quillon::testing {

class ServedHeadset {
 public:
  // Serves at dir/test-headset.
  explicit ServedHeadset(const std::string& dir) : path_(dir + "/test-headset") {
    thread_ = std::thread([this] { loop_.run(); });
    onLoop([&] {
      serving_ = server_.serve(path_, device_.core.requests, device_.core.events, error_,
                               [this](uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
                                 return device_.daemonRequest(code, buffer, in, out);
                               },
                               [this] { device_.saveSettings(); });
    });
  }
  ~ServedHeadset() {
    onLoop([&] { server_.remove(path_); });
    loop_.quit();
    thread_.join();
  }
  ServedHeadset(const ServedHeadset&) = delete;
  ServedHeadset& operator=(const ServedHeadset&) = delete;

  bool serving() const { return serving_; }
  const std::string& error() const { return error_; }
  // The headset goes away: its socket with it.
  void unplug() {
    onLoop([&] { server_.remove(path_); });
  }
  const std::string& path() const { return path_; }
  HeadsetDevice& device() { return device_; }

  // Runs fn on the loop thread and waits for it.
  void onLoop(std::function<void()> fn) {
    std::promise<void> done;
    loop_.post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  WallClock clock_;
  NullStore store_;
  HeadsetDevice device_{{"test-headset", "test_sink", "test_source", "quillon_sonavex.test", 0, 0, "Test Sink"},
                        clock_,
                        store_};
  EventLoop loop_;
  ControlServer server_{loop_};
  std::string path_;
  std::string error_;
  bool serving_ = false;
  std::thread thread_;
};

}  // namespace quillon::testing
