// Hears that the system clock was set (not its normal ticking) or that the time zone changed.
// Clock sets: a timer file armed far in the future on the real-time clock with
// TFD_TIMER_CANCEL_ON_SET, whose read fails with ECANCELED whenever the clock jumps. Zone
// changes: the zone file (usually a link that is replaced, not written) watched through its
// folder; the C library's zone is read again before the signal. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;

class ClockWatcher : public QObject {
  Q_OBJECT

 public:
  static constexpr char kSystemZoneFile[] = "/etc/localtime";

  explicit ClockWatcher(QObject* parent = nullptr, const QString& zoneFile = kSystemZoneFile);
  ~ClockWatcher() override;

  // False when the kernel offers no such timer; clock sets then go unheard.
  bool watching() const { return fd_ >= 0; }

 signals:
  // The clock was set or the time zone changed: local times read before may be wrong now.
  void clockChanged();

 private:
  bool arm();
  void readTimer();
  // What tells one zone from another: the link's target and the file's bytes.
  QByteArray zoneIdentity() const;
  void zoneFileTouched();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QString zoneFile_;
  QByteArray zone_;
  QFileSystemWatcher* zoneWatcher_ = nullptr;
};
