#include "app/clock_watcher.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

ClockWatcher::ClockWatcher(QObject* parent) : QObject(parent) {
  fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return;
  if (!arm()) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ClockWatcher::readTimer);
}

ClockWatcher::~ClockWatcher() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

bool ClockWatcher::arm() {
  // An absolute expiry that never comes: only a jump of the clock wakes the reader.
  itimerspec spec{};
  spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
  return timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void ClockWatcher::readTimer() {
  uint64_t expirations = 0;
  const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
  if (got < 0 && errno == ECANCELED) {
    arm();
    emit clockChanged();
  } else if (got == sizeof expirations) {
    arm();  // the far expiry came after all
  }
}
