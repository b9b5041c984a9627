// A session bus of the test's own: a dbus-daemon started for the test and stopped with it.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

class PrivateBus {
 public:
  PrivateBus() {
    const QString program = QStandardPaths::findExecutable("dbus-daemon");
    if (program.isEmpty()) return;
    daemon_.start(program, {"--session", "--nofork", "--nopidfile", "--print-address"});
    if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished();
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when no bus could be started.
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};
