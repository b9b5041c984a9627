// tonedeck itself, as a user's session runs it: an X server of the test's own (Xvfb), a
// private session bus and, on it, a small stand-in for the desktop's tray host. The program
// runs on the simulated machine, so a headset is bound from the start.
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "app/tests/private_bus.h"
#include "app/tests/stand_in_tray_host.h"
#include "testing/required_environment.h"

namespace {

constexpr char kWindowTitle[] = "Quillon Gaming Headset Control Panel";

// An X server on a display number nobody uses.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) return;
    for (int number = 90 + getpid() % 200; number < 400; number += 7) {
      if (QFile::exists(QString("/tmp/.X%1-lock").arg(number))) continue;
      server_.start(program, {QString(":%1").arg(number), "-nolisten", "tcp", "-screen", "0",
                              "1280x1024x24"});
      if (!server_.waitForStarted()) return;
      const QString socket = QString("/tmp/.X11-unix/X%1").arg(number);
      if (QTest::qWaitFor(
              [&] { return QFile::exists(socket) || server_.state() == QProcess::NotRunning; },
              10000) &&
          server_.state() == QProcess::Running) {
        display_ = QString(":%1").arg(number);
        return;
      }
      server_.waitForFinished();
    }
  }
  ~PrivateDisplay() {
    server_.terminate();
    server_.waitForFinished();
  }
  const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace

class ProgramTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<PrivateDisplay> display_;
  std::unique_ptr<QTemporaryDir> home_;
  QDBusConnection host_{QString()};
  StandInTrayHost tray_;
  std::vector<std::unique_ptr<QProcess>> panels_;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    env.insert("DISPLAY", display_->display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_QPA_PLATFORMTHEME");
    env.remove("XDG_CURRENT_DESKTOP");
    env.insert("XDG_RUNTIME_DIR", home_->filePath("run"));
    env.insert("XDG_DATA_HOME", home_->filePath("data"));
    env.insert("XDG_CONFIG_HOME", home_->filePath("config"));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
  }
  QProcess* startPanel(const QStringList& arguments) {
    auto panel = std::make_unique<QProcess>();
    panel->setProcessEnvironment(environment());
    panel->setProcessChannelMode(QProcess::ForwardedChannels);
    panel->start(TONEDECK_PROGRAM, arguments);
    panels_.push_back(std::move(panel));
    return panels_.back().get();
  }
  // Runs tonedeck to its end; its exit code, or -1 when it crashed or did not end.
  int runPanel(const QStringList& arguments, QString* errors = nullptr) {
    QProcess panel;
    panel.setProcessEnvironment(environment());
    panel.start(TONEDECK_PROGRAM, arguments);
    if (!panel.waitForFinished(20000)) {
      panel.kill();
      panel.waitForFinished();
      return -1;
    }
    if (errors) *errors = QString::fromUtf8(panel.readAllStandardError());
    return panel.exitStatus() == QProcess::NormalExit ? panel.exitCode() : -1;
  }
  static int waitForEnd(QProcess* panel) {
    if (!panel->waitForFinished(20000)) return -2;
    return panel->exitStatus() == QProcess::NormalExit ? panel->exitCode() : -1;
  }

  // "viewable", "unmapped" or "" when the X server knows no such window.
  QString windowState() {
    QProcess info;
    info.start("xwininfo", {"-display", display_->display(), "-name", kWindowTitle});
    if (!info.waitForFinished(10000) || info.exitCode() != 0) return {};
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    if (out.contains("Map State: IsViewable")) return "viewable";
    if (out.contains("Map State: IsUnMapped")) return "unmapped";
    return "other";
  }

  // The state the window asks the window manager for: "Iconic" (minimised) or "Normal".
  QString askedState() {
    QProcess prop;
    prop.start("xprop", {"-display", display_->display(), "-name", kWindowTitle, "WM_HINTS"});
    if (!prop.waitForFinished(10000) || prop.exitCode() != 0) return {};
    const QString out = QString::fromUtf8(prop.readAllStandardOutput());
    return QRegularExpression(R"(Initial state is (\w+) State)").match(out).captured(1);
  }

  // Clicks the window's minimise button (the rightmost of the top bar's buttons, 32 pixels
  // from the right edge) with the X server's pointer, as a user does.
  bool clickMinimize() {
    QProcess info;
    info.start("xwininfo", {"-display", display_->display(), "-name", kWindowTitle});
    if (!info.waitForFinished(10000) || info.exitCode() != 0) return false;
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    auto number = [&](const char* field) {
      const QRegularExpression pattern(QString(field) + R"(:\s+(-?\d+))");
      return pattern.match(out).captured(1).toInt();
    };
    const int x = number("Absolute upper-left X") + number("Width") - 32 - 8;
    const int y = number("Absolute upper-left Y") + 4 + 12;
    QProcess click;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_->display());
    click.setProcessEnvironment(env);
    click.start("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
    return click.waitForFinished(10000) && click.exitCode() == 0;
  }
  void setTrayHost(bool present) {
    if (present) {
      QVERIFY(host_.registerService("org.kde.StatusNotifierWatcher"));
    } else {
      QVERIFY(host_.unregisterService("org.kde.StatusNotifierWatcher"));
    }
  }

  // The tray item's menu entries by label, with the ids the menu protocol gives them.
  QMap<QString, int> menuEntries(const QString& item) {
    const QDBusMessage menuPath =
        host_.call(QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                  "org.freedesktop.DBus.Properties", "Get")
                   << "org.kde.StatusNotifierItem"
                   << "Menu");
    QMap<QString, int> entries;
    if (menuPath.type() != QDBusMessage::ReplyMessage) return entries;
    const QString path =
        qvariant_cast<QDBusObjectPath>(menuPath.arguments().at(0).value<QDBusVariant>().variant())
            .path();
    const QDBusMessage layout =
        host_.call(QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "GetLayout")
                   << 0 << -1 << QStringList{"label", "type"});
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
      return entries;
    collect(layout.arguments().at(1).value<QDBusArgument>(), &entries);
    menuPath_ = path;
    return entries;
  }
  static void collect(const QDBusArgument& node, QMap<QString, int>* entries) {
    int id = 0;
    QVariantMap properties;
    QVariantList children;
    node.beginStructure();
    node >> id >> properties >> children;
    node.endStructure();
    const QString label = properties.value("label").toString().remove('&');
    if (!label.isEmpty()) entries->insert(label, id);
    for (QVariant child : children) {
      if (child.userType() == qMetaTypeId<QDBusVariant>())
        child = child.value<QDBusVariant>().variant();
      collect(child.value<QDBusArgument>(), entries);
    }
  }
  bool clickMenuEntry(const QString& item, int id) {
    const QDBusMessage reply = host_.call(
        QDBusMessage::createMethodCall(item, menuPath_, "com.canonical.dbusmenu", "Event")
        << id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u);
    return reply.type() == QDBusMessage::ReplyMessage;
  }
  bool activate(const QString& item) {
    const QDBusMessage reply =
        host_.call(QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                  "org.kde.StatusNotifierItem", "Activate")
                   << 0 << 0);
    return reply.type() == QDBusMessage::ReplyMessage;
  }
  // The next tray item that registers (already registered ones are skipped).
  QString nextTrayItem(int known) {
    if (!QTest::qWaitFor([&] { return tray_.items().size() > known; }, 20000)) return {};
    return tray_.items().at(known);
  }

  QString menuPath_;

 private slots:
  void initTestCase() {
    bus_ = std::make_unique<PrivateBus>();
    if (bus_->address().isEmpty()) QUILLON_QSKIP_MISSING("dbus-daemon cannot start here");
    display_ = std::make_unique<PrivateDisplay>();
    if (display_->display().isEmpty()) QUILLON_QSKIP_MISSING("no Xvfb to give the program a display");
    if (QStandardPaths::findExecutable("xwininfo").isEmpty()) QUILLON_QSKIP_MISSING("xwininfo is missing");
    for (const char* tool : {"xdotool", "xprop"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        QUILLON_QSKIP_MISSING("xdotool or xprop is missing");
      }
    }
    host_ = QDBusConnection::connectToBus(bus_->address(), "tray-host");
    QVERIFY(host_.registerObject("/StatusNotifierWatcher", &tray_,
                                 QDBusConnection::ExportAllSlots |
                                     QDBusConnection::ExportAllSignals |
                                     QDBusConnection::ExportAllProperties));
  }
  void init() {
    if (!host_.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value()) {
      setTrayHost(true);
    }
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(home_->filePath("run")));
    QFile::setPermissions(home_->filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  void cleanup() {
    for (auto& panel : panels_) {
      if (panel->state() != QProcess::NotRunning) {
        panel->kill();
        panel->waitForFinished();
      }
    }
    panels_.clear();
  }
  void cleanupTestCase() {
    if (host_.isConnected()) QDBusConnection::disconnectFromBus("tray-host");
  }

  // Started minimized, the panel shows its tray item only; a click on the item opens the
  // window, `tonedeck --hide` hides it, a second start leaves it alone, and "Exit" ends it.
  void sessionOfOnePanel() {
    const int known = int(tray_.items().size());
    QProcess* panel = startPanel({"--simulated", "/MINIMIZED"});
    const QString item = nextTrayItem(known);
    QVERIFY2(!item.isEmpty(), "the panel's tray item never registered");
    QVERIFY(windowState() != "viewable");

    QMap<QString, int> entries;
    QVERIFY(QTest::qWaitFor(
        [&] {
          entries = menuEntries(item);
          return entries.contains("Exit");
        },
        10000));
    QCOMPARE(QStringList(entries.keys()), QStringList({"Exit", "Information", "Restore"}));

    // One click on the item is all a StatusNotifierItem host sends.
    QVERIFY(activate(item));
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("viewable"), 10000);

    // A second start from the autostart entry ends at once with 0 and leaves the first as it is.
    QCOMPARE(runPanel({"--simulated", "--minimized"}), 0);
    QCOMPARE(tray_.items().size(), known + 1);
    QCOMPARE(windowState(), QString("viewable"));
    QCOMPARE(panel->state(), QProcess::Running);

    // The close request hides the window; the panel keeps running.
    QString errors;
    QCOMPARE(runPanel({"--hide"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("unmapped"), 10000);
    QCOMPARE(panel->state(), QProcess::Running);

    // A second start from the menu shows it again, then ends with 0.
    QCOMPARE(runPanel({"--simulated"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("viewable"), 10000);
    QCOMPARE(tray_.items().size(), known + 1);

    // The minimise button hides it to the tray; "Restore" from the menu shows it again.
    QVERIFY(clickMinimize());
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("unmapped"), 10000);
    QVERIFY(clickMenuEntry(item, entries.value("Restore")));
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("viewable"), 10000);

    // "Exit" ends the program with 0 and gives up the session's lock: a new start runs.
    QVERIFY(clickMenuEntry(item, entries.value("Exit")));
    QCOMPARE(waitForEnd(panel), 0);
    QProcess* next = startPanel({"--simulated"});
    const QString nextItem = nextTrayItem(known + 1);
    QVERIFY2(!nextItem.isEmpty(), "a new start after Exit did not run");
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("viewable"), 10000);
    QVERIFY(QTest::qWaitFor([&] { return menuEntries(nextItem).contains("Exit"); }, 10000));
    QVERIFY(clickMenuEntry(nextItem, menuEntries(nextItem).value("Exit")));
    QCOMPARE(waitForEnd(next), 0);
  }

  // Without a tray host (a desktop with no tray) nothing hides the window where it could not
  // be found again: closes minimise it and a second start shows it. A tray host that comes
  // later gets the icon, and from then on the window hides to the tray.
  void sessionWithoutTrayHost() {
    setTrayHost(false);
    const int known = int(tray_.items().size());
    QProcess* panel = startPanel({"--simulated"});
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("viewable"), 20000);
    QVERIFY(askedState() != "Iconic");
    // The close request and the minimise button minimise the window; a second start brings it
    // back. It stays mapped: there is no window manager here to take a minimised window away.
    QString errors;
    QCOMPARE(runPanel({"--hide"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QTRY_COMPARE_WITH_TIMEOUT(askedState(), QString("Iconic"), 10000);
    QCOMPARE(windowState(), QString("viewable"));
    QCOMPARE(runPanel({"--simulated"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QTRY_COMPARE_WITH_TIMEOUT(askedState(), QString("Normal"), 10000);
    QVERIFY(clickMinimize());
    QTRY_COMPARE_WITH_TIMEOUT(askedState(), QString("Iconic"), 10000);
    QCOMPARE(windowState(), QString("viewable"));
    QCOMPARE(runPanel({"--simulated"}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(askedState(), QString("Normal"), 10000);
    QCOMPARE(int(tray_.items().size()), known);
    QCOMPARE(panel->state(), QProcess::Running);

    setTrayHost(true);
    const QString item = nextTrayItem(known);
    QVERIFY2(!item.isEmpty(), "the tray host that came later got no icon");
    QVERIFY(clickMinimize());
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("unmapped"), 10000);
    QCOMPARE(runPanel({"--simulated"}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(windowState(), QString("viewable"), 10000);

    QMap<QString, int> entries;
    QVERIFY(QTest::qWaitFor([&] { return (entries = menuEntries(item)).contains("Exit"); }, 10000));
    QVERIFY(clickMenuEntry(item, entries.value("Exit")));
    QCOMPARE(waitForEnd(panel), 0);
  }

  void hideWithoutPanel() {
    QString errors;
    QCOMPARE(runPanel({"--hide"}, &errors), 1);
    QCOMPARE(errors, QString("tonedeck: no control panel is running in this session\n"));
  }

  void helpAndVersion() {
    QProcess panel;
    panel.start(TONEDECK_PROGRAM, {"--version"});
    QVERIFY(panel.waitForFinished(10000));
    QCOMPARE(panel.exitCode(), 0);
    QCOMPARE(panel.readAllStandardOutput(), QByteArray("tonedeck 2.0.37\n"));
    panel.start(TONEDECK_PROGRAM, {"--help"});
    QVERIFY(panel.waitForFinished(10000));
    QCOMPARE(panel.exitCode(), 0);
    QVERIFY(panel.readAllStandardOutput().startsWith("usage: tonedeck"));
  }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
