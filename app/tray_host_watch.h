// Whether the desktop has a tray that shows StatusNotifierItems: a StatusNotifierWatcher on the
// session bus. Desktops without one (and those whose bus cannot be reached) give the panel no
// tray icon, so its window must stay reachable some other way. GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

inline constexpr char kTrayWatcherService[] = "org.kde.StatusNotifierWatcher";

class TrayHostWatch : public QObject {
  Q_OBJECT

 public:
  explicit TrayHostWatch(const QDBusConnection& bus, QObject* parent = nullptr);

  // Whether the bus can be reached at all; without it nothing can be told.
  bool busReachable() const { return bus_.isConnected(); }
  // Whether a watcher is on the bus now.
  bool present() const { return present_; }

 signals:
  void appeared();
  void disappeared();

 private:
  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool present_ = false;
};
