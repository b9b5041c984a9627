// The speaker display: Source Type box, lamps, Now Playing and the last-heard texts.
#include "app/human_widget.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

using Lamps = QList<HumanWidget::Lamp>;
using H = HumanWidget;

// The main window's lamp map: lamp index per speaker bit (0x1 upward) for an endpoint with this
// many channels, -1 where the bit is skipped.
int lampIndex(int channels, int bit) {
  // Rows stand for 2, 4, 6 and 8 channels, columns for bits 0 to 10. Lamp indexes run without gaps
  // inside a layout, so the same bit can have different indexes: with 8 channels bit 9 (0x200) is
  // lamp 6, and with 4 channels bit 4 (0x10) is lamp 2.
  static const int kTable[4][11] = {{0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                    {0, 1, -1, -1, 2, 3, -1, -1, -1, -1, -1},
                                    {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1},
                                    {0, 1, 2, 3, 4, 5, -1, -1, -1, 6, 7}};
  const int row = channels == 2   ? 0
                  : channels == 4 ? 1
                  : channels == 6 ? 2
                  : channels == 8 ? 3
                                  : -1;
  // The bit must lie in 0 to 10, as the loop in applyMask keeps it. A channel count without a row
  // gives -1 for each bit, before the table is read.
  return row < 0 ? -1 : kTable[row][bit];
}

// Sends the off state as well as the on state, so a lamp lit by an earlier mask goes dark when its
// bit is missing from the next one.
void applyMask(HumanWidget& human, int channels, unsigned mask) {
  for (int bit = 0; bit < 11; ++bit) {
    const int index = lampIndex(channels, bit);
    // With 8 channels, mask 0x604 has bits 2, 9 and 10 set, which light indexes 2, 6 and 7 and
    // switch the other five off.
    if (index >= 0) human.SetChannelState(index, (mask >> bit) & 1);
  }
}

// Collects in the numeric order of H::Lamp, not in the order in which a test lists its lamps. A
// comparison with a longer list therefore has to sort both sides, as channelLamps does.
Lamps lit(const HumanWidget& human) {
  Lamps out;
  for (int i = 0; i < H::kLampCount; ++i) {
    if (human.isLampLit(H::Lamp(i))) out << H::Lamp(i);
  }
  return out;
}

// Shown and lit are separate: the layout decides which lamps are shown, the channel states which
// of those are lit. A shown lamp may be dark.
Lamps shown(const HumanWidget& human) {
  Lamps out;
  for (int i = 0; i < H::kLampCount; ++i) {
    if (human.isLampShown(H::Lamp(i))) out << H::Lamp(i);
  }
  return out;
}

// The box is found by its object name, and the callers use the pointer unchecked, so a rename in
// the widget has to be followed here.
QComboBox* box(HumanWidget& human) { return human.findChild<QComboBox*>("sourceTypeBox"); }

QStringList entries(HumanWidget& human) {
  QStringList out;
  for (int i = 0; i < box(human)->count(); ++i) out << box(human)->itemText(i);
  return out;
}

const Lamps kAll = {H::kFrontLeft, H::kFrontRight,   H::kBackLeft, H::kBackRight,
                    H::kCentre,    H::kLowFrequency, H::kSideLeft, H::kSideRight};

}  // namespace

// Qt Test runs each private slot as a test and calls the slot with the suffix _data first, running
// the test once per row. Each test builds its own HumanWidget, so no layout or lamp state carries
// over from one row to the next.
class HumanWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  // Until setSupportedTypes is called there is no layout, so the type is ST_Unknown and no lamp is
  // shown.
  void construction() {
    HumanWidget human;
    QCOMPARE(human.size(), QSize(460, 160));
    QCOMPARE(human.systemType(), int(H::ST_Unknown));
    QCOMPARE(shown(human), Lamps());
    QCOMPARE(human.lastHeardTime(), qint64(0));
    QCOMPARE(human.findChild<QLabel*>("listener")->geometry(), QRect(65, 30, 120, 120));
    // The information column runs from the front-right lamp's top to the widget's bottom.
    QWidget* column = human.findChild<QWidget*>("informationColumn");
    QCOMPARE(column->geometry().top(), 19);
    // QRect::bottom() is the last row inside the rectangle, so 159 reaches the end of a widget 160
    // high.
    QCOMPARE(column->geometry().bottom(), 159);
    // Asked to start over the lamps, it keeps clear of them: the lamps end at x = 216, and a
    // gap of 8 follows.
    human.setInfoColumnSpan(216, 450);
    // The left edge is 216 + 8 = 224, the width 450 - 224 = 226 and the height 160 - 19 = 141.
    QCOMPARE(column->geometry(), QRect(224, 19, 226, 141));
    human.setInfoColumnSpan(240, 450);
    // 240 already lies beyond the least start of 224, so it is used as given, and the width is 450
    // - 240 = 210.
    QCOMPARE(column->geometry(), QRect(240, 19, 210, 141));
    human.setInfoColumnSpan(216, 500);  // kept inside the widget
    QCOMPARE(column->geometry().right(), 459);
  }

  void lampPlacement_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<QPoint>("position");
    // Around the listener at (65, 30), 120 x 120; side and centre lamps 64, others 45.
    QTest::newRow("side left") << ":/human/_left" << QPoint(33, 58);
    // The side and centre lamps are centred on the edge of the listener's square: 153 + 32 = 185
    // is its right edge (65 + 120), and 58 + 32 = 90 is its middle height (30 + 60).
    QTest::newRow("side right") << ":/human/_right" << QPoint(153, 58);
    QTest::newRow("back left") << ":/human/_backleft" << QPoint(43, 117);
    QTest::newRow("front left") << ":/human/_frontleft" << QPoint(54, 19);
    QTest::newRow("front right") << ":/human/_frontright" << QPoint(152, 19);
    QTest::newRow("back right") << ":/human/_backright" << QPoint(163, 117);
    // Centred on the top edge, at 93 + 32 = 125 and -2 + 32 = 30, the 64 pixel picture starts two
    // pixels above the widget.
    QTest::newRow("centre") << ":/human/_front" << QPoint(93, -2);
    QTest::newRow("low frequency") << ":/human/_low" << QPoint(15, 30);
  }
  // A lamp is a pair of labels at one place, with picture names ending in _A and _N. They are told
  // apart by the dynamic property _image.
  void lampPlacement() {
    QFETCH(QString, image);
    QFETCH(QPoint, position);
    HumanWidget human;
    int found = 0;
    for (QLabel* label : human.findChildren<QLabel*>()) {
      const QString name = label->property("_image").toString();
      // The whole name is compared because ":/human/_front" is also the beginning of the front
      // left and front right names.
      if (name != image + "_A" && name != image + "_N") continue;
      ++found;
      QCOMPARE(label->pos(), position);
      QVERIFY(!label->pixmap().isNull());
      // isHidden() tells the label's own state. isVisible() would be false here in any case, since
      // the parent has not been shown.
      QVERIFY(label->isHidden());
    }
    // Without this count the test would pass when no label matched and the checks in the loop
    // never ran.
    QCOMPARE(found, 2);
  }

  // A click on a shown lamp names its speaker position; hidden lamps, other buttons and a
  // press that leaves the lamp name nothing.
  void lampClick_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("image");
    QTest::addColumn<quint32>("position");  // 0: no signal
    QTest::newRow("7.1 front left") << 8 << ":/human/_frontleft" << quint32(0x1);
    QTest::newRow("7.1 front right") << 8 << ":/human/_frontright" << quint32(0x2);
    QTest::newRow("7.1 centre") << 8 << ":/human/_front" << quint32(0x4);
    QTest::newRow("7.1 low frequency") << 8 << ":/human/_low" << quint32(0x8);
    QTest::newRow("7.1 back left") << 8 << ":/human/_backleft" << quint32(0x10);
    QTest::newRow("7.1 back right") << 8 << ":/human/_backright" << quint32(0x20);
    QTest::newRow("7.1 side left") << 8 << ":/human/_left" << quint32(0x200);
    QTest::newRow("7.1 side right") << 8 << ":/human/_right" << quint32(0x400);
    // The signal carries the speaker's position bit, not the lamp index: back right is index 3 in
    // the quad layout and index 5 in 7.1, but 0x20 in both.
    QTest::newRow("quad back right") << 4 << ":/human/_backright" << quint32(0x20);
    QTest::newRow("stereo: no centre lamp") << 2 << ":/human/_front" << quint32(0);
    QTest::newRow("stereo: no side lamp") << 2 << ":/human/_right" << quint32(0);
  }
  void lampClick() {
    QFETCH(int, channels);
    QFETCH(QString, image);
    QFETCH(quint32, position);
    HumanWidget human;
    human.setSupportedTypes({2, 4, 6, 8});
    human.selectByChannelCount(channels);
    // In 7.1 the mask 0x5 lights front left and centre. In quad and stereo bit 2 has no lamp, so
    // only front left is lit.
    applyMask(human, channels, 0x5);  // some lamps lit, some dark: both pictures take clicks
    human.show();
    QPoint at;
    // Both pictures of a lamp share one position, so the place of the _A label serves even when
    // the lamp is dark. A hidden label keeps its geometry, which gives the stereo rows a point to
    // click.
    for (QLabel* label : human.findChildren<QLabel*>()) {
      if (label->property("_image").toString() == image + "_A") at = label->geometry().center();
    }
    // A default QPoint is (0, 0) and counts as null, so this catches a picture name that matched
    // no label.
    QVERIFY(!at.isNull());
    QSignalSpy clicked(&human, &HumanWidget::speakerClicked);
    QTest::mouseClick(&human, Qt::RightButton, {}, at);
    QTest::mousePress(&human, Qt::LeftButton, {}, at);
    QTest::mouseRelease(&human, Qt::LeftButton, {}, QPoint(450, 150));  // dragged off the lamp
    QCOMPARE(clicked.count(), 0);
    QTest::mouseClick(&human, Qt::LeftButton, {}, at);
    QCOMPARE(clicked.count(), position == 0 ? 0 : 1);
    // Read only when a signal is expected, because at(0) on an empty spy would stop the test
    // program.
    if (position != 0) QCOMPARE(clicked.at(0).at(0).value<quint32>(), position);
  }

  void supportedTypes_data() {
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("current");
    QTest::newRow("repeats kept") << QList<int>{2, 6, 6, 8}
                                  << QStringList{"2.0 Stereo", "5.1 Surround", "5.1 Surround",
                                                 "7.1 Surround"}
                                  << int(H::ST_2);
    QTest::newRow("order kept") << QList<int>{8, 4} << QStringList{"7.1 Surround", "Quadraphonic"}
                                << int(H::ST_7);
    // Of these eight counts only 6 has a layout, which leaves a single entry.
    QTest::newRow("unknown counts skipped")
        << QList<int>{0, 1, 3, 5, 6, 7, -2, 16} << QStringList{"5.1 Surround"} << int(H::ST_5);
    QTest::newRow("nothing supported") << QList<int>{} << QStringList{} << int(H::ST_Unknown);
  }
  void supportedTypes() {
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, texts);
    QFETCH(int, current);
    HumanWidget human;
    // Filling the box first makes the second call replace a list: entries left over from the four
    // types, or a type still at ST_2, would show up below.
    human.setSupportedTypes({2, 4, 6, 8});
    // The spy starts after the first call. A new list set by the program changes the current type
    // without announcing it, even when ST_2 gives way to ST_7.
    QSignalSpy changed(&human, &HumanWidget::systemTypeChanged);
    human.setSupportedTypes(counts);
    QCOMPARE(entries(human), texts);
    QCOMPARE(human.systemType(), current);
    QCOMPARE(changed.count(), 0);
    // The lamps follow the new first entry, all dark.
    QCOMPARE(lit(human), Lamps());
    // Indexed by the SystemType value, so the enum has to run from unknown at 0 up to ST_7 at 4,
    // in order of channel count.
    const QList<int> lampsPerType = {0, 2, 4, 6, 8};
    QCOMPARE(shown(human).size(), lampsPerType.at(current));
  }

  void selectByChannelCount_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("emitted");
    QTest::newRow("another layout") << 8 << int(H::ST_7) << 1;
    QTest::newRow("the current one") << 2 << int(H::ST_2) << 0;
    QTest::newRow("not supported") << 4 << int(H::ST_2) << 0;
    QTest::newRow("no layout has it") << 3 << int(H::ST_2) << 0;
  }
  // The offered list is 2, 6 and 8, so each row starts at stereo. A count of 4 has a layout that
  // is not in the list and 3 has none; both leave the type alone and send nothing.
  void selectByChannelCount() {
    QFETCH(int, count);
    QFETCH(int, type);
    QFETCH(int, emitted);
    HumanWidget human;
    human.setSupportedTypes({2, 6, 8});
    QSignalSpy changed(&human, &HumanWidget::systemTypeChanged);
    human.selectByChannelCount(count);
    QCOMPARE(human.systemType(), type);
    QCOMPARE(changed.count(), emitted);
    if (emitted) QCOMPARE(changed.at(0).at(0).value<H::SystemType>(), H::SystemType(type));
  }

  // Layout and endpoint are separate because the chosen Source Type may have fewer lamps than the
  // endpoint has channels.
  void channelLamps_data() {
    QTest::addColumn<int>("layout");    // channel count of the selected Source Type
    QTest::addColumn<int>("endpoint");  // channel count the mask is mapped with
    QTest::addColumn<QList<unsigned>>("masks");
    QTest::addColumn<Lamps>("lit");
    QTest::addColumn<Lamps>("shown");
    const Lamps stereo = {H::kFrontLeft, H::kFrontRight};
    const Lamps quad = {H::kFrontLeft, H::kFrontRight, H::kBackLeft, H::kBackRight};
    const Lamps five = {H::kFrontLeft,    H::kFrontRight, H::kCentre,
                        H::kLowFrequency, H::kBackLeft,   H::kBackRight};
    QTest::newRow("5.1, all six") << 6 << 6 << QList<unsigned>{0x3F} << five << five;
    QTest::newRow("5.1, then only the front pair")
        << 6 << 6 << QList<unsigned>{0x3F, 0x3} << stereo << five;
    QTest::newRow("7.1, sides and centre")
        << 8 << 8 << QList<unsigned>{0x604} << Lamps{H::kCentre, H::kSideLeft, H::kSideRight}
        << kAll;
    QTest::newRow("quad, back right")
        << 4 << 4 << QList<unsigned>{0x20} << Lamps{H::kBackRight} << quad;
    // The 7.1 map turns 0x63F into indexes 0 to 7, but the stereo layout takes only 0 and 1 and
    // ignores the rest.
    QTest::newRow("stereo layout, 7.1 endpoint")
        << 2 << 8 << QList<unsigned>{0x63F} << stereo << stereo;
    // 0x1C0 is bits 6, 7 and 8, which have -1 in the 8 channel row, so no lamp is lit while all
    // eight stay shown.
    QTest::newRow("positions no layout shows")
        << 8 << 8 << QList<unsigned>{0x1C0} << Lamps() << kAll;
    QTest::newRow("endpoint count with no map")
        << 6 << 3 << QList<unsigned>{0x7} << Lamps() << five;
    QTest::newRow("no layout known") << 0 << 8 << QList<unsigned>{0x63F} << Lamps() << Lamps();
  }
  void channelLamps() {
    QFETCH(int, layout);
    QFETCH(int, endpoint);
    QFETCH(QList<unsigned>, masks);
    QFETCH(Lamps, lit);
    QFETCH(Lamps, shown);
    HumanWidget human;
    // A layout of 0 leaves the widget as constructed, and the channel states sent to it must then
    // have no effect.
    if (layout) {
      human.setSupportedTypes({2, 4, 6, 8});
      human.selectByChannelCount(layout);
    }
    for (unsigned mask : masks) applyMask(human, endpoint, mask);
    auto sorted = [](Lamps l) {
      std::sort(l.begin(), l.end());
      return l;
    };
    // The fetched variables lit and shown hide the helper functions of the same names, hence the
    // leading colons.
    QCOMPARE(sorted(::lit(human)), sorted(lit));
    QCOMPARE(sorted(::shown(human)), sorted(shown));
  }

  // Stereo has the indexes 0 and 1. Both 2 and 7 would be valid in larger layouts, so the bound
  // must come from the current layout and not from the total number of lamps.
  void outOfRangeIndexIgnored() {
    HumanWidget human;
    human.setSupportedTypes({2});
    for (int index : {-1, 2, 7, 100}) human.SetChannelState(index, true);
    QCOMPARE(lit(human), Lamps());
    human.SetChannelState(1, true);
    QCOMPARE(lit(human), Lamps{H::kFrontRight});
  }

  // A hand choice, here with the keyboard, announces the layout and leaves its lamps dark.
  void userChoosesLayout() {
    HumanWidget human;
    human.setSupportedTypes({2, 6, 8});
    applyMask(human, 2, 0x3);
    QCOMPARE(lit(human).size(), 2);
    QSignalSpy changed(&human, &HumanWidget::systemTypeChanged);
    human.show();
    box(human)->setFocus();
    // Down moves from the first entry, stereo, to the second, 5.1, since the list is 2, 6, 8.
    QTest::keyClick(box(human), Qt::Key_Down);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<H::SystemType>(), H::ST_5);
    QCOMPARE(human.systemType(), int(H::ST_5));
    // The front pair was lit and exists in 5.1 too, yet its state is not carried over; the lamps
    // wait for the next channel states.
    QCOMPARE(lit(human), Lamps());
    QCOMPARE(shown(human).size(), 6);
  }

  // The value is empty until the first call. The text depends only on the flag and not on the
  // Source Type, which is still unknown here. The leading space is part of the text.
  void nowPlaying() {
    HumanWidget human;
    auto* value = human.findChild<QLabel*>("nowPlayingValue");
    QCOMPARE(value->text(), QString());
    human.setNowPlaying(true);
    QCOMPARE(value->text(), QString(" 7.1 Surround"));
    human.setNowPlaying(false);
    QCOMPARE(value->text(), QString(" 2.0 Stereo"));
  }

  void lastHeard() {
    HumanWidget human;
    auto* heading = human.findChild<QLabel*>("lastHeardHeading");
    auto* date = human.findChild<QLabel*>("lastHeardDate");
    QCOMPARE(heading->text(), QString("Surround sound has not yet been heard"));
    QSignalSpy changed(&human, &HumanWidget::lastHeardTimeChanged);

    // Zero stands for never heard, so it neither changes the heading nor sends the signal.
    human.setLastHeard(0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(heading->text(), QString("Surround sound has not yet been heard"));

    const qint64 moment = 1700000000;  // 2023-11-14 22:13:20 UTC
    human.setLastHeard(moment);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(human.lastHeardTime(), moment);
    QCOMPARE(heading->text(), QString("Surround sound last heard at"));
    // The expected text is built from local time and the current locale, so the test holds in
    // whatever time zone it runs.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(moment, Qt::UTC).toLocalTime();
    QCOMPARE(date->text(), QLocale().toString(local.date(), QLocale::ShortFormat) + " " +
                               local.time().toString("hh:mm:ss AP"));
    // bottom() + 1 is the first row below a label: 10 rows separate heading and date, and 15
    // remain below the date.
    QCOMPARE(heading->geometry().bottom() + 1 + 10, date->y());
    QCOMPARE(date->geometry().bottom() + 1 + 15, human.height());
    // The display stays dormant: the labels never show.
    QVERIFY(heading->isHidden());
    QVERIFY(date->isHidden());
  }

  void lastHeardClock() {
    HumanWidget human;
    auto* clock = human.findChild<QTimer*>();
    QCOMPARE(clock->interval(), 1000);
    human.startTimer();  // dormant
    QVERIFY(!clock->isActive());

    // A running clock stamps the time and refuses times from outside.
    clock->start();
    QSignalSpy changed(&human, &HumanWidget::lastHeardTimeChanged);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Calls the timeout slot by name, which avoids waiting a second for the clock. invokeMethod
    // returns false if the slot cannot be called that way.
    QVERIFY(QMetaObject::invokeMethod(&human, "timerTimeout"));
    QVERIFY(human.lastHeardTime() >= before);
    QCOMPARE(changed.count(), 1);
    human.setLastHeard(5);
    // The time 5 was refused because the clock runs. After stopTimer the same call is accepted.
    QVERIFY(human.lastHeardTime() >= before);
    human.stopTimer();
    QVERIFY(!clock->isActive());
    human.setLastHeard(5);
    QCOMPARE(human.lastHeardTime(), qint64(5));
  }
};

// Supplies main() with the application object that widgets need. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(HumanWidgetTest)
#include "human_widget_test.moc"
