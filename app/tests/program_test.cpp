// tonedeck itself, as a user's session runs it: an X server of the test's own (Xvfb), a
// private session bus and, on it, a small stand-in for the desktop's tray host. The program
// runs on the simulated machine, so a headset is bound from the start.
#include <signal.h>
#include <sys/prctl.h>

#include <functional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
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

// An X server of the test's own. The server picks a free display number itself and names it
// once it takes connections; it never resets when its last client leaves, since a reset keeps
// it from answering a panel that starts meanwhile.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) return;
    server_.setChildProcessModifier(endWithParent);
    server_.start(program, {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                            "1280x1024x24"});
    if (!server_.waitForStarted(10000)) return;
    const QDeadlineTimer deadline(20000);
    while (!server_.canReadLine() && server_.state() == QProcess::Running &&
           !deadline.hasExpired()) {
      server_.waitForReadyRead(int(deadline.remainingTime()));
    }
    const QByteArray number = server_.readLine().trimmed();
    if (!number.isEmpty()) display_ = ":" + QString::fromLatin1(number);
  }
  ~PrivateDisplay() {
    server_.terminate();
    if (!server_.waitForFinished(10000)) server_.kill();
    server_.waitForFinished(10000);
  }
  // Empty when the server did not start.
  const QString& display() const { return display_; }

  // Run in a child before it starts: it ends with the test, so no child of a test that crashed
  // keeps the test's output open.
  static void endWithParent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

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
    panel->setChildProcessModifier(PrivateDisplay::endWithParent);
    panel->start(TONEDECK_PROGRAM, arguments);
    panels_.push_back(std::move(panel));
    return panels_.back().get();
  }
  // Runs tonedeck to its end; its exit code, or -1 when it crashed or did not end.
  int runPanel(const QStringList& arguments, QString* errors = nullptr) {
    QProcess panel;
    panel.setProcessEnvironment(environment());
    panel.setChildProcessModifier(PrivateDisplay::endWithParent);
    panel.start(TONEDECK_PROGRAM, arguments);
    // The test's own events run meanwhile: the panels may call its stand-in tray host.
    if (!QTest::qWaitFor([&] { return panel.state() == QProcess::NotRunning; }, 20000)) {
      panel.kill();
      panel.waitForFinished(10000);
      return -1;
    }
    if (errors) *errors = QString::fromUtf8(panel.readAllStandardError());
    return panel.exitStatus() == QProcess::NormalExit ? panel.exitCode() : -1;
  }
  // Waits for a panel that was asked to end; -2 when it did not. An ended panel is forgotten.
  int waitForEnd(QProcess* panel) {
    if (!panel->waitForFinished(20000)) return -2;
    const int code = panel->exitStatus() == QProcess::NormalExit ? panel->exitCode() : -1;
    std::erase_if(panels_, [&](const auto& p) { return p.get() == panel; });
    return code;
  }

  // Asks probe() until it answers want, for at most ms of wall time (a slow probe cannot
  // stretch the wait). False, with what happened instead in failure_, when the time ran out
  // or a panel of the test ended on its own.
  bool reached(const std::function<QString()>& probe, const QString& want, const char* what,
               int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    QString last;
    for (;;) {
      for (const auto& panel : panels_) {
        if (panel->state() == QProcess::NotRunning) {
          failure_ = QString("tonedeck ended (exit code %1) before %2")
                         .arg(panel->exitCode())
                         .arg(what);
          return false;
        }
      }
      last = probe();
      if (last == want) return true;
      if (deadline.hasExpired()) break;
      QTest::qWait(50);
    }
    failure_ = QString("%1 did not happen within %2 s; the last answer was \"%3\"")
                   .arg(what)
                   .arg(ms / 1000)
                   .arg(last);
    return false;
  }
  QString failure_;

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

  bool windowBecomes(const QString& state, const char* what, int ms = 10000) {
    return reached([this] { return windowState(); }, state, what, ms);
  }

  // The state the window asks the window manager for: "Iconic" (minimised) or "Normal".
  QString askedState() {
    QProcess prop;
    prop.start("xprop", {"-display", display_->display(), "-name", kWindowTitle, "WM_HINTS"});
    if (!prop.waitForFinished(10000) || prop.exitCode() != 0) return {};
    const QString out = QString::fromUtf8(prop.readAllStandardOutput());
    return QRegularExpression(R"(Initial state is (\w+) State)").match(out).captured(1);
  }
  bool windowAsks(const QString& state, const char* what) {
    return reached([this] { return askedState(); }, state, what);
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
        callItem(QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                  "org.freedesktop.DBus.Properties", "Get")
                   << "org.kde.StatusNotifierItem"
                   << "Menu");
    QMap<QString, int> entries;
    if (menuPath.type() != QDBusMessage::ReplyMessage) return entries;
    const QString path =
        qvariant_cast<QDBusObjectPath>(menuPath.arguments().at(0).value<QDBusVariant>().variant())
            .path();
    const QDBusMessage layout =
        callItem(QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "GetLayout")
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
    const QDBusMessage reply = callItem(
        QDBusMessage::createMethodCall(item, menuPath_, "com.canonical.dbusmenu", "Event")
        << id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u);
    return reply.type() == QDBusMessage::ReplyMessage;
  }
  bool activate(const QString& item) {
    const QDBusMessage reply =
        callItem(QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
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

  // A call to a panel's tray item. The test keeps serving its tray host while it waits, since
  // the panel may call the host before it answers.
  QDBusMessage callItem(const QDBusMessage& message) {
    return host_.call(message, QDBus::BlockWithGui, 10000);
  }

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
    QVERIFY2(windowBecomes("viewable", "the window showing after a click on the tray item"),
             qPrintable(failure_));

    // A second start from the autostart entry ends at once with 0 and leaves the first as it is.
    QCOMPARE(runPanel({"--simulated", "--minimized"}), 0);
    QCOMPARE(tray_.items().size(), known + 1);
    QCOMPARE(windowState(), QString("viewable"));
    QCOMPARE(panel->state(), QProcess::Running);

    // The close request hides the window; the panel keeps running.
    QString errors;
    QCOMPARE(runPanel({"--hide"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY2(windowBecomes("unmapped", "the window hiding after --hide"), qPrintable(failure_));
    QCOMPARE(panel->state(), QProcess::Running);

    // A second start from the menu shows it again, then ends with 0.
    QCOMPARE(runPanel({"--simulated"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY2(windowBecomes("viewable", "the window showing after a second start"),
             qPrintable(failure_));
    QCOMPARE(tray_.items().size(), known + 1);

    // The minimise button hides it to the tray; "Restore" from the menu shows it again.
    QVERIFY(clickMinimize());
    QVERIFY2(windowBecomes("unmapped", "the window hiding to the tray on its minimise button"),
             qPrintable(failure_));
    QVERIFY(clickMenuEntry(item, entries.value("Restore")));
    QVERIFY2(windowBecomes("viewable", "the window showing on \"Restore\""),
             qPrintable(failure_));

    // "Exit" ends the program with 0 and gives up the session's lock: a new start runs.
    QVERIFY(clickMenuEntry(item, entries.value("Exit")));
    QCOMPARE(waitForEnd(panel), 0);
    QProcess* next = startPanel({"--simulated"});
    const QString nextItem = nextTrayItem(known + 1);
    QVERIFY2(!nextItem.isEmpty(), "a new start after Exit did not run");
    QVERIFY2(windowBecomes("viewable", "the window of a new start after Exit showing"),
             qPrintable(failure_));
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
    QVERIFY2(windowBecomes("viewable", "the started panel's window showing", 20000),
             qPrintable(failure_));
    QVERIFY(askedState() != "Iconic");
    // The close request and the minimise button minimise the window; a second start brings it
    // back. It stays mapped: there is no window manager here to take a minimised window away.
    QString errors;
    QCOMPARE(runPanel({"--hide"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY2(windowAsks("Iconic", "the window minimising after --hide"), qPrintable(failure_));
    QCOMPARE(windowState(), QString("viewable"));
    QCOMPARE(runPanel({"--simulated"}, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY2(windowAsks("Normal", "the minimised window coming back on a second start"),
             qPrintable(failure_));
    QVERIFY(clickMinimize());
    QVERIFY2(windowAsks("Iconic", "the window minimising on its minimise button"),
             qPrintable(failure_));
    QCOMPARE(windowState(), QString("viewable"));
    QCOMPARE(runPanel({"--simulated"}), 0);
    QVERIFY2(windowAsks("Normal", "the window coming back on a second start after the button"),
             qPrintable(failure_));
    QCOMPARE(int(tray_.items().size()), known);
    QCOMPARE(panel->state(), QProcess::Running);

    setTrayHost(true);
    const QString item = nextTrayItem(known);
    QVERIFY2(!item.isEmpty(), "the tray host that came later got no icon");
    QVERIFY(clickMinimize());
    QVERIFY2(windowBecomes("unmapped", "the window hiding to the tray that came later"),
             qPrintable(failure_));
    QCOMPARE(runPanel({"--simulated"}), 0);
    QVERIFY2(windowBecomes("viewable", "the window showing from the tray on a second start"),
             qPrintable(failure_));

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
