/*
 * Tracks whether the tray watcher's name is owned on the bus and signals changes. The handlers
 * compare with present_, so a repeated notice emits nothing. Without a bus no watcher is made and
 * present_ stays false.
 */
#include "app/tray_host_watch.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

TrayHostWatch::TrayHostWatch(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  watcher_ = new QDBusServiceWatcher(kTrayWatcherService, bus_,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    if (present_) return;
    present_ = true;
    emit appeared();
  });
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
    if (!present_) return;
    present_ = false;
    emit disappeared();
  });
  // Asked after the watcher is connected, so that an owner arriving in between is not missed.
  QDBusConnectionInterface* names = bus_.interface();
  present_ = names != nullptr && names->isServiceRegistered(kTrayWatcherService).value();
}
