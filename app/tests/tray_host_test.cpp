// The main window on desktops with and without a tray host: where a close sends the window,
// when the tray icon appears, what its tooltip says, and the Show request of a second start.
// Everything runs on a private session bus with a stand-in tray host that comes and goes.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include "app/close_request_watcher.h"
#include "app/main_window.h"
#include "app/start_up.h"
#include "app/tests/bound_window.h"
#include "app/tests/private_bus.h"
#include "app/tests/stand_in_tray_host.h"
#include "app/tray_host_watch.h"
#include "testing/required_environment.h"

class TrayHostTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PrivateBus> bus_;
  QDBusConnection panelBus_{QString()};
  QDBusConnection hostBus_{QString()};
  QDBusConnection callerBus_{QString()};
  StandInTrayHost host_;
  std::unique_ptr<InProcessWindowRig> rig_;
  std::unique_ptr<mainWindow> window_;

  void setHostPresent(bool present) {
    if (present) {
      QVERIFY(hostBus_.registerService(kTrayWatcherService));
    } else {
      QVERIFY(hostBus_.unregisterService(kTrayWatcherService));
    }
  }
  void openWindow() { window_ = std::make_unique<mainWindow>(rig_->setup(panelBus_)); }
  std::shared_ptr<quillon::win32::InProcessHeadset> attach() { return rig_->attach(); }
  // A close as the desktop or the close request makes it; where the window ends.
  QString closeWindow() {
    window_->close();
    QCoreApplication::processEvents();
    if (!window_->isVisible()) return "hidden";
    return window_->isMinimized() ? "minimized" : "shown";
  }

 private slots:
  void initTestCase() {
    registerPanelTypes();
    bus_ = std::make_unique<PrivateBus>();
    if (bus_->address().isEmpty()) QUILLON_QSKIP_MISSING("dbus-daemon cannot start here");
    panelBus_ = QDBusConnection::connectToBus(bus_->address(), "panel");
    hostBus_ = QDBusConnection::connectToBus(bus_->address(), "host");
    callerBus_ = QDBusConnection::connectToBus(bus_->address(), "caller");
    QVERIFY(hostBus_.registerObject("/StatusNotifierWatcher", &host_,
                                    QDBusConnection::ExportAllSlots |
                                        QDBusConnection::ExportAllSignals |
                                        QDBusConnection::ExportAllProperties));
  }
  void init() { rig_ = std::make_unique<InProcessWindowRig>(); }
  void cleanup() {
    window_.reset();
    rig_.reset();
    if (hostBus_.interface()->isServiceRegistered(kTrayWatcherService).value()) {
      hostBus_.unregisterService(kTrayWatcherService);
    }
  }
  void cleanupTestCase() {
    for (const char* name : {"panel", "host", "caller"}) QDBusConnection::disconnectFromBus(name);
  }

  // Without a tray host there is no icon and a close minimises; a host that comes later gets
  // the icon, and from then on closes hide; when it goes, closes minimise again.
  void closesFollowTheTrayHost() {
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(window_->trayIcon(), nullptr);
    QVERIFY(!window_->hidesToTray());
    QCOMPARE(closeWindow(), QString("minimized"));
    // The minimise button does the same.
    window_->showNormal();
    window_->findChild<QPushButton*>("minimizeButton")->click();
    QVERIFY(window_->isVisible() && window_->isMinimized());

    setHostPresent(true);
    QTRY_VERIFY(window_->trayIcon() != nullptr);
    QVERIFY(window_->trayIcon()->isVisible());
    QCOMPARE(window_->trayIcon()->contextMenu(), window_->trayMenu());
    window_->showNormal();
    QCOMPARE(closeWindow(), QString("hidden"));

    setHostPresent(false);
    QTRY_VERIFY(!window_->hidesToTray());
    window_->showNormal();
    QCOMPARE(closeWindow(), QString("minimized"));
  }

  // A host already there at start gets the icon at once.
  void hostAtStart() {
    setHostPresent(true);
    auto headset = attach();
    openWindow();
    QVERIFY(window_->trayIcon() != nullptr);
    window_->show();
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(closeWindow(), QString("hidden"));
  }

  // Unbound, the window goes back to the tray once painted; with no tray to go back to it
  // stays, or the panel could not be reached at all.
  void unboundWindow_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<bool>("staysShown");
    QTest::newRow("tray host") << true << false;
    QTest::newRow("no tray host") << false << true;
  }
  void unboundWindow() {
    QFETCH(bool, host);
    QFETCH(bool, staysShown);
    if (host) setHostPresent(true);
    openWindow();
    window_->show();
    if (!staysShown) {
      QTRY_VERIFY(!window_->isVisible());
      return;
    }
    // Painted, and what a paint queues is done.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->repaint();
    QCoreApplication::processEvents();
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->isMinimized());
  }

  // What a second start asks for: the window comes back from the tray, or from minimised.
  void showRequest_data() {
    QTest::addColumn<bool>("host");
    QTest::newRow("tray host") << true;
    QTest::newRow("no tray host") << false;
  }
  void showRequest() {
    QFETCH(bool, host);
    if (host) setHostPresent(true);
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(closeWindow(), QString(host ? "hidden" : "minimized"));
    QString error;
    QVERIFY2(requestPanelShow(callerBus_, &error), qPrintable(error));
    QTRY_VERIFY(window_->isVisible() && !window_->isMinimized());
    // Every Show is served, unlike Hide.
    QCOMPARE(closeWindow(), QString(host ? "hidden" : "minimized"));
    QVERIFY2(requestPanelShow(callerBus_, &error), qPrintable(error));
    QTRY_VERIFY(window_->isVisible() && !window_->isMinimized());
  }

  // The tooltip tells whether a headset is there, and says so plainly when it goes.
  void toolTipFollowsTheHeadset() {
    setHostPresent(true);
    openWindow();
    const QString name = "Quillon Gaming Headset Control Panel\n";
    QCOMPARE(window_->trayIcon()->toolTip(),
             name +
                 "No headset found. Plug it in; if it is plugged in, start the headset "
                 "service (sonavexd).");
    auto headset = attach();
    QTRY_COMPARE(window_->trayIcon()->toolTip(), name + "Connected to Headset A.");
    rig_->detach(headset);
    QTRY_VERIFY(!window_->isBound());
    // The tooltip follows the unbinding in a queued call.
    QTRY_COMPARE(window_->trayIcon()->toolTip(),
             name +
                 "The headset is gone: it was unplugged, or the headset service (sonavexd) "
                 "stopped.");
    headset = attach();
    QTRY_COMPARE(window_->trayIcon()->toolTip(), name + "Connected to Headset A.");
  }
};

QTEST_MAIN(TrayHostTest)
#include "tray_host_test.moc"
