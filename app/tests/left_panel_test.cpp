// The volume and microphone panel: setters, user actions, properties, enabling and the
// microphone-check element.
#include "app/left_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMetaProperty>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "app/my_slider.h"
#include "app/style.h"

namespace {

// Puts the first argument of each recorded signal into one list, so a single comparison checks the
// number, order and values of the signals. The signal must have at least one argument.
QList<QVariant> firstArguments(const QSignalSpy& spy) {
  QList<QVariant> out;
  for (const QList<QVariant>& args : spy) out << args.at(0);
  return out;
}

}  // namespace

// init and cleanup run around each data row, not just around each test, so a row never sees levels
// or mute states set by another.
class LeftPanelTest : public QObject {
  Q_OBJECT

 private slots:
  // The panel is a child of a window that carries the application's style sheet, so its sizes and
  // positions are measured with that style in force.
  void init() {
    window_ = std::make_unique<QWidget>();
    window_->setStyleSheet(style::windowStyleSheet());
    panel_ = new LeftPanel(window_.get());
  }
  // Deleting the window deletes the panel with it; panel_ dangles until the next init.
  void cleanup() { window_.reset(); }

  void construction() {
    QCOMPARE(panel_->size(), QSize(238, 312));
    QCOMPARE(panel_->micState(), LeftPanel::UnMuted);
    QCOMPARE(panel_->volumeState(), LeftPanel::UnMuted);
    QCOMPARE(panel_->micLevel(), 0);
    QCOMPARE(panel_->volumeLevel(), 0);
    for (const char* name : {"volumeSlider", "micSlider"}) {
      const auto* slider = panel_->findChild<MySlider*>(name);
      QCOMPARE(slider->maximum(), 100);
      QCOMPARE(slider->pageStep(), 2);
      QCOMPARE(slider->placementMode(), int(MySlider::kLevelSlider));
    }
    for (const char* name : {"volumeButton", "micButton"}) {
      const auto* button = panel_->findChild<QPushButton*>(name);
      QVERIFY(button->isCheckable());
      QVERIFY(!button->isChecked());
      QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }
    const auto* heading = panel_->findChild<QLabel*>("heading");
    QCOMPARE(heading->text(), QString("Control Levels"));
    QCOMPARE(heading->x(), 13);
    QCOMPARE(heading->geometry().bottom(), 24);
    // A label without this property gives an invalid QVariant, which toBool() turns into false, so
    // a missing property fails here.
    QVERIFY(panel_->findChild<QLabel*>("volumeLabel")->property("smallLabel").toBool());
    QCOMPARE(panel_->micCheckBox()->text(), QString("Microphone Check"));
  }

  // Each setter announces a change once and moves its control; the same value again is quiet.
  void setters_data() {
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("announced");
    QTest::newRow("volume level") << "volumeLevel" << QVariant(40) << QVariant(40);
    QTest::newRow("microphone level") << "micLevel" << QVariant(75) << QVariant(75);
    // The property holds the enum while its signal carries a bool, hence a value of Muted and an
    // announced true. For the levels both are the same number.
    QTest::newRow("volume muted") << "volumeState" << QVariant::fromValue(LeftPanel::Muted)
                                  << QVariant(true);
    QTest::newRow("microphone muted")
        << "micState" << QVariant::fromValue(LeftPanel::Muted) << QVariant(true);
  }
  void setters() {
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QVariant, announced);
    // An unknown name gives index -1 and an invalid QMetaProperty, which the next check catches
    // before the notify signal is used.
    const QMetaProperty meta =
        panel_->metaObject()->property(panel_->metaObject()->indexOfProperty(qPrintable(property)));
    QVERIFY(meta.isValid() && meta.isWritable() && meta.isStored() && meta.hasNotifySignal());
    QSignalSpy spy(panel_, meta.notifySignal());
    // Two rounds of slot and property write set the same value four times. Only the first may send
    // a signal, so the spy has to hold exactly one entry.
    for (int i = 0; i < 2; ++i) {
      // The slots the main window calls, then the property write with the same value.
      if (property == "volumeLevel") panel_->setVolumeLevel(value.toInt());
      if (property == "micLevel") panel_->setMicLevel(value.toInt());
      if (property == "volumeState") panel_->setVolumeState(true);
      if (property == "micState") panel_->setMicState(true);
      QVERIFY(meta.write(panel_, value));
    }
    QCOMPARE(firstArguments(spy), QList<QVariant>{announced});
    QCOMPARE(meta.read(panel_), value);
    // The control shows the value.
    if (property.endsWith("Level")) {
      // The control is looked up separately from the property, so a setter that stored the value
      // without moving its slider or button would fail here.
      const char* slider = property == "volumeLevel" ? "volumeSlider" : "micSlider";
      QCOMPARE(panel_->findChild<MySlider*>(slider)->value(), value.toInt());
    } else {
      const char* button = property == "volumeState" ? "volumeButton" : "micButton";
      QVERIFY(panel_->findChild<QPushButton*>(button)->isChecked());
    }
  }

  void muteClicks_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("volume") << "volumeButton";
    QTest::newRow("microphone") << "micButton";
  }
  // The first click mutes and the second restores, so the signals must read true, then false. The
  // state getter is checked after each click, since the signals alone would not show what was
  // stored.
  void muteClicks() {
    QFETCH(QString, button);
    const bool volume = button == "volumeButton";
    QSignalSpy spy(panel_, volume ? &LeftPanel::volumeStateChanged : &LeftPanel::micStateChanged);
    auto* widget = panel_->findChild<QPushButton*>(button);
    QTest::mouseClick(widget, Qt::LeftButton);
    QCOMPARE(volume ? panel_->volumeState() : panel_->micState(), LeftPanel::Muted);
    QTest::mouseClick(widget, Qt::LeftButton);
    QCOMPARE(firstArguments(spy), QList<QVariant>({true, false}));
    QCOMPARE(volume ? panel_->volumeState() : panel_->micState(), LeftPanel::UnMuted);
  }

  // Sliders take the keyboard; a user move stores the level and announces it.
  void keyboard() {
    window_->show();
    window_->activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // Tab walk below depends on it.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    auto* volume = panel_->findChild<MySlider*>("volumeSlider");
    volume->setFocus();
    QSignalSpy levels(panel_, &LeftPanel::volumeLevelChanged);
    QTest::keyClick(volume, Qt::Key_Up);
    QTest::keyClick(volume, Qt::Key_PageUp);
    // Up adds the single step of 1 to the starting level 0, and Page Up adds the page step of 2,
    // which gives 1 and then 3.
    QCOMPARE(firstArguments(levels), QList<QVariant>({1, 3}));
    QCOMPARE(panel_->volumeLevel(), 3);

    QStringList order{QApplication::focusWidget()->objectName()};
    // The walk starts at the volume slider, which was given the focus above, so four Tabs yield
    // the five names.
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order,
             QStringList({"volumeSlider", "volumeButton", "micSlider", "micButton", "micCheck"}));
    QSignalSpy mute(panel_, &LeftPanel::micStateChanged);
    QTest::keyClick(panel_->findChild<QPushButton*>("micButton"), Qt::Key_Space);
    QCOMPARE(firstArguments(mute), QList<QVariant>{true});
  }

  void enableControls_data() {
    QTest::addColumn<bool>("volume");  // which pair is switched off
    QTest::newRow("volume") << true;
    QTest::newRow("microphone") << false;
  }
  // Each pair is switched off alone. The other pair and the check box have to stay usable, and
  // switching the pair on again must bring both of its controls back.
  void enableControls() {
    QFETCH(bool, volume);
    if (volume) {
      panel_->enableVolumeControls(false);
    } else {
      panel_->enableMicControls(false);
    }
    const char* off[] = {volume ? "volumeSlider" : "micSlider",
                         volume ? "volumeButton" : "micButton"};
    const char* on[] = {volume ? "micSlider" : "volumeSlider",
                        volume ? "micButton" : "volumeButton"};
    for (const char* name : off) QVERIFY(!panel_->findChild<QWidget*>(name)->isEnabled());
    for (const char* name : on) QVERIFY(panel_->findChild<QWidget*>(name)->isEnabled());
    QVERIFY(panel_->micCheckBox()->isEnabled());
    volume ? panel_->enableVolumeControls(true) : panel_->enableMicControls(true);
    for (const char* name : off) QVERIFY(panel_->findChild<QWidget*>(name)->isEnabled());
  }

  // Only the exact text "true" ticks the box; other case, padding, a missing attribute and a null
  // element all clear it. In each row the box starts opposite to the expected result, so a call
  // that did nothing would fail.
  void micCheckFromXml_data() {
    QTest::addColumn<bool>("before");
    QTest::addColumn<QString>("xml");  // empty: a null element
    QTest::addColumn<bool>("checked");
    QTest::newRow("true") << false << "<mic_check checked=\"true\"/>" << true;
    QTest::newRow("false") << true << "<mic_check checked=\"false\"/>" << false;
    QTest::newRow("other case") << true << "<mic_check checked=\"TRUE\"/>" << false;
    QTest::newRow("padded") << true << "<mic_check checked=\" true\"/>" << false;
    QTest::newRow("no attribute") << true << "<mic_check/>" << false;
    QTest::newRow("no element") << true << QString() << false;
  }
  void micCheckFromXml() {
    QFETCH(bool, before);
    QFETCH(QString, xml);
    QFETCH(bool, checked);
    panel_->micCheckBox()->setChecked(before);
    QSignalSpy changes(panel_->micCheckBox(), &QCheckBox::stateChanged);
    QDomDocument document;
    // Without content the document has no root, and documentElement() returns the null element
    // that the last row needs.
    if (!xml.isEmpty()) QVERIFY(document.setContent(xml));
    panel_->micCheckFromXml(document.documentElement());
    QCOMPARE(panel_->micCheckBox()->isChecked(), checked);
    // A change of the tick is signalled once; had the box been cleared first and then set, the
    // count would be higher.
    QCOMPARE(changes.count(), before == checked ? 0 : 1);
    // Writing goes through the same document and gives the normal form: a box cleared by "TRUE" or
    // by a missing attribute is written as "false".
    const QDomElement written = panel_->micCheckToXml(&document);
    QCOMPARE(written.tagName(), QString("mic_check"));
    QCOMPARE(written.attribute("checked"), QString(checked ? "true" : "false"));
  }

 private:
  std::unique_ptr<QWidget> window_;
  // Not owned here: window_ is the parent and deletes it.
  LeftPanel* panel_ = nullptr;
};

QTEST_MAIN(LeftPanelTest)
#include "left_panel_test.moc"
