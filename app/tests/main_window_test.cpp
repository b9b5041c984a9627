// The main window's frame, tray and settings flow, and its binding rules, over headsets whose
// driver cores run in this process (no endpoints, as on a platform without an endpoint back
// end), plus the control handle that the detector replaces under a bound window.
#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QDirIterator>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/about_dialog.h"
#include "app/bypass_button.h"
#include "app/human_widget.h"
#include "app/my_slider.h"
#include "app/profiles.h"
#include "app/right_panel.h"
#include "app/settings_document.h"
#include "app/start_up.h"
#include "app/tests/dialog_script.h"
#include "app/top_panel.h"
#include "devicelib/win32/in_process_transport.h"
#include "driver/dsp/correction_curve.h"
#include "platform/win32/scripted_transport.h"
#include "platform/win32/win32_platform.h"
#include "protocol/control_protocol.h"
#include "protocol/daemon_requests.h"

using quillon::win32::InProcessHeadset;

namespace {

// One preset, Loud, with all ten bands at 3. The entry Default, which the tests also expect, does
// not come from this document. The track flow moves the sliders to 3 to meet these values.
const QByteArray kPresets =
    "<!DOCTYPE SOLACE><SOLACE><profiles><profile><name>Loud</name><value>3</value><value>3</value>"
    "<value>3</value><value>3</value><value>3</value><value>3</value><value>3</value>"
    "<value>3</value><value>3</value><value>3</value></profile></profiles></SOLACE>";

// A settings document: microphone check, bands, surround and, when time > 0, the last-heard
// time.
QByteArray settingsDocument(bool micCheck, QList<int> bands, bool dolby, qint64 time = 0) {
  // profileFlows replaces the texts <name></name> and <profiles/> to turn this into a document
  // with a user profile, so both have to stay spelled exactly so.
  QByteArray xml = "<!DOCTYPE SOLACE><SOLACE><mic_check checked=\"" +
                   QByteArray(micCheck ? "true" : "false") +
                   "\"/><equalizer><profile current=\"true\"><name></name>";
  // The position of a value is its band index; a name is not stored with it.
  for (int v : bands) xml += "<value>" + QByteArray::number(v) + "</value>";
  xml += "</profile><profiles/></equalizer><dolby><state>" + QByteArray(dolby ? "on" : "off") +
         "</state></dolby>";
  if (time > 0) xml += "<lastHeard><time>" + QByteArray::number(time) + "</time></lastHeard>";
  return xml + "</SOLACE>";
}

// A missing file and an empty one both give an empty array. Where the difference matters, the
// tests ask QFileInfo::exists.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing empties an existing file, and the file is closed on return, so a window
// opened afterwards reads the whole content. The folder must exist already.
bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Refuses the first opens, as a daemon's socket that is in place a moment before it listens.
class RefusingTransport final : public quillon::win32::DeviceTransport {
 public:
  // Keeps only a reference, so the inner transport has to outlive this one.
  explicit RefusingTransport(quillon::win32::DeviceTransport& inner) : inner_(inner) {}
  // Atomic, so a test can set and read the count while opens come from another thread.
  std::atomic<int> refusals{0};

  quillon::NTSTATUS open(std::u16string_view path, uint32_t access, uint32_t flags,
                         std::unique_ptr<quillon::win32::DeviceFile>& file) override {
    // Each refused open uses up one count and never reaches the inner transport. With 3 set, the
    // first three opens fail and the fourth is passed on.
    if (refusals.load() > 0) {
      --refusals;
      return quillon::STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return inner_.open(path, access, flags, file);
  }
  std::vector<quillon::win32::InterfaceInfo> presentInterfaces(
      const quillon::GUID& interfaceClass) override {
    // Listing and watching are passed through unchanged, so a headset is already announced while
    // its opens are still refused.
    return inner_.presentInterfaces(interfaceClass);
  }
  std::unique_ptr<quillon::win32::InterfaceWatch> watchInterfaces(
      const quillon::GUID& interfaceClass, InterfaceChange onChange) override {
    return inner_.watchInterfaces(interfaceClass, std::move(onChange));
  }

 private:
  quillon::win32::DeviceTransport& inner_;
};

}  // namespace

// Each test gets its own transport, platform, temporary folder and window. Headsets are attached
// to the transport, the window finds them through the platform, and the tests compare three sides:
// the widgets, the headset's settings and the settings file.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared first and so destroyed last, because the transports are built on it.
  quillon::WallClock clock_;
  std::unique_ptr<quillon::win32::InProcessTransport> transport_;
  std::unique_ptr<quillon::win32::Win32Platform> platform_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<mainWindow> window_;

  // The name is also part of the device path, so headsets with different names are different
  // devices to the detector.
  std::shared_ptr<InProcessHeadset> attach(const std::u16string& name = u"Headset A") {
    return transport_->attach(u"USB\\VID_6F3D&PID_5E02\\" + name, name);
  }
  // Two levels below the temporary folder and not created by init. Tests that start with a
  // settings file have to make the path first.
  QString settingsFolder() const { return dir_->filePath("data/Quillon/Headset"); }
  QString settingsFile() const { return settingsFolder() + "/Quillon.ini"; }
  // Without an argument the window uses the in-process platform. A test that passes its own must
  // destroy the window before that platform goes out of scope, since cleanup runs later.
  void openWindow(quillon::win32::Win32Api* platform = nullptr) {
    mainWindow::Setup setup;
    setup.platform = platform ? platform : platform_.get();
    setup.settingsFolder = settingsFolder();
    // The preset file has the same file name as the settings file but sits at the top of the
    // temporary folder, so the two do not meet.
    setup.presetFile = dir_->filePath("Quillon.ini");
    setup.closeRequests = false;
    setup.watchTrayHost = false;
    window_ = std::make_unique<mainWindow>(setup);
  }
  // Returns null when no child has both this name and this type, so T has to match the class of
  // the widget.
  template <class T>
  T* child(const char* name) {
    return window_->findChild<T*>(name);
  }
  MySlider* band(int index) {
    // The temporary string lives until the end of the full expression, so the pointer from
    // qPrintable stays valid during the lookup.
    return child<MySlider>(qPrintable(QString("bandSlider%1").arg(index)));
  }
  // Separators are left out, so the indexes 0, 1 and 2 mean Restore, Information and Exit
  // throughout the tests.
  QList<QAction*> trayEntries() {
    QList<QAction*> entries;
    for (QAction* action : window_->trayIcon()->contextMenu()->actions()) {
      if (!action->isSeparator()) entries << action;
    }
    return entries;
  }
  QList<bool> trayEnabled() {
    QList<bool> enabled;
    for (QAction* action : trayEntries()) enabled << action->isEnabled();
    return enabled;
  }
  // Lists the files the window has set aside because it could not read them; the pattern leaves
  // out the settings file itself.
  QStringList keptAside() {
    return QDir(settingsFolder()).entryList({"Quillon.ini.unreadable-*"}, QDir::Files);
  }

 private slots:
  // Runs once, before the first init, so the types and the application version are in place for
  // each window.
  void initTestCase() {
    registerPanelTypes();
    QCoreApplication::setApplicationVersion(kApplicationVersion);
  }
  void init() {
    // The platform takes a reference to the transport, which therefore has to exist first.
    transport_ = std::make_unique<quillon::win32::InProcessTransport>(clock_);
    platform_ = std::make_unique<quillon::win32::Win32Platform>(*transport_);
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(writeAll(dir_->filePath("Quillon.ini"), kPresets));
  }
  // Takes things down in the order of their use: the window works through the platform, the
  // platform through the transport, and the folder goes last because the window keeps its settings
  // there.
  void cleanup() {
    window_.reset();
    platform_.reset();
    transport_.reset();
    dir_.reset();
  }

  // ---- Tray and window ---------------------------------------------------------------------

  void trayMenu() {
    openWindow();
    QCOMPARE(window_->windowTitle(), QString("Quillon Gaming Headset Control Panel"));
    QStringList texts;
    for (QAction* action : trayEntries()) texts << action->text();
    QCOMPARE(texts, QStringList({"Restore", "Information", "Exit"}));
    QCOMPARE(window_->trayIcon()->contextMenu()->defaultAction(), trayEntries()[0]);
    QVERIFY(window_->trayIcon()->isVisible());
    // Without a headset there is nothing to restore or to give information on, so only Exit is
    // enabled.
    QCOMPARE(trayEnabled(), QList<bool>({false, false, true}));
  }

  void trayActivation_data() {
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("restores");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("context") << QSystemTrayIcon::Context << false;
  }
  void trayActivation() {
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, restores);
    openWindow();
    // Without a headset the window shows nothing and goes back to the tray.
    window_->show();
    // The window hides itself only after the event loop has run, so the check has to wait.
    QTRY_VERIFY(!window_->isVisible());
    // The signal is emitted directly, which makes the test independent of a real tray. With no
    // headset bound, none of the reasons may open the window.
    emit window_->trayIcon()->activated(reason);
    QVERIFY(!window_->isVisible());

    auto headset = attach();
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(trayEnabled(), QList<bool>({true, true, true}));
    emit window_->trayIcon()->activated(reason);
    // For the middle click and context rows this also shows that binding a headset does not bring
    // a hidden window up by itself.
    QCOMPARE(window_->isVisible(), restores);
  }

  void startedWithHeadsetStaysShown() {
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    // Delivers whatever is still queued, so a hide posted during start would have taken effect
    // before the check.
    QCoreApplication::sendPostedEvents();
    QVERIFY(window_->isVisible());
  }

  void closeHidesToTray() {
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    // close() returns false because the window refuses the close event and hides instead, which
    // keeps the program running in the tray.
    QVERIFY(!window_->close());
    QVERIFY(!window_->isVisible());
    // The close request arrives as CloseWindow, queued.
    window_->show();
    QVERIFY(QMetaObject::invokeMethod(window_.get(), "CloseWindow"));
    // The call only queues the request, so the window is still visible here and hides once the
    // event loop runs.
    QVERIFY(window_->isVisible());
    QTRY_VERIFY(!window_->isVisible());
    QVERIFY(window_->trayIcon()->isVisible());
  }

  // The close request reaches the window through one connection, whether the window serves
  // it on the bus or not.
  void closeWindowConnectedOnce_data() {
    QTest::addColumn<bool>("served");
    QTest::newRow("served on the bus") << true;
    QTest::newRow("not served") << false;
  }
  void closeWindowConnectedOnce() {
    QFETCH(bool, served);
    struct Probe : mainWindow {
      using mainWindow::mainWindow;
      // QObject::receivers() is protected, so counting the connections takes a derived class. Two
      // connections would handle one request twice, and none would lose it.
      int closeConnections() const { return receivers(SIGNAL(CloseWindow())); }
    };
    // A bus that is not there: the watcher cannot serve, but the window is built the same.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // Set up by hand, since openWindow switches close requests off and builds a plain mainWindow
    // instead of the probe.
    mainWindow::Setup setup;
    setup.platform = platform_.get();
    setup.settingsFolder = settingsFolder();
    setup.presetFile = dir_->filePath("Quillon.ini");
    setup.closeRequests = served;
    Probe window(setup);
    QCOMPARE(window.closeConnections(), 1);
  }

  void dragging_data() {
    QTest::addColumn<QString>("target");  // the child pressed, "" for the bare background
    QTest::addColumn<bool>("moves");
    QTest::newRow("background") << "" << true;
    QTest::newRow("top bar") << "topPanel" << true;
    QTest::newRow("title") << "title" << true;
    QTest::newRow("band slider") << "bandSlider3" << false;
    QTest::newRow("logo") << "headphonesLogo" << false;
    QTest::newRow("speaker display") << "listener" << false;
  }
  void dragging() {
    QFETCH(QString, target);
    QFETCH(bool, moves);
    auto headset = attach();
    openWindow();
    window_->move(100, 100);
    window_->show();
    QTRY_VERIFY(window_->isBound());
    QPoint at;
    if (target.isEmpty()) {
      // A point where no child sits.
      for (int y = 0; y < window_->height() && at.isNull(); y += 4) {
        for (int x = 0; x < window_->width(); x += 4) {
          if (window_->childAt(x, y) == nullptr) {
            at = QPoint(x, y);
            break;
          }
        }
      }
    } else {
      auto* widget = window_->findChild<QWidget*>(target);
      QVERIFY(widget);
      // Near the left edge, where the top bar has no child of its own.
      at = widget->mapTo(window_.get(), QPoint(2, widget->height() / 2));
      // Makes sure the point really hits the intended widget and not a child or neighbour lying
      // over it.
      QCOMPARE(window_->childAt(at), widget);
    }
    const QPoint start = window_->pos();
    // The events go to the window itself with the child's position, so it is the window's own
    // choice by position that decides whether the drag moves it.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, at);
    QTest::mouseMove(window_.get(), at + QPoint(30, 20));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, at + QPoint(30, 20));
    // The position is compared with the one read after showing, so a window placed elsewhere than
    // (100, 100) does not upset the test.
    QCOMPARE(window_->pos(), moves ? start + QPoint(30, 20) : start);
  }

  void aboutBoxBlursWindow() {
    auto headset = attach(u"Headset Name");
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    bool blurred = false;
    QString controller;
    // Triggering the entry below does not return until the dialog closes, so the checks are queued
    // beforehand and run inside the dialog's event loop.
    QTimer::singleShot(0, this, [&] {
      auto* dialog = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
      // If no dialog is up, blurred stays false and the test fails after the trigger.
      if (dialog == nullptr) return;
      blurred = qobject_cast<QGraphicsBlurEffect*>(window_->graphicsEffect()) != nullptr;
      // The text is copied while the dialog exists; by the time it is compared the dialog has
      // closed.
      controller = dialog->findChild<QLabel*>("audioController")->text();
      dialog->findChild<QPushButton*>("okButton")->click();
    });
    trayEntries()[1]->trigger();
    QVERIFY(blurred);
    QCOMPARE(controller, QString("Audio Controller: Headset Name"));
    // The blur belongs to the open dialog only and has to be gone when it closes, or the window
    // would stay blurred.
    QCOMPARE(window_->graphicsEffect(), nullptr);
  }

  // ---- Binding rules -----------------------------------------------------------------------

  void firstHeadsetStaysBound() {
    auto first = attach(u"First");
    auto second = attach(u"Second");
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    // One key press raises the slider from 0 to 1. Only the first headset may receive it, although
    // both are attached.
    QTest::keyClick(band(5), Qt::Key_Up);
    QCOMPARE(first->settings.eqBands[5].load(), 1);
    QCOMPARE(second->settings.eqBands[5].load(), 0);

    // Removing the other headset changes nothing.
    transport_->detach(second);
    QVERIFY(window_->isBound());
    QTest::keyClick(band(5), Qt::Key_Up);
    QCOMPARE(first->settings.eqBands[5].load(), 2);

    // A headset that comes while one is bound is only remembered; it is bound, read afresh
    // and given the settings file when the bound one goes.
    auto third = attach(u"Third");
    transport_->detach(first);
    // The third headset receives level 2, which was set while the first was bound: the settings
    // belong to the user and follow to the next headset.
    QTRY_COMPARE(third->settings.eqBands[5].load(), 2);
    QVERIFY(window_->isBound());
    QVERIFY(window_->isVisible());

    // With no other headset left to take over, the window unbinds, hides and disables its tray
    // entries.
    transport_->detach(third);
    QTRY_VERIFY(!window_->isBound());
    QVERIFY(!window_->isVisible());
    QCOMPARE(trayEnabled(), QList<bool>({false, false, true}));
  }

  void multiChannelStateFollowsMaskAndSurround_data() {
    QTest::addColumn<uint>("mask");
    QTest::addColumn<bool>("surround");
    QTest::addColumn<bool>("multichannel");
    QTest::newRow("stereo, surround on") << 0x3u << true << false;
    QTest::newRow("5.1, surround off") << 0x3Fu << false << false;
    QTest::newRow("5.1, surround on") << 0x3Fu << true << true;
    // One channel outside the front pair is enough, so the rule is about which positions are
    // active and not about how many.
    QTest::newRow("centre only, surround on") << 0x4u << true << true;
  }
  void multiChannelStateFollowsMaskAndSurround() {
    QFETCH(uint, mask);
    QFETCH(bool, surround);
    QFETCH(bool, multichannel);
    auto headset = attach();
    // Stored before the window opens, because binding reads the surround state from the headset.
    headset->settings.dolbyState.store(surround ? 1 : 0);
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    QCoreApplication::sendPostedEvents();  // the refresh that binding and showing ask for
    // The spy starts after the first refresh, so the count of 1 belongs to the event raised below.
    QSignalSpy spy(window_.get(), &mainWindow::MultiChannelStateChanged);
    headset->settings.activeChannelMask.store(mask);
    headset->events.raiseEvent(quillon::ChannelMaskChanged, &mask, sizeof mask, nullptr);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.last().at(0).toBool(), multichannel);

    // Hidden, the window does not look at the mask (the band event after it shows that the
    // mask event has been handled); showing it asks again.
    window_->hide();
    headset->events.raiseEvent(quillon::ChannelMaskChanged, &mask, sizeof mask, nullptr);
    // Band index and level: band 0 goes to 7, a value it does not have yet, so reaching it proves
    // that the event was handled.
    const int32_t marker[2] = {0, 7};
    headset->events.raiseEvent(quillon::EQBandChanged, marker, sizeof marker, nullptr);
    QTRY_COMPARE(band(0)->value(), 7);
    QCOMPARE(spy.count(), 1);
    window_->show();
    // The mask event that came while the window was hidden was dropped, so showing the window has
    // to ask for the state again, which brings the second signal.
    QTRY_COMPARE(spy.count(), 2);
  }

  void driverEventsMovePanels() {
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    // The event carries the band index first and the level second.
    const int32_t bandChange[2] = {3, -5};
    headset->events.raiseEvent(quillon::EQBandChanged, bandChange, sizeof bandChange, nullptr);
    QTRY_COMPARE(band(3)->value(), -5);
    // The slider's move goes back to the driver (which normally holds that value already).
    QCOMPARE(headset->settings.eqBands[3].load(), -5);

    // All ten levels at once, in band order. Band 3 goes from -5 to 4 here, which the last check
    // of this test relies on.
    const int32_t levels[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
    headset->events.raiseEvent(quillon::EQBandsChanged, levels, sizeof levels, nullptr);
    QTRY_COMPARE(band(8)->value(), 9);
    QCOMPARE(band(9)->value(), 12);  // bounded to the slider's range

    const int32_t on = 1;
    headset->events.raiseEvent(quillon::DolbyStateChanged, &on, sizeof on, nullptr);
    QTRY_VERIFY(child<BypassButton>("bypassButton")->isChecked());
    // The headset's setting was still 0, as the event alone does not store it; the 1 comes from
    // the button's own write.
    QCOMPARE(headset->settings.dolbyState.load(), 1);  // written back by the button

    // Codes the window does not handle leave everything as it was.
    const int32_t pl2Auto = 1;
    headset->events.raiseEvent(quillon::PL2AutoChanged, &pl2Auto, sizeof pl2Auto, nullptr);
    // The band event serves as a marker: band 3 stands at 4, so its return to -5 shows that the
    // unknown code before it has been passed over without harm.
    headset->events.raiseEvent(quillon::EQBandChanged, bandChange, sizeof bandChange, nullptr);
    QTRY_COMPARE(band(3)->value(), -5);
  }

  // The daemon's clipping reports come in on the events thread and keep the warning up; it
  // goes with the headset.
  void clippingEventShowsWarning() {
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    auto* warning = child<QWidget>("clippingWarning");
    QVERIFY(warning->isHidden());
    // Only band 9 is raised, so the tooltip has to name just that one, the 16 kHz band, with its
    // present level.
    band(9)->setValue(8);
    // The second number, 960, is the one the tooltip reports as clipped samples.
    const quillon::ClippingReport report{5000, 960};
    headset->events.raiseEvent(quillon::kSonavexdClippingEvent, &report, sizeof report, nullptr);
    QTRY_VERIFY(warning->isVisible());
    QCOMPARE(warning->toolTip(), QString("960 samples clipped in the last second.\n"
                                         "Lower the raised bands: 16 kHz (now +8 dB)."));
    // The warning describes the bound headset, so it must not stay behind when that headset is
    // removed.
    transport_->detach(headset);
    QTRY_VERIFY(!window_->isBound());
    QVERIFY(warning->isHidden());
  }

  // A correction curve is fitted at the bound headset's highest rate, 48000 Hz without one.
  void importFitsAtHeadsetRate_data() {
    QTest::addColumn<int>("maxRate");
    QTest::addColumn<int>("fitRate");
    QTest::newRow("32 kHz headset") << 32000 << 32000;
    QTest::newRow("rate unknown") << 0 << 48000;
  }
  void importFitsAtHeadsetRate() {
    QFETCH(int, maxRate);
    QFETCH(int, fitRate);
    // A lift towards the top octave, where the 16 kHz band depends on the rate.
    const std::string text = "Filter 1: ON HSC Fc 10000 Hz Gain 5 dB Q 0.7\n";
    // Runs the parser and the fit directly at a chosen rate, which gives the levels the window
    // should send. Text that does not parse gives an empty list.
    const auto fit = [&](int rate) {
      quillon::CorrectionCurve curve;
      if (!quillon::parseCorrectionCurve(text, rate, curve, nullptr)) return QList<int>();
      QList<int> levels;
      for (int32_t level : quillon::fitCorrection(curve, rate).levels) levels << level;
      return levels;
    };
    // Also fails if the text does not parse, because both lists would then be empty and equal.
    QVERIFY(fit(32000) != fit(48000));  // the rows can tell the rates apart

    auto headset = attach();
    // Set before the window opens so that binding sees it. A value of 0 means the rate is unknown
    // and leads to 48000.
    headset->settings.supportedFormats->maxSampleRate = uint32_t(maxRate);
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    const QString path = dir_->filePath("lift.txt");
    QVERIFY(writeAll(path, QByteArray::fromStdString(text)));
    // Queued first, because the import opens a modal dialog and does not return until it is
    // answered.
    QTimer::singleShot(0, this, [] {
      if (auto* dialog = QApplication::activeModalWidget())
        dialog->findChild<QPushButton*>("saveButton")->click();
    });
    child<RightPanel>("rightPanel")->importCorrectionCurve(path);
    const QList<int> expected = fit(fitRate);
    QList<int> sent;
    for (int i = 0; i < 10; ++i) sent << headset->settings.eqBands[i].load();
    QCOMPARE(sent, expected);
    // The new profile takes its name from the file: lift.txt becomes lift.
    QVERIFY(readAll(settingsFile()).contains("<name>lift</name>"));
  }

  // ---- Profile flows ------------------------------------------------------------------------

  // Each flow as a user goes through it, the dialogs answered as they come. Once the event
  // loop has run no dialog is left, the headset has the current entry's bands and the settings
  // file names the current profile and keeps the user profiles.
  void profileFlows_data() {
    // The text drives the test: its beginning selects the action and its end, "from Loud" or "from
    // unnamed", the state the action starts from.
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("userProfiles");
    const QStringList presets = {"Default", "Loud"};
    const QStringList withMine = {"Default", "Loud", "Mine"};
    QTest::newRow("add from a profile")
        << "add from Loud" << QStringList{"AddProfile"} << withMine << "Mine"
        << QStringList{"Mine"};
    QTest::newRow("add from the unnamed state")
        << "add from unnamed" << QStringList{"AddProfile"} << withMine << "Mine"
        << QStringList{"Mine"};
    // The name "loud" clashes with Loud although the case differs. After the error is dismissed
    // the unnamed state remains as an empty entry, and no profile is stored.
    QTest::newRow("add under a taken name")
        << "add loud from unnamed" << QStringList{"AddProfile", "ErrorProfile"}
        << QStringList{"Default", "Loud", ""} << "" << QStringList{};
    QTest::newRow("add after an import")
        << "import" << QStringList{"QFileDialog", "AddProfile"}
        << QStringList{"Default", "Loud", "lift"} << "lift" << QStringList{"lift"};
    QTest::newRow("add after an import from the unnamed state")
        << "import from unnamed" << QStringList{"QFileDialog", "AddProfile"}
        << QStringList{"Default", "Loud", "lift"} << "lift" << QStringList{"lift"};
    QTest::newRow("delete") << "delete Mine" << QStringList{"RemoveProfile"} << presets
                            << "Default" << QStringList{};
    QTest::newRow("select") << "select Loud" << QStringList{} << withMine << "Loud"
                            << QStringList{"Mine"};
    QTest::newRow("track") << "track to Loud" << QStringList{} << withMine << "Loud"
                           << QStringList{"Mine"};
    QTest::newRow("Reset") << "reset from Loud" << QStringList{} << withMine << "Default"
                           << QStringList{"Mine"};
  }
  void profileFlows() {
    QFETCH(QString, flow);
    QFETCH(QStringList, dialogs);
    QFETCH(QStringList, entries);
    QFETCH(QString, current);
    QFETCH(QStringList, userProfiles);
    // Differs from Loud in each band, and from a flat setting too, so a mix-up of profiles shows
    // in the values.
    const QList<int> mine = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    // The add and import flows start without a settings file; the others need a profile that can
    // be deleted, left or returned to.
    if (!flow.startsWith("add") && !flow.startsWith("import")) {
      // A user profile, current, left from before.
      QVERIFY(QDir().mkpath(settingsFolder()));
      QByteArray xml = settingsDocument(false, mine, false);
      xml.replace("<name></name>", "<name>Mine</name>");
      QByteArray profile = "<profile><name>Mine</name>";
      for (int v : mine) profile += "<value>" + QByteArray::number(v) + "</value>";
      // Mine now appears twice: as the current profile and in the list of user profiles, just as a
      // saved file has it.
      xml.replace("<profiles/>", "<profiles>" + profile + "</profile></profiles>");
      QVERIFY(writeAll(settingsFile(), xml));
    }
    const QString curve = dir_->filePath("lift.txt");
    QVERIFY(writeAll(curve, "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n"));
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    auto* box = child<QComboBox>("profileBox");
    // By keyboard alone: focus, then Space on a button, arrows on the box and the sliders.
    const auto click = [&](const char* button) {
      child<QPushButton>(button)->setFocus();
      QTest::keyClick(child<QPushButton>(button), Qt::Key_Space);
    };
    const auto chooseLoud = [&] {
      box->setFocus();
      // Loud is entry 1. From Mine, entry 2, the way is up, and from Default, entry 0, it is down.
      QTest::keyClick(box, box->currentIndex() > 1 ? Qt::Key_Up : Qt::Key_Down);
    };
    if (flow.endsWith("from Loud")) chooseLoud();
    // Moving one band away from the values of the current profile leads to the unnamed state.
    if (flow.endsWith("from unnamed")) QTest::keyClick(band(2), Qt::Key_Up);
    // Taken after the starting state is reached, as the expected result for a flow that ends
    // without a named profile.
    const QList<int> before = child<RightPanel>("rightPanel")->sliderValues();

    std::unique_ptr<DialogScript> script;
    // This test has to come before the one for "add", since both texts begin that way. The script
    // must exist before the click, because the click does not return while a dialog is open.
    if (flow.startsWith("add loud")) {
      script = std::make_unique<DialogScript>(
          QList<DialogScript::Step>{typeAndSave("loud"), press("exitButton")});
      click("plusButton");
    } else if (flow.startsWith("add")) {
      script = std::make_unique<DialogScript>(QList<DialogScript::Step>{typeAndSave("Mine")});
      click("plusButton");
    } else if (flow.startsWith("import")) {
      script = std::make_unique<DialogScript>(QList<DialogScript::Step>{
          [&](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(curve);
            // QFileDialog::accept() is protected, but as a slot it can be called by name.
            QMetaObject::invokeMethod(dialog, "accept");
          },
          press("saveButton")});
      click("importButton");
    } else if (flow.startsWith("delete")) {
      script = std::make_unique<DialogScript>(QList<DialogScript::Step>{press("deleteButton")});
      click("minusButton");
    } else if (flow.startsWith("select")) {
      chooseLoud();
    } else if (flow.startsWith("track")) {
      for (int i = 0; i < 10; ++i) {
        // Band 0 stands at 1 and needs two presses to reach 3, band 9 stands at 2 and needs one.
        // When the last band arrives, the sliders match Loud and the box must select it without
        // being touched.
        for (int step = 0; step < 3 - mine[i]; ++step) QTest::keyClick(band(i), Qt::Key_Up);
        for (int step = 0; step < mine[i] - 3; ++step) QTest::keyClick(band(i), Qt::Key_Down);
      }
    } else {
      chooseLoud();
      click("resetButton");
    }
    QCOMPARE(dialogsLeftOpen(), QStringList());
    // Checks which dialogs came and in which order; a flow without a script must list none.
    QCOMPARE(script ? script->seen : QStringList(), dialogs);
    script.reset();

    auto* panel = child<RightPanel>("rightPanel");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    QCOMPARE(shown, entries);
    QCOMPARE(box->currentText(), current);
    // What the headset got: the current profile's bands, else the sliders as they were.
    QList<int> expected = before;
    // An empty current name is not found among the profiles, so the expected values stay those of
    // the sliders before the action.
    if (const int index = panel->profiles().indexOfName(current); index >= 0) {
      expected = panel->profiles().at(index)->bandValues();
    }
    if (flow.startsWith("import")) QVERIFY(expected != before);  // the fitted curve is in force
    QCOMPARE(panel->sliderValues(), expected);
    QList<int> sent;
    for (int i = 0; i < 10; ++i) sent << headset->settings.eqBands[i].load();
    // The sliders and the headset are compared separately, so a level that was shown but not sent
    // fails here.
    QCOMPARE(sent, expected);

    QDomDocument document;
    const QDomElement equalizer =
        readSettingsFile(settingsFile(), &document).firstChildElement("equalizer");
    QVERIFY(!equalizer.isNull());
    // The first profile directly under equalizer is the current one. The saved profiles sit one
    // level lower, inside profiles, and are read further down.
    const QDomElement stored = equalizer.firstChildElement("profile");
    QCOMPARE(stored.firstChildElement("name").text(), current);
    QList<int> storedValues;
    for (QDomElement v = stored.firstChildElement("value"); !v.isNull();
         v = v.nextSiblingElement("value")) {
      storedValues << v.text().toInt();
    }
    QCOMPARE(storedValues, expected);
    QStringList storedProfiles;
    for (QDomElement p = equalizer.firstChildElement("profiles").firstChildElement("profile");
         !p.isNull(); p = p.nextSiblingElement("profile")) {
      storedProfiles << p.firstChildElement("name").text();
    }
    // Only user profiles are stored. Finding Default or Loud here would mean that the presets had
    // been copied into the user's file.
    QCOMPARE(storedProfiles, userProfiles);
  }

  // Every control of the window is reached with Tab, in reading order, and the order goes
  // round.
  void keyboardReachesEveryControl() {
    auto headset = attach();
    openWindow();
    window_->show();
    QTRY_VERIFY(window_->isBound());
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QStringList focusable;
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
      // Takes in only widgets that are visible, enabled and accept focus by Tab, so controls that
      // are hidden or switched off are not expected in the walk.
      if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
        focusable << widget->objectName();
      }
    }
    QWidget* first = QApplication::focusWidget();
    QVERIFY(first != nullptr);
    QStringList order;
    QWidget* widget = first;
    do {
      order << widget->objectName();
      QTest::keyClick(widget, Qt::Key_Tab);
      widget = QApplication::focusWidget();
    } while (widget != first && order.size() <= focusable.size());
    QCOMPARE(QSet<QString>(order.begin(), order.end()),
             QSet<QString>(focusable.begin(), focusable.end()));
    // The sets above ignore repeats; the equal size shows that no control was visited twice.
    QCOMPARE(order.size(), focusable.size());  // each once
    QVERIFY(!order.contains(QString()));       // each named
  }

  // The detector hands the bound headset's control interface over to a new handle: the window
  // works through the new one from then on.
  void replacedHandleIsTakenOver() {
    quillon::win32::ScriptedTransport scripted;
    quillon::win32::Win32Platform platform(scripted);
    // Records the control codes sent to one handle. The lock is needed because requests may arrive
    // on a thread other than the test's.
    struct Seen {
      std::mutex mutex;
      QList<uint32_t> codes;
    };
    auto script = [](Seen* seen) {
      return [seen](uint32_t code, const void*, uint32_t, void* out,
                    uint32_t outSize) -> quillon::win32::IoStatus {
        {
          std::lock_guard lock(seen->mutex);
          seen->codes << code;
        }
        // Answers the surround query with 0, off. Apart from setting a single band, the remaining
        // requests fail with not found, and the window has to bind all the same.
        if (code == quillon::IOCTL_QUILLON_GET_DOLBY_STATE && outSize >= 4) {
          std::memset(out, 0, 4);
          return {quillon::STATUS_SUCCESS, 4};
        }
        if (code == quillon::IOCTL_QUILLON_SET_EQ_SINGLE_BAND) return {quillon::STATUS_SUCCESS, 8};
        return {quillon::STATUS_NOT_FOUND, 0};
      };
    };
    Seen before, after;
    const quillon::win32::InterfaceInfo info{u"\\\\?\\scripted#headset", u"SCRIPTED\\1",
                                             u"Scripted"};
    auto device = scripted.plug(quillon::kControlInterfaceClass, info);
    device->onControl = script(&before);
    openWindow(&platform);
    window_->show();
    QTRY_VERIFY(window_->isBound());

    // The same interface information is plugged a second time, so the detector sees a new handle
    // for a known interface and not a second headset.
    auto replacement = scripted.plug(quillon::kControlInterfaceClass, info);
    replacement->onControl = script(&after);
    // Both conditions matter: the new handle is open, and the old one has been closed and not
    // leaked.
    QTRY_VERIFY(replacement->openFiles() == 1 && device->openFiles() == 0);
    // Waits until the window has read the surround state through the new handle, which shows that
    // it has taken the handle over.
    QTRY_VERIFY([&] {
      std::lock_guard lock(after.mutex);
      return after.codes.contains(quillon::IOCTL_QUILLON_GET_DOLBY_STATE);
    }());
    {
      std::lock_guard lock(before.mutex);
      // Forgets the requests from before the change, so a band written through the old handle
      // after it would stand out.
      before.codes.clear();
    }
    QTest::keyClick(band(1), Qt::Key_Up);
    // Locks both recorders in one step, which avoids a deadlock whatever the order of the two.
    std::scoped_lock lock(before.mutex, after.mutex);
    QVERIFY(!before.codes.contains(quillon::IOCTL_QUILLON_SET_EQ_SINGLE_BAND));
    QVERIFY(after.codes.contains(quillon::IOCTL_QUILLON_SET_EQ_SINGLE_BAND));
    QVERIFY(window_->isBound());
    window_.reset();  // before the platform it binds through
  }

  // A control interface that does not open at once is tried again.
  void refusedOpenIsRetried() {
    quillon::win32::InProcessTransport inner(clock_);
    RefusingTransport refusing(inner);
    quillon::win32::Win32Platform platform(refusing);
    // Set before the headset is attached, so the first three opens fail and the window can bind at
    // the fourth attempt at the earliest.
    refusing.refusals = 3;
    auto headset = inner.attach(u"USB\\VID_6F3D&PID_5E02\\R", u"Late");
    openWindow(&platform);
    window_->show();
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(refusing.refusals.load(), 0);
    QTest::keyClick(band(2), Qt::Key_Up);
    // Shows that the late binding is a working one: the key press reaches the headset's settings.
    QCOMPARE(headset->settings.eqBands[2].load(), 1);
    window_.reset();  // before the platform it binds through
  }

  // ---- Settings file -----------------------------------------------------------------------

  void firstChangeCreatesFolderAndFile() {
    openWindow();
    // Opening the window alone must not create anything on disk. No headset is attached, so the
    // change below also shows that settings are saved without one.
    QVERIFY(!QFileInfo::exists(settingsFolder()));
    QTest::keyClick(band(0), Qt::Key_Down);
    QDomDocument document;
    const QDomElement root = readSettingsFile(settingsFile(), &document);
    QVERIFY(!root.isNull());
    QStringList sections;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
      sections << e.tagName();
    }
    // The last-heard section is absent because no time has been set.
    QCOMPARE(sections, QStringList({"mic_check", "equalizer", "dolby"}));
    // A file with indentation of one space and no declaration, in UTF-8.
    QVERIFY(readAll(settingsFile()).startsWith("<!DOCTYPE SOLACE>\n<SOLACE>\n <mic_check"));
  }

  void storedSettingsAreApplied() {
    QVERIFY(QDir().mkpath(settingsFolder()));
    const QByteArray stored = settingsDocument(true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true);
    QVERIFY(writeAll(settingsFile(), stored));
    openWindow();
    // The file is applied to the panels at once, before a headset is there to receive the values.
    QCOMPARE(band(9)->value(), 9);
    QVERIFY(child<QCheckBox>("micCheck")->isChecked());
    QVERIFY(child<BypassButton>("bypassButton")->isChecked());
    // Loading writes nothing back, also at binding, where the driver's surround state (off)
    // is read first and the file's then applied.
    auto headset = attach();
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(headset->settings.dolbyState.load(), 1);
    QCOMPARE(headset->settings.eqBands[9].load(), 9);
    // The stored text has no line breaks or indentation, while the window writes with both, so
    // even a rewrite with the same settings would show as a difference.
    QCOMPARE(readAll(settingsFile()), stored);
  }

  void unreadableFileIsKeptAside_data() {
    QTest::addColumn<QByteArray>("content");
    // The root name is compared with its case, so a document in lower case is refused even though
    // it is well formed.
    QTest::newRow("other root") << QByteArray("<solace><dolby><state>on</state></dolby></solace>");
    QTest::newRow("broken XML") << QByteArray("<!DOCTYPE SOLACE><SOLACE><mic_check checked=");
    // The length is given because the zero bytes would otherwise end the array early.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11);
    // Well-formed XML with the right root, refused only for its 100 nested elements.
    QTest::newRow("too deep") << QByteArray("<SOLACE>") + QByteArray("<a>").repeated(100) +
                                     QByteArray("</a>").repeated(100) + "</SOLACE>";
  }
  void unreadableFileIsKeptAside() {
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(settingsFolder()));
    QVERIFY(writeAll(settingsFile(), content));
    openWindow();
    // The panels keep their values, the presets are there.
    QCOMPARE(band(4)->value(), 0);
    QVERIFY(!child<BypassButton>("bypassButton")->isChecked());
    QCOMPARE(keptAside().size(), 1);
    // The content is kept byte for byte, and the original name is free again, so the user's data
    // is not lost when a new document is written.
    QCOMPARE(readAll(settingsFolder() + "/" + keptAside()[0]), content);
    QVERIFY(!QFileInfo::exists(settingsFile()));
    // The next change writes a whole document.
    QTest::keyClick(band(4), Qt::Key_Up);
    QDomDocument document;
    QVERIFY(!readSettingsFile(settingsFile(), &document).isNull());
    // Still one file: the new document is readable, so writing and reading it sets nothing aside.
    QCOMPARE(keptAside().size(), 1);
  }

  void emptyFileIsReplaced() {
    QVERIFY(QDir().mkpath(settingsFolder()));
    QVERIFY(writeAll(settingsFile(), {}));
    openWindow();
    // An empty file holds nothing worth keeping, so it is simply overwritten by the next change.
    QVERIFY(keptAside().isEmpty());
    QTest::keyClick(band(4), Qt::Key_Up);
    QDomDocument document;
    QVERIFY(!readSettingsFile(settingsFile(), &document).isNull());
  }

  void clockChangeReloadsOnlyLastHeard() {
    QVERIFY(QDir().mkpath(settingsFolder()));
    QVERIFY(writeAll(settingsFile(), settingsDocument(false, QList<int>(10, 2), false, 1000)));
    openWindow();
    HumanWidget* display = child<HumanWidget>("humanWidget");
    QCOMPARE(display->lastHeardTime(), 0);  // not read at start
    QCOMPARE(band(0)->value(), 2);

    // Each section differs from the first document, so anything reloaded besides the time would
    // show: band 0 would go from 2 to -4, and both check marks would be set.
    QVERIFY(writeAll(settingsFile(), settingsDocument(true, QList<int>(10, -4), true, 1700000000)));
    QVERIFY(QMetaObject::invokeMethod(window_.get(), "ReloadLastHeard"));
    QCOMPARE(display->lastHeardTime(), 1700000000);
    QCOMPARE(band(0)->value(), 2);
    QVERIFY(!child<QCheckBox>("micCheck")->isChecked());
    QVERIFY(!child<BypassButton>("bypassButton")->isChecked());

    // A file that cannot be read changes nothing.
    QVERIFY(writeAll(settingsFile(), "<SOLACE>"));
    QVERIFY(QMetaObject::invokeMethod(window_.get(), "ReloadLastHeard"));
    // The unclosed root makes the file unreadable, and the earlier time stays instead of falling
    // back to 0.
    QCOMPARE(display->lastHeardTime(), 1700000000);
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
