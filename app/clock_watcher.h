// Hears that the system clock was set (not its normal ticking): a timer file armed far in the
// future on the real-time clock with TFD_TIMER_CANCEL_ON_SET, whose read fails with ECANCELED
// whenever the clock jumps. GUI thread only.
#pragma once

#include <QObject>

class QSocketNotifier;

class ClockWatcher : public QObject {
  Q_OBJECT

 public:
  explicit ClockWatcher(QObject* parent = nullptr);
  ~ClockWatcher() override;

  // False when the kernel offers no such timer; the watcher then stays silent.
  bool watching() const { return fd_ >= 0; }

 signals:
  void clockChanged();

 private:
  bool arm();
  void readTimer();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
