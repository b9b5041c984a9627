// A small epoll loop for the daemon's control thread: file descriptors with callbacks, and
// tasks posted from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quillon {

class EventLoop {
 public:
  // Called with the epoll events (EPOLLIN, EPOLLOUT, EPOLLHUP...) that fired.
  using Handler = std::function<void(uint32_t events)>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool valid() const { return epoll_ >= 0 && wake_ >= 0; }

  // Loop thread only. The loop does not own fd.
  bool add(int fd, uint32_t events, Handler handler);
  bool modify(int fd, uint32_t events);
  void remove(int fd);

  // Any thread: runs task on the loop thread, in posting order.
  void post(std::function<void()> task);
  // Any thread: makes run() return after the current iteration.
  void quit();

  // Runs until quit(). timeoutMs bounds each wait (-1: none); tick runs after every wake.
  void run(int timeoutMs = -1, std::function<void()> tick = {});
  // Handles what is ready now, waiting at most timeoutMs; returns false after quit().
  bool iterate(int timeoutMs);

 private:
  void runPosted();

  int epoll_ = -1;
  int wake_ = -1;
  bool quit_ = false;
  std::map<int, Handler> handlers_;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  bool quitRequested_ = false;  // guarded by postedMutex_
};

}  // namespace quillon
