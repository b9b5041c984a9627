// The requests another process can send to a running panel, as methods on the session bus
// under a well-known name: Hide makes the panel hide its window to the tray, at most once per
// run (later calls are answered and do nothing); Show brings the window to the front, every
// time. GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

inline constexpr char kPanelBusService[] = "org.quillon.Tonedeck";
inline constexpr char kPanelBusPath[] = "/org/quillon/Tonedeck";
inline constexpr char kPanelBusInterface[] = "org.quillon.Tonedeck";

class CloseRequestWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quillon.Tonedeck")

 public:
  explicit CloseRequestWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
  ~CloseRequestWatcher() override;

  // Puts the object and the name on the bus. False when the bus cannot be reached or the
  // name belongs to another process; the panel then runs without the close request.
  bool start();
  // Takes both off the bus again.
  void stop();
  bool serving() const { return serving_; }

 public slots:
  Q_SCRIPTABLE void Hide();
  Q_SCRIPTABLE void Show();

 signals:
  // The first Hide of the run.
  void closeRequested();
  // Every Show.
  void showRequested();

 private:
  QDBusConnection bus_;
  bool serving_ = false;
  bool served_ = false;
};

// What `tonedeck --hide` does: calls Hide on the panel running on bus. False, with a message
// for the user in error, when the bus or the panel cannot be reached.
bool requestPanelClose(const QDBusConnection& bus, QString* error);
// What a second start does: calls Show on the panel running on bus, with the same errors.
bool requestPanelShow(const QDBusConnection& bus, QString* error);
