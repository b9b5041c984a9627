#include "app/clock_watcher.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

namespace {

// Zone files are a few kilobytes; anything past this says nothing more about the zone.
constexpr qint64 kZoneFileReadLimit = 1 << 20;

}  // namespace

ClockWatcher::ClockWatcher(QObject* parent, const QString& zoneFile)
    : QObject(parent), zoneFile_(zoneFile) {
  zone_ = zoneIdentity();
  zoneWatcher_ = new QFileSystemWatcher(this);
  zoneWatcher_->addPath(QFileInfo(zoneFile_).absolutePath());
  if (QFileInfo::exists(zoneFile_)) zoneWatcher_->addPath(zoneFile_);
  connect(zoneWatcher_, &QFileSystemWatcher::directoryChanged, this,
          &ClockWatcher::zoneFileTouched);
  connect(zoneWatcher_, &QFileSystemWatcher::fileChanged, this, &ClockWatcher::zoneFileTouched);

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

QByteArray ClockWatcher::zoneIdentity() const {
  QByteArray identity = QFileInfo(zoneFile_).symLinkTarget().toUtf8() + '\n';
  QFile file(zoneFile_);
  if (file.open(QIODevice::ReadOnly)) identity += file.read(kZoneFileReadLimit);
  return identity;
}

void ClockWatcher::zoneFileTouched() {
  // A replaced file is watched no more; watch the new one.
  if (QFileInfo::exists(zoneFile_) && !zoneWatcher_->files().contains(zoneFile_)) {
    zoneWatcher_->addPath(zoneFile_);
  }
  const QByteArray zone = zoneIdentity();
  if (zone == zone_) return;  // another file of the folder, or the same zone again
  zone_ = zone;
  tzset();
  emit clockChanged();
}
