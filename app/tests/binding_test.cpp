// The main window bound to a real headset driver: sonavexd's virtual headset over its socket
// ("linux") and the filter driver on the simulated Windows machine ("simulated"). User actions
// reach the driver, the endpoints and the settings file; changes made elsewhere reach the
// panels; unplugging releases the headset and plugging it again binds it with the stored
// settings applied.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <array>
#include <atomic>

#include "app/bypass_button.h"
#include "app/human_widget.h"
#include "app/main_window.h"
#include "app/my_slider.h"
#include "app/settings_document.h"
#include "app/start_up.h"
#include "app/tests/headset_rigs.h"
#include "devicelib/speaker_config.h"
#include "testing/required_environment.h"

namespace {

QList<int> storedBands(const QString& path) {
  QDomDocument document;
  const QDomElement root = readSettingsFile(path, &document);
  QList<int> values;
  const QDomElement profile = firstChildNamed(firstChildNamed(root, "equalizer"), "profile");
  for (QDomElement v = profile.firstChildElement("value"); !v.isNull();
       v = v.nextSiblingElement("value")) {
    values << v.text().toInt();
  }
  return values;
}

// The text of a section's "state" child in the settings file.
QString storedState(const QString& path, const char* section) {
  QDomDocument document;
  const QDomElement root = readSettingsFile(path, &document);
  return firstChildNamed(firstChildNamed(root, section), "state").text();
}

QString storedDolby(const QString& path) { return storedState(path, "dolby"); }

// The decoder choice the settings file keeps for source types other than 7.1 ("state") or
// for 7.1 ("state71").
QString storedPl2(const QString& path, const char* choice) {
  QDomDocument document;
  const QDomElement root = readSettingsFile(path, &document);
  return firstChildNamed(firstChildNamed(root, "pl2"), choice).text();
}

// Counts the events a client hears, per code (on the client's events thread).
class EventCounter : public quillon::IQuillonDeviceEventsListener {
 public:
  void OnQuillonDeviceEvent(quillon::win32::SYSTEMTIME, quillon::QuillonDriverEvents event,
                            void*) override {
    if (uint32_t(event) < counts_.size()) ++counts_[event];
  }
  int count(quillon::QuillonDriverEvents event) const { return counts_[event]; }
  void reset() {
    for (auto& count : counts_) count = 0;
  }

 private:
  std::array<std::atomic<int>, 9> counts_{};
};

QList<int> bandsWith(int band, int level, QList<int> values = QList<int>(10, 0)) {
  values[band] = level;
  return values;
}

}  // namespace

class BindingTest : public QObject {
  Q_OBJECT

 private:
  // A window on its own settings folder, shown and bound to the rig's headset.
  std::unique_ptr<mainWindow> openWindow(HeadsetRig& rig, const QByteArray& stored = {}) {
    auto folder = std::make_unique<QTemporaryDir>();
    if (!stored.isEmpty()) {
      QFile file(folder->filePath("Quillon.ini"));
      if (!file.open(QIODevice::WriteOnly) || file.write(stored) != stored.size()) return nullptr;
    }
    mainWindow::Setup setup;
    setup.platform = &rig.api();
    setup.settingsFolder = folder->path();
    setup.presetFile = folder->filePath("no-presets.ini");
    setup.closeRequests = false;
    setup.watchTrayHost = false;
    folders_.push_back(std::move(folder));
    auto window = std::make_unique<mainWindow>(setup);
    window->show();
    return window;
  }
  bool start(const QString& platform, const QByteArray& stored = {}) {
    rig_ = makeRig(platform);
    if (!rig_) return false;
    if (!rig_->plug()) return false;
    window_ = openWindow(*rig_, stored);
    return QTest::qWaitFor([&] { return window_->isBound(); });
  }
  static MySlider* band(mainWindow& window, int index) {
    return window.findChild<MySlider*>(QString("bandSlider%1").arg(index));
  }
  MySlider* band(int index) { return band(*window_, index); }
  template <class T>
  T* child(const char* name) {
    return window_->findChild<T*>(name);
  }
  // Moves a slider the way the keyboard does.
  static void press(MySlider* slider, int steps) {
    for (int i = 0; i < std::abs(steps); ++i) {
      QTest::keyClick(slider, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    }
  }
  QList<bool> trayEntries() {
    QList<bool> enabled;
    for (QAction* action : window_->trayIcon()->contextMenu()->actions()) {
      if (!action->isSeparator()) enabled << action->isEnabled();
    }
    return enabled;
  }
  // The ctest entry that runs in the private PipeWire session asks for the PipeWire headset
  // only; every other run takes the daemon's virtual headset and the simulated machine.
  static bool onPipeWire() { return qgetenv("TONEDECK_TEST_PIPEWIRE") == "1"; }
  static void platforms() {
    QTest::addColumn<QString>("platform");
    if (onPipeWire()) {
      QTest::newRow("pipewire") << "pipewire";
      return;
    }
    QTest::newRow("linux") << "linux";
    QTest::newRow("simulated") << "simulated";
  }
  static void endpointPlatforms() {
    QTest::addColumn<QString>("platform");
    QTest::newRow(onPipeWire() ? "pipewire" : "simulated") << (onPipeWire() ? "pipewire" : "simulated");
  }

  std::vector<std::unique_ptr<QTemporaryDir>> folders_;
  std::unique_ptr<HeadsetRig> rig_;
  std::unique_ptr<mainWindow> window_;

 private slots:
  void initTestCase() {
    registerPanelTypes();
    QCoreApplication::setApplicationVersion(kApplicationVersion);
  }
  void cleanup() {
    window_.reset();
    rig_.reset();
    folders_.clear();
  }

  void bindingReadsTheHeadset_data() { platforms(); }
  void bindingReadsTheHeadset() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    QVERIFY(window_->isVisible());
    QCOMPARE(trayEntries(), QList<bool>({true, true, true}));
    // The driver offers 2, 6 and 8 channels: the Source Type box lists those layouts.
    auto* sourceType = child<QComboBox>("sourceTypeBox");
    QStringList layouts;
    for (int i = 0; i < sourceType->count(); ++i) layouts << sourceType->itemText(i).trimmed();
    QCOMPARE(layouts, QStringList({"2.0 Stereo", "5.1 Surround", "7.1 Surround"}));
    // Level controls work exactly when the platform has endpoints.
    QTRY_COMPARE(child<MySlider>("volumeSlider")->isEnabled(), rig_->hasEndpoints());
    QCOMPARE(child<MySlider>("micSlider")->isEnabled(), rig_->hasEndpoints());
    // Both platforms have an endpoint back end; whether it finds the headset's endpoints is
    // what the level controls show (the daemon's virtual headset has no sink).
    QVERIFY(window_->hasEndpoints());
  }

  void sliderReachesDriverAndFile_data() { platforms(); }
  void sliderReachesDriverAndFile() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    const QString file = window_->settingsFilePath();
    QVERIFY(!QFileInfo::exists(file));  // nothing changed yet, nothing written
    press(band(5), 4);
    press(band(9), -12);
    QCOMPARE(rig_->band(5), 4);
    QCOMPARE(rig_->band(9), -12);
    QCOMPARE(storedBands(file), bandsWith(9, -12, bandsWith(5, 4)));

    QTest::mouseClick(child<BypassButton>("bypassButton"), Qt::LeftButton);
    QCOMPARE(rig_->dolby(), 1);
    QCOMPARE(storedDolby(file), QString("on"));
  }

  void changeElsewhereMovesPanel_data() { platforms(); }
  void changeElsewhereMovesPanel() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    QVERIFY(rig_->setBandElsewhere(3, -5));
    QTRY_COMPARE(band(3)->value(), -5);
    // The panel's echo is no change for the driver, and the new state is stored.
    QCOMPARE(rig_->band(3), -5);
    QCOMPARE(storedBands(window_->settingsFilePath()), bandsWith(3, -5));

    QVERIFY(rig_->setBandElsewhere(3, 12));
    QVERIFY(rig_->setBandElsewhere(0, -1));
    QTRY_COMPARE(band(0)->value(), -1);
    QCOMPARE(band(3)->value(), 12);

    QCOMPARE(rig_->client()->SetDolbyState(1), 0u);
    QTRY_VERIFY(child<BypassButton>("bypassButton")->isChecked());
    QCOMPARE(rig_->dolby(), 1);
    QCOMPARE(storedDolby(window_->settingsFilePath()), QString("on"));
    QCOMPARE(rig_->client()->SetDolbyState(0), 0u);
    QTRY_VERIFY(!child<BypassButton>("bypassButton")->isChecked());
  }

  // A click on a lamp asks the headset for the speaker test at that position; what stops it
  // is said at the lamp.
  void lampClickPlaysSpeakerTest_data() { platforms(); }
  void lampClickPlaysSpeakerTest() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    const auto lamp = [&](const QString& name) -> QLabel* {
      for (QLabel* label : window_->findChildren<QLabel*>()) {
        const QString image = label->property("_image").toString();
        if (image.startsWith(":/human/_" + name + "_") && label->isVisible()) return label;
      }
      return nullptr;
    };
    const auto frontLeft = [&] { return lamp("frontleft"); };
    QTRY_VERIFY(frontLeft() != nullptr);
    QCOMPARE(frontLeft()->toolTip(), QString("Turn surround on to hear the speakers."));
    QTest::mouseClick(frontLeft(), Qt::LeftButton);
    // The daemon refuses while surround is off; the simulated driver knows no speaker test.
    const bool daemon = platform != "simulated";
    QCOMPARE(QToolTip::text(), daemon ? QString("Turn surround on to hear the speakers.")
                                      : QString("This headset cannot play the speaker test."));

    QToolTip::hideText();
    QTRY_COMPARE(QToolTip::text(), QString());
    QTest::mouseClick(child<BypassButton>("bypassButton"), Qt::LeftButton);
    QCOMPARE(rig_->dolby(), 1);
    QCOMPARE(frontLeft()->toolTip(), QString("Click to hear this speaker"));
    QTest::mouseClick(frontLeft(), Qt::LeftButton);
    if (daemon) {
      QCOMPARE(QToolTip::text(), QString());  // played: nothing to say
      // A position the headset's layout does not have.
      QCOMPARE(quillon::SetSpeakerConfig(*rig_->client(), 0x3), 0u);
      auto* layouts = child<QComboBox>("sourceTypeBox");
      layouts->setCurrentIndex(layouts->findText("7.1 Surround", Qt::MatchContains));
      QTRY_VERIFY(lamp("left") != nullptr);
      QTest::mouseClick(lamp("left"), Qt::LeftButton);
      QCOMPARE(QToolTip::text(), QString("This speaker is not in the headset's speaker layout."));
    } else {
      QCOMPARE(QToolTip::text(), QString("This headset cannot play the speaker test."));
    }
  }

  void unplugAndPlugAgain_data() { platforms(); }
  void unplugAndPlugAgain() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    press(band(2), 6);
    QTest::mouseClick(child<BypassButton>("bypassButton"), Qt::LeftButton);
    QCOMPARE(rig_->dolby(), 1);

    rig_->unplug();
    QTRY_VERIFY(!window_->isBound());
    QVERIFY(!window_->isVisible());
    QCOMPARE(trayEntries(), QList<bool>({false, false, true}));
    QVERIFY(!child<MySlider>("volumeSlider")->isEnabled());
    // Without a headset the panel still keeps the user's choices.
    press(band(7), 1);
    QCOMPARE(storedBands(window_->settingsFilePath()), bandsWith(7, 1, bandsWith(2, 6)));

    // The headset comes back with the driver's defaults; binding applies the stored settings.
    QVERIFY(rig_->plug());
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(trayEntries(), QList<bool>({true, true, true}));
    for (int i = 0; i < 10; ++i) QCOMPARE(rig_->band(i), i == 2 ? 6 : i == 7 ? 1 : 0);
    QCOMPARE(rig_->dolby(), 1);
    QVERIFY(child<BypassButton>("bypassButton")->isChecked());
    QTRY_COMPARE(child<MySlider>("volumeSlider")->isEnabled(), rig_->hasEndpoints());
  }

  // The driver was changed by another program before the panel started: binding gives it the
  // stored settings, also where the panel's own sliders did not have to move.
  void bindingAppliesStoredSettings_data() { platforms(); }
  void bindingAppliesStoredSettings() {
    QFETCH(QString, platform);
    rig_ = makeRig(platform);
    if (!rig_) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    QVERIFY(rig_->plug());
    QVERIFY(rig_->setBandElsewhere(6, 9));
    QCOMPARE(rig_->client()->SetDolbyState(1), 0u);
    const QByteArray stored =
        "<!DOCTYPE SOLACE><SOLACE><mic_check checked=\"false\"/><equalizer><profile>"
        "<name></name><value>0</value><value>2</value><value>0</value><value>0</value>"
        "<value>0</value><value>0</value><value>0</value><value>0</value><value>0</value>"
        "<value>0</value></profile><profiles/></equalizer><dolby><state>off</state></dolby>"
        "<pl2><state>off</state></pl2></SOLACE>";
    window_ = openWindow(*rig_, stored);
    QVERIFY(window_);
    QTRY_VERIFY(window_->isBound());
    for (int i = 0; i < 10; ++i) QCOMPARE(rig_->band(i), i == 1 ? 2 : 0);
    QCOMPARE(rig_->dolby(), 0);
    QCOMPARE(rig_->pl2(), 0);
    QCOMPARE(band(6)->value(), 0);
    QVERIFY(!child<BypassButton>("bypassButton")->isChecked());
  }

  // Another program changes the headset while the panel is bound: bands, surround, and the
  // decoder away from the panel's own choice for the source type (on, but off for 7.1). The
  // headset goes away and comes back, first with its driver's state kept (the sound server
  // restarted), then unplugged and plugged again: both times binding leaves it with what was
  // current, and the first time it changes nothing the driver has. Rows on the layout the
  // headset starts with (7.1 on PipeWire) and on one of the other kind.
  void rebindKeepsChangesMadeElsewhere_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("layout");  // chosen in the panel first; empty: the headset's own
    if (onPipeWire()) {
      QTest::newRow("pipewire") << "pipewire" << QString();
      QTest::newRow("pipewire 5.1") << "pipewire" << QString("5.1 Surround");
      return;
    }
    QTest::newRow("linux") << "linux" << QString();
    QTest::newRow("simulated") << "simulated" << QString();
    QTest::newRow("simulated 7.1") << "simulated" << QString("7.1 Surround");
  }
  void rebindKeepsChangesMadeElsewhere() {
    QFETCH(QString, platform);
    QFETCH(QString, layout);
    rig_ = makeRig(platform);
    if (!rig_) QUILLON_QSKIP_MISSING("no headset on this platform in this build");
    window_ = openWindow(*rig_);
    QSignalSpy arrivals(window_.get(), &mainWindow::DeviceArrived);
    QVERIFY(rig_->plug());
    QTRY_VERIFY(window_->isBound());
    QVERIFY(!arrivals.isEmpty());
    auto* headset = arrivals.last().at(0).value<quillon::DeviceInstance*>();
    auto* display = window_->findChild<HumanWidget*>();
    QVERIFY(display);
    if (!layout.isEmpty()) {
      auto* sourceType = child<QComboBox>("sourceTypeBox");
      sourceType->setCurrentIndex(sourceType->findText(layout, Qt::MatchContains));
      QTRY_COMPARE(rig_->renderChannels(), layout.startsWith("7.1") ? 8 : 6);
    }
    const int systemType = display->systemType();
    const bool wide = systemType == HumanWidget::ST_7;
    const int own = wide ? 0 : 1;  // the panel's choice for this kind of source type
    // Where the panel keeps a choice made elsewhere for this kind, and what it then reads.
    const char* choice = wide ? "state71" : "state";
    const QString changed = wide ? "on" : "off";

    QList<int> levels;
    for (int i = 0; i < 10; ++i) {
      levels << (i % 2 ? i + 1 : -i - 1);  // no band flat
      press(band(i), levels.last());
    }
    QCOMPARE(rig_->band(9), 10);
    QCOMPARE(rig_->pl2(), own);

    QVERIFY(rig_->setBandElsewhere(4, 9));
    levels[4] = 9;
    QCOMPARE(rig_->client()->SetDolbyState(1), 0u);
    QCOMPARE(rig_->client()->SetDolbyPL2State(1 - own), 0u);
    const QString file = window_->settingsFilePath();
    QTRY_COMPARE(storedPl2(file, choice), changed);
    QCOMPARE(storedBands(file), levels);
    QCOMPARE(storedDolby(file), QString("on"));
    QCOMPARE(rig_->pl2(), 1 - own);  // the panel's echo of surround left the decoder alone

    EventCounter counter;
    auto listener = rig_->listeningClient(&counter);
    QVERIFY(listener);
    // The listener's read is pending once it hears a change.
    QCOMPARE(rig_->client()->SetDolbyPL2Auto(1), 0u);
    QTRY_COMPARE(counter.count(quillon::PL2AutoChanged), 1);
    counter.reset();
    window_->OnDeviceRemoved(headset);
    QTRY_VERIFY(!window_->isBound());
    window_->OnDeviceArrived(headset);
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(display->systemType(), systemType);
    for (int i = 0; i < 10; ++i) QCOMPARE(rig_->band(i), levels[i]);
    QCOMPARE(rig_->dolby(), 1);
    QCOMPARE(rig_->pl2(), 1 - own);
    // Events reach the listener in order: once it hears this one, it heard the binding's.
    QCOMPARE(rig_->client()->SetDolbyPL2Auto(0), 0u);
    QTRY_COMPARE(counter.count(quillon::PL2AutoChanged), 1);
    QCOMPARE(counter.count(quillon::EQBandChanged), 0);
    QCOMPARE(counter.count(quillon::DolbyStateChanged), 0);
    QCOMPARE(counter.count(quillon::PL2StateChanged), 0);
    listener.reset();

    rig_->unplug();
    QTRY_VERIFY(!window_->isBound());
    QVERIFY(rig_->plug());
    QTRY_VERIFY(window_->isBound());
    QTRY_COMPARE(display->systemType(), systemType);
    for (int i = 0; i < 10; ++i) QCOMPARE(rig_->band(i), levels[i]);
    QCOMPARE(rig_->dolby(), 1);
    QCOMPARE(rig_->pl2(), 1 - own);

    // Set back elsewhere, the decoder keeps that state through the next binding too.
    QCOMPARE(rig_->client()->SetDolbyPL2State(own), 0u);
    QTRY_COMPARE(storedPl2(file, choice), QString());
    headset = arrivals.last().at(0).value<quillon::DeviceInstance*>();
    window_->OnDeviceRemoved(headset);
    QTRY_VERIFY(!window_->isBound());
    window_->OnDeviceArrived(headset);
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(rig_->pl2(), own);
  }

  // The decoder state chosen elsewhere belongs to the kind of source type it was chosen for:
  // moving between 7.1 and another layout gives each its own, and a new panel reads both.
  void decoderChoicePerSourceType_data() { endpointPlatforms(); }
  void decoderChoicePerSourceType() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset with endpoints here");
    const auto choose = [&](const char* text, int channels) {
      auto* sourceType = child<QComboBox>("sourceTypeBox");
      sourceType->setCurrentIndex(sourceType->findText(text, Qt::MatchContains));
      return QTest::qWaitFor([&] { return rig_->renderChannels() == channels; });
    };
    QVERIFY(choose("5.1 Surround", 6));
    QCOMPARE(rig_->pl2(), 1);
    QCOMPARE(rig_->client()->SetDolbyPL2State(0), 0u);
    const QString file = window_->settingsFilePath();
    QTRY_COMPARE(storedPl2(file, "state"), QString("off"));
    QVERIFY(choose("7.1 Surround", 8));
    QCOMPARE(rig_->pl2(), 0);
    QCOMPARE(rig_->client()->SetDolbyPL2State(1), 0u);
    QTRY_COMPARE(storedPl2(file, "state71"), QString("on"));
    QCOMPARE(storedPl2(file, "state"), QString("off"));
    QVERIFY(choose("2.0 Stereo", 2));
    QCOMPARE(rig_->pl2(), 0);
    QVERIFY(choose("7.1 Surround", 8));
    QCOMPARE(rig_->pl2(), 1);

    // Another panel on the same settings, bound while the decoder is off.
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    window_.reset();
    QCOMPARE(rig_->client()->SetDolbyPL2State(0), 0u);
    window_ = openWindow(*rig_, text);
    QTRY_VERIFY(window_->isBound());
    QCOMPARE(rig_->pl2(), 1);
    QVERIFY(choose("5.1 Surround", 6));
    QCOMPARE(rig_->pl2(), 0);
  }

  void twoPanelsDoNotCross() {
    if (onPipeWire()) QSKIP("the virtual headset's test");
    auto rigA = makeRig("linux");
    auto rigB = makeRig("linux");
    if (!rigA) QUILLON_QSKIP_MISSING("this build has no daemon");
    QVERIFY(rigA->plug());
    QVERIFY(rigB->plug());
    auto windowA = openWindow(*rigA);
    auto windowB = openWindow(*rigB);
    QTRY_VERIFY(windowA->isBound() && windowB->isBound());

    press(band(*windowA, 4), 3);
    QCOMPARE(rigA->band(4), 3);
    QCOMPARE(rigB->band(4), 0);
    QVERIFY(rigB->setBandElsewhere(8, -7));
    QTRY_COMPARE(band(*windowB, 8)->value(), -7);
    QCOMPARE(rigA->band(8), 0);
    QCOMPARE(band(*windowA, 8)->value(), 0);
    QCOMPARE(band(*windowB, 4)->value(), 0);
    QCOMPARE(storedBands(windowA->settingsFilePath()), bandsWith(4, 3));
    QCOMPARE(storedBands(windowB->settingsFilePath()), bandsWith(8, -7));
    windowA.reset();
    windowB.reset();
  }

  // ---- The endpoints, on the platform that has a back end for them ---------------------------

  void levelsReachEndpointsAndComeBack_data() { endpointPlatforms(); }
  void levelsReachEndpointsAndComeBack() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset with endpoints here");
    auto* volume = child<MySlider>("volumeSlider");
    auto* mic = child<MySlider>("micSlider");
    QTRY_VERIFY(volume->isEnabled() && mic->isEnabled());
    QCOMPARE(volume->value(), rig_->endpointVolume(true));
    QCOMPARE(mic->value(), rig_->endpointVolume(false));

    volume->setValue(30);
    QCOMPARE(rig_->endpointVolume(true), 30);
    mic->setValue(45);
    QCOMPARE(rig_->endpointVolume(false), 45);
    QTest::mouseClick(child<QPushButton>("volumeButton"), Qt::LeftButton);
    QCOMPARE(rig_->endpointMute(true), 1);

    // Changes made elsewhere come back (on the back end's thread) and are not written back.
    QVERIFY(rig_->setEndpointVolumeElsewhere(true, 60));
    QTRY_COMPARE(volume->value(), 60);
    QVERIFY(rig_->setEndpointMuteElsewhere(false, true));
    QTRY_VERIFY(child<QPushButton>("micButton")->isChecked());
    QVERIFY(rig_->setEndpointMuteElsewhere(true, false));
    QTRY_VERIFY(!child<QPushButton>("volumeButton")->isChecked());
    QCOMPARE(rig_->endpointVolume(true), 60);
    QCOMPARE(rig_->endpointMute(false), 1);
    QCOMPARE(mic->value(), 45);
  }

  void sourceTypeSetsTheRenderFormat_data() { endpointPlatforms(); }
  void sourceTypeSetsTheRenderFormat() {
    QFETCH(QString, platform);
    if (!start(platform)) QUILLON_QSKIP_MISSING("no headset with endpoints here");
    auto* sourceType = child<QComboBox>("sourceTypeBox");
    QTRY_VERIFY(child<MySlider>("volumeSlider")->isEnabled());
    const struct {
      const char* text;
      int channels;
    } rows[] = {{"5.1 Surround", 6}, {"7.1 Surround", 8}, {"2.0 Stereo", 2}};
    for (const auto& row : rows) {
      sourceType->setCurrentIndex(sourceType->findText(row.text, Qt::MatchContains));
      QTRY_COMPARE(rig_->renderChannels(), row.channels);
    }
    // 7.1 takes the decoder off.
    QTest::mouseClick(child<BypassButton>("bypassButton"), Qt::LeftButton);
    QVERIFY(rig_->client() != nullptr);
    for (const auto& [text, pl2] : {std::pair{"7.1 Surround", 0}, std::pair{"5.1 Surround", 1}}) {
      sourceType->setCurrentIndex(sourceType->findText(text, Qt::MatchContains));
      quillon::win32::BOOL state = -1;
      QCOMPARE(rig_->client()->GetDolbyPL2State(state), 0u);
      QCOMPARE(state, pl2);
    }
  }

  // Sound on some channels of a stream lights exactly their lamps.
  void lampsFollowTheDriverMask_data() {
    using Lamps = QList<HumanWidget::Lamp>;
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<int>>("sounding");  // channels of the stream that carry sound
    QTest::addColumn<Lamps>("lit");
    QTest::addColumn<Lamps>("dark");
    QTest::addColumn<bool>("surround");
    QTest::newRow("5.1") << "5.1" << QList<int>{0, 2, 5}
                         << Lamps{HumanWidget::kFrontLeft, HumanWidget::kCentre,
                                  HumanWidget::kBackRight}
                         << Lamps{HumanWidget::kFrontRight, HumanWidget::kLowFrequency,
                                  HumanWidget::kBackLeft}
                         << false;
    QTest::newRow("7.1, surround on") << "7.1" << QList<int>{1, 3, 6, 7}
                                      << Lamps{HumanWidget::kFrontRight, HumanWidget::kLowFrequency,
                                               HumanWidget::kSideLeft, HumanWidget::kSideRight}
                                      << Lamps{HumanWidget::kFrontLeft, HumanWidget::kCentre,
                                               HumanWidget::kBackLeft, HumanWidget::kBackRight}
                                      << true;
    QTest::newRow("stereo") << "2.0" << QList<int>{1} << Lamps{HumanWidget::kFrontRight}
                            << Lamps{HumanWidget::kFrontLeft} << false;
  }
  void lampsFollowTheDriverMask() {
    if (onPipeWire()) QSKIP("the simulated machine's test");
    QFETCH(QString, layout);
    QFETCH(QList<int>, sounding);
    QFETCH(QList<HumanWidget::Lamp>, lit);
    QFETCH(QList<HumanWidget::Lamp>, dark);
    QFETCH(bool, surround);
    if (!start("simulated")) QFAIL("the simulated headset did not bind");
    SimulatedMachine& machine = static_cast<SimulatedRig&>(*rig_).machine();
    if (surround) QTest::mouseClick(child<BypassButton>("bypassButton"), Qt::LeftButton);
    auto* sourceType = child<QComboBox>("sourceTypeBox");
    sourceType->setCurrentIndex(sourceType->findText(layout, Qt::MatchContains));
    quillon::NTSTATUS status = 0;
    auto stream = machine.engine().openRenderStream(machine.renderEndpoint(), &status);
    QVERIFY(stream);
    const auto& format = stream->format().Format;
    QCOMPARE(format.nChannels, lit.size() + dark.size());
    const int sampleBytes = format.wBitsPerSample / 8;
    std::vector<uint8_t> data(4800u * format.nBlockAlign, 0);
    for (size_t frame = 0; frame < 4800; ++frame) {
      for (int channel : sounding) {
        uint8_t* sample = &data[frame * format.nBlockAlign + channel * sampleBytes];
        sample[sampleBytes - 1] = (frame % 2) ? 0x10 : 0xF0;  // a loud square wave
      }
    }
    QCOMPARE(stream->write(data.data(), quillon::win32::DWORD(data.size())), 0u);
    HumanWidget* display = child<HumanWidget>("humanWidget");
    QTRY_VERIFY(display->isLampLit(lit[0]));
    for (auto lamp : lit) QVERIFY(display->isLampLit(lamp));
    for (auto lamp : dark) {
      QVERIFY(display->isLampShown(lamp));
      QVERIFY(!display->isLampLit(lamp));
    }
    stream->close();
  }

  void micCheckRunsMonitoring() {
    if (onPipeWire()) QSKIP("the simulated machine's test");
    if (!start("simulated")) QFAIL("the simulated headset did not bind");
    auto& engine = static_cast<SimulatedRig&>(*rig_).machine().engine();
    auto* check = child<QCheckBox>("micCheck");
    QCOMPARE(engine.openStreams(), 0u);
    check->click();
    QCOMPARE(engine.openStreams(), 1u);
    QDomDocument document;
    const QDomElement root = readSettingsFile(window_->settingsFilePath(), &document);
    QCOMPARE(firstChildNamed(root, "mic_check").attribute("checked"), QString("true"));
    check->click();
    QCOMPARE(engine.openStreams(), 0u);
  }
};

QTEST_MAIN(BindingTest)
#include "binding_test.moc"
