/*
 * Multiplexes descriptor callbacks and cross-thread tasks on one thread through epoll. Each
 * iteration dispatches up to 32 ready events through handlers_, then runs what was posted. post()
 * and quit() change state under postedMutex_ and then write the eventfd, which ends a blocked
 * wait. handlers_ has no lock, so it stays with the loop thread.
 */
#include "driver/linux/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace quillon {

EventLoop::EventLoop() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ >= 0 && wake_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  }
}

EventLoop::~EventLoop() {
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

bool EventLoop::add(int fd, uint32_t events, Handler handler) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  // Registering with epoll first means a refused fd leaves handlers_ untouched, including the
  // handler of an fd that was already added.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  handlers_[fd] = std::move(handler);
  return true;
}

bool EventLoop::modify(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::remove(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(task));
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void EventLoop::quit() {
  {
    std::lock_guard lock(postedMutex_);
    quitRequested_ = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void EventLoop::runPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(postedMutex_);
    tasks.swap(posted_);
    if (quitRequested_) quit_ = true;
  }
  // Tasks run with the mutex released, so a task may call post() or quit(); either takes effect in
  // the next iteration.
  for (auto& task : tasks) task();
}

bool EventLoop::iterate(int timeoutMs) {
  epoll_event events[32];
  const int n = ::epoll_wait(epoll_, events, 32, timeoutMs);
  if (n < 0 && errno != EINTR) return false;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wake_) {
      uint64_t count;
      // Reading resets the counter; otherwise the level-triggered eventfd would wake every
      // following wait.
      [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
      continue;
    }
    // A handler may remove itself or others; look it up afresh each time.
    auto it = handlers_.find(fd);
    if (it == handlers_.end()) continue;
    // The copy keeps the callable alive when the handler removes its own fd.
    Handler handler = it->second;
    handler(events[i].events);
  }
  runPosted();
  return !quit_;
}

void EventLoop::run(int timeoutMs, std::function<void()> tick) {
  while (iterate(timeoutMs)) {
    if (tick) tick();
  }
}

}  // namespace quillon
