// The close request another process can send to a running panel: a Hide method on the session
// bus, under a well-known name, that makes the panel hide its window to the tray. It serves at
// most one request per run; later calls are answered and do nothing. GUI thread only.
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

 signals:
  // The first Hide of the run.
  void closeRequested();

 private:
  QDBusConnection bus_;
  bool serving_ = false;
  bool served_ = false;
};

// What `tonedeck --hide` does: calls Hide on the panel running on bus. False, with a message
// for the user in error, when the bus or the panel cannot be reached.
bool requestPanelClose(const QDBusConnection& bus, QString* error);
