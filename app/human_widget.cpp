/*
 * Draws the listener with lamp labels around it and keeps lamps, layout box, texts and mouse
 * clicks in step. setSupportedTypes fills the box from table_, and a change of the box's current
 * entry runs rebuildLamps, which copies that entry's lamp list into activeLamps_. SetChannelState
 * then indexes that list to swap a lamp's two pictures. Clicks travel the other way: a press and
 * release are matched to a lamp through label geometry and leave as a position bit. The child
 * labels are placed by hand from measured picture sizes, so the lamps have to exist before the
 * information column is laid out.
 */
#include "app/human_widget.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "app/custom_combo_box.h"
#include "app/style.h"

namespace {

constexpr QSize kWidgetSize(460, 160);
constexpr QPoint kListenerPosition(65, 30);
constexpr int kLastHeardBottomMargin = 15;
constexpr int kLastHeardGap = 10;
// Least room between the lamps and the information column.
constexpr int kColumnGap = 8;

// Indexed by Lamp, so the order must match the enum. createLamps appends _A or _N to get the two
// resource paths of a lamp.
constexpr const char* kLampImages[HumanWidget::kLampCount] = {
    ":/human/_left",       ":/human/_right",     ":/human/_backleft", ":/human/_frontleft",
    ":/human/_frontright", ":/human/_backright", ":/human/_front",    ":/human/_low"};

// Where a lamp of size l sits around the listener picture m (divisions truncate).
QPoint lampPosition(HumanWidget::Lamp lamp, QRect m, QSize l) {
  // With a 100 x 120 picture at (65, 30) and a 24 x 24 lamp, the side left lamp lands at (65 - 12,
  // 30 + 60 - 12) = (53, 78), centred on the picture's left edge. The front left lamp lands at
  // (59, 24), a quarter of it outside the corner.
  const int mx = m.x(), my = m.y(), mw = m.width(), mh = m.height();
  const int lw = l.width(), lh = l.height();
  switch (lamp) {
    case HumanWidget::kSideLeft:
      return {mx - lw / 2, my + mh / 2 - lh / 2};
    case HumanWidget::kSideRight:
      return {mx + mw - lw / 2, my + mh / 2 - lh / 2};
    case HumanWidget::kBackLeft:
      return {mx - lw / 2, my + mh - 3 * lh / 4};
    case HumanWidget::kFrontLeft:
      return {mx - lw / 4, my - lh / 4};
    case HumanWidget::kFrontRight:
      return {mx + mw - 3 * lw / 4, my - lh / 4};
    case HumanWidget::kBackRight:
      return {mx + mw - lw / 2, my + mh - 3 * lh / 4};
    case HumanWidget::kCentre:
      return {mx + mw / 2 - lw / 2, my - lh / 2};
    case HumanWidget::kLowFrequency:
      return {mx - lw - 5, my};
    case HumanWidget::kLampCount:
      // Naming kLampCount instead of using a default lets compilers warn about a Lamp without a
      // case.
      break;
  }
  return {};
}

QLabel* lampLabel(const QString& image, QPoint position, QWidget* parent) {
  auto* label = new QLabel(parent);
  // A QPixmap does not remember its resource path, so the label carries it.
  label->setProperty("_image", image);
  label->setPixmap(QPixmap(image));
  // No layout manages the lamps. The label must take the picture's size here, because hit testing
  // and the column's placement read its geometry.
  label->adjustSize();
  label->move(position);
  // An explicit hide keeps the label from appearing together with its parent, and it is the flag
  // that isLampShown and lampAt test.
  label->hide();
  return label;
}

// A text of the information column; headings stay on one line, values may wrap.
QLabel* columnLabel(const QString& text, const char* name, const char* styleSheet, bool wrap,
                    QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(wrap);
  label->setStyleSheet(styleSheet);
  return label;
}

}  // namespace

HumanWidget::HumanWidget(QWidget* parent) : QWidget(parent) {
  setFixedSize(kWidgetSize);
  // The order of a lamp list is the channel order that SetChannelState indexes: index 2 is the
  // back left lamp in the quadraphonic row but the centre lamp in the 5.1 row. The texts are
  // translated once, here, so a translator installed later does not change them.
  table_ = {
      {ST_2, 2, QObject::tr("2.0 Stereo"), {kFrontLeft, kFrontRight}},
      {ST_4, 4, QObject::tr("Quadraphonic"), {kFrontLeft, kFrontRight, kBackLeft, kBackRight}},
      {ST_5,
       6,
       QObject::tr("5.1 Surround"),
       {kFrontLeft, kFrontRight, kCentre, kLowFrequency, kBackLeft, kBackRight}},
      {ST_7,
       8,
       QObject::tr("7.1 Surround"),
       {kFrontLeft, kFrontRight, kCentre, kLowFrequency, kBackLeft, kBackRight, kSideLeft,
        kSideRight}},
  };
  // createInformationColumn reads the geometry of the front right and back right lamps, so the
  // lamps come first.
  createLamps();
  createInformationColumn();
  createLastHeardLabels();

  lastHeardClock_ = new QTimer(this);
  lastHeardClock_->setInterval(1000);
  connect(lastHeardClock_, &QTimer::timeout, this, &HumanWidget::timerTimeout);
  connect(sourceTypeBox_, &QComboBox::currentIndexChanged, this,
          &HumanWidget::comboBoxIndexChangeHandler);
  rebuildLamps();  // no layout is known yet, so no lamp shows
}

void HumanWidget::createLamps() {
  listener_ = new QLabel(this);
  listener_->setObjectName("listener");
  listener_->setPixmap(QPixmap(":/human/man"));
  listener_->adjustSize();
  listener_->move(kListenerPosition);
  for (int i = 0; i < kLampCount; ++i) {
    const Lamp lamp = Lamp(i);
    const QString active = QString(kLampImages[i]) + "_A";
    const QString inactive = QString(kLampImages[i]) + "_N";
    // Both pictures of a lamp are placed by the size of the active one, so they share a top left
    // corner when swapped.
    const QPoint at = lampPosition(lamp, listener_->geometry(), QPixmap(active).size());
    lamps_[i].active = lampLabel(active, at, this);
    lamps_[i].inactive = lampLabel(inactive, at, this);
    for (QLabel* label : {lamps_[i].active, lamps_[i].inactive}) {
      label->setCursor(Qt::PointingHandCursor);
    }
  }
}

quint32 HumanWidget::positionOf(Lamp lamp) {
  // Listed in Lamp order, not in bit order: entry 3, the front left lamp, is 0x1. The bits are
  // distinct and none is 0, so a result of 0 means no lamp.
  constexpr quint32 kPositions[kLampCount] = {0x200, 0x400, 0x10, 0x1, 0x2, 0x20, 0x4, 0x8};
  return lamp >= 0 && lamp < kLampCount ? kPositions[lamp] : 0;
}

void HumanWidget::setLampToolTip(const QString& text) {
  for (const LampLabels& lamp : lamps_) {
    lamp.active->setToolTip(text);
    lamp.inactive->setToolTip(text);
  }
}

void HumanWidget::showLampNote(quint32 position, const QString& text) {
  for (int i = 0; i < kLampCount; ++i) {
    if (positionOf(Lamp(i)) != position || !isLampShown(Lamp(i))) continue;
    const QLabel* label = isLampLit(Lamp(i)) ? lamps_[i].active : lamps_[i].inactive;
    // The tooltip takes screen coordinates, hence the mapping from the centre of whichever picture
    // is showing.
    QToolTip::showText(label->mapToGlobal(label->rect().center()), text, this);
    return;
  }
}

int HumanWidget::lampAt(QPoint pos) const {
  // Later lamps lie above earlier ones where they overlap.
  for (int i = kLampCount - 1; i >= 0; --i) {
    for (const QLabel* label : {lamps_[i].active, lamps_[i].inactive}) {
      if (!label->isHidden() && label->geometry().contains(pos)) return i;
    }
  }
  return -1;
}

void HumanWidget::mousePressEvent(QMouseEvent* event) {
  // QLabel leaves the press unhandled, so it arrives here in this widget's coordinates, the same
  // ones the label geometries use. Pressing another button while the left one is held resets the
  // lamp to -1 and so cancels the click.
  pressedLamp_ = event->button() == Qt::LeftButton ? lampAt(event->position().toPoint()) : -1;
  // A press on a lamp is ours, so that its release comes here too.
  if (pressedLamp_ != -1) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void HumanWidget::mouseReleaseEvent(QMouseEvent* event) {
  // A click: pressed and released on the same lamp.
  const int lamp = pressedLamp_;
  // Cleared before the signal goes out, so one press yields at most one click, whatever the
  // receivers do.
  pressedLamp_ = -1;
  if (event->button() == Qt::LeftButton && lamp != -1 &&
      lampAt(event->position().toPoint()) == lamp) {
    emit speakerClicked(positionOf(Lamp(lamp)));
  }
  QWidget::mouseReleaseEvent(event);
}

void HumanWidget::createInformationColumn() {
  infoColumn_ = new QWidget(this);
  infoColumn_->setObjectName("informationColumn");
  sourceTypeLabel_ = columnLabel(QObject::tr("Source Type"), "sourceTypeLabel",
                                 style::kBlueHeadingLabel, false, infoColumn_);
  sourceTypeBox_ = new CustomComboBox(infoColumn_);
  sourceTypeBox_->setObjectName("sourceTypeBox");
  sourceTypeBox_->setAccessibleName(QObject::tr("Source Type"));
  sourceTypeLabel_->setBuddy(sourceTypeBox_);
  nowPlayingLabel_ = columnLabel(QObject::tr("Now Playing"), "nowPlayingLabel",
                                 style::kBlueHeadingLabel, false, infoColumn_);
  nowPlayingValue_ =
      columnLabel(QString(), "nowPlayingValue", style::kWhiteValueLabel, true, infoColumn_);

  auto* layout = new QVBoxLayout(infoColumn_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(sourceTypeLabel_);
  layout->addWidget(sourceTypeBox_);
  layout->addStretch(0);
  layout->addWidget(nowPlayingLabel_);
  layout->addWidget(nowPlayingValue_);

  // From the top of the front-right lamp to the bottom of the back-right lamp, inside the
  // widget.
  const int top = std::max(lamps_[kFrontRight].active->geometry().top(), 0);
  // QRect::bottom() is the last row inside the rectangle, hence height() - 1 here and the + 1 in
  // the height below: rows 20 to 150 make a height of 131.
  const int bottom = std::min(lamps_[kBackRight].active->geometry().bottom(), height() - 1);
  // x = 0 and the hinted width are only a start; setInfoColumnSpan sets both later and keeps the y
  // and height chosen here.
  infoColumn_->setGeometry(0, top, infoColumn_->sizeHint().width(), bottom - top + 1);
}

void HumanWidget::createLastHeardLabels() {
  lastHeardDate_ = new QLabel(this);
  lastHeardDate_->setObjectName("lastHeardDate");
  lastHeardDate_->setProperty("tinyLabel", true);
  lastHeardDate_->setAlignment(Qt::AlignRight);
  lastHeardDate_->adjustSize();
  lastHeardDate_->move(0, height() - kLastHeardBottomMargin - lastHeardDate_->height());
  lastHeardHeading_ = new QLabel(QObject::tr("Surround sound has not yet been heard"), this);
  lastHeardHeading_->setObjectName("lastHeardHeading");
  lastHeardHeading_->setProperty("tinyLabel", true);
  lastHeardHeading_->setAlignment(Qt::AlignRight);
  lastHeardHeading_->setWordWrap(true);
  // The fixed width makes a long translation wrap and grow downwards, so the height is only known
  // after adjustSize, and the y position below depends on it.
  lastHeardHeading_->setFixedWidth(200);
  lastHeardHeading_->adjustSize();
  lastHeardHeading_->move(0, lastHeardDate_->y() - kLastHeardGap - lastHeardHeading_->height());
  lastHeardDate_->hide();
  lastHeardHeading_->hide();
}

void HumanWidget::setSupportedTypes(const QList<int>& channelCounts) {
  // Clearing the box and adding its first entry both change the current index. The flag holds back
  // systemTypeChanged while the lamps still follow.
  filling_ = true;
  sourceTypeBox_->clear();
  supported_.clear();
  for (int count : channelCounts) {
    for (const TypeRow& row : table_) {
      if (row.channelCount != count) continue;
      // The row must be in supported_ before addItem: the first entry becomes current at once, and
      // rebuildLamps looks its row up there. Counts 2, 3, 8 give two entries, with stereo current.
      supported_.append(row);
      sourceTypeBox_->addItem(row.text, int(row.type));
      break;
    }
  }
  filling_ = false;
}

void HumanWidget::selectByChannelCount(int channelCount) {
  for (const TypeRow& row : supported_) {
    if (row.channelCount != channelCount) continue;
    const int index = sourceTypeBox_->findData(int(row.type));
    // Choosing the entry that is already current emits nothing, so lit lamps stay lit and no
    // systemTypeChanged follows.
    if (index >= 0) sourceTypeBox_->setCurrentIndex(index);
    return;
  }
}

int HumanWidget::systemType() const {
  const int index = sourceTypeBox_->currentIndex();
  return index < 0 ? int(ST_Unknown) : sourceTypeBox_->itemData(index).toInt();
}

void HumanWidget::setNowPlaying(bool multichannel) {
  nowPlayingValue_->setText(
      " " + (multichannel ? QObject::tr("7.1 Surround") : QObject::tr("2.0 Stereo")));
}

void HumanWidget::setLastHeard(qint64 seconds) {
  // While the clock runs, timerTimeout writes the current time every second, so a time passed in
  // is dropped.
  if (lastHeardClock_->isActive()) return;
  lastHeard_ = seconds;
  updateLastHeardLabels();
}

void HumanWidget::setInfoColumnSpan(int left, int right) {
  right = std::min(right, width());  // the column's right part would be cut away
  // Longer texts (the box's widest entry, a heading) take room to the left, up to the lamps.
  int lampsRight = listener_->geometry().right();
  for (const LampLabels& lamp : lamps_) {
    lampsRight = std::max(lampsRight, lamp.active->geometry().right());
  }
  // The lamp limit is applied last and wins over the texts' need for room. With left 300, right
  // 460, a hint of 180 and lamps ending at 250, left becomes min(300, 280) = 280, above the limit
  // of 258, and the width is 180.
  left = std::max(std::min(left, right - infoColumn_->sizeHint().width()), lampsRight + kColumnGap);
  infoColumn_->setGeometry(left, infoColumn_->y(), std::max(right - left, 0),
                           infoColumn_->height());
}

// isHidden tells whether the label itself was hidden, so the answer also holds before the window
// is on screen, when isVisible would be false.
bool HumanWidget::isLampLit(Lamp lamp) const { return !lamps_[lamp].active->isHidden(); }

bool HumanWidget::isLampShown(Lamp lamp) const {
  return !lamps_[lamp].active->isHidden() || !lamps_[lamp].inactive->isHidden();
}

void HumanWidget::SetChannelState(int index, bool isActive) {
  if (index < 0 || index >= activeLamps_.size()) return;
  // Exactly one of the two pictures shows afterwards. In the 5.1 layout index 3 reaches the low
  // frequency lamp.
  const LampLabels& lamp = lamps_[activeLamps_[index]];
  lamp.active->setVisible(isActive);
  lamp.inactive->setVisible(!isActive);
}

void HumanWidget::startTimer() {}

void HumanWidget::stopTimer() { lastHeardClock_->stop(); }

void HumanWidget::comboBoxIndexChangeHandler(int) {
  // The lamps are rebuilt before the signal, so a receiver that calls SetChannelState at once
  // addresses the new layout.
  rebuildLamps();
  if (!filling_) emit systemTypeChanged(SystemType(systemType()));
}

void HumanWidget::rebuildLamps() {
  // The old list is needed to hide the old lamps, so this loop has to run before the list is
  // replaced.
  for (Lamp lamp : activeLamps_) {
    lamps_[lamp].active->hide();
    lamps_[lamp].inactive->hide();
  }
  activeLamps_.clear();
  // With no current entry the type is ST_Unknown, no row matches and the list stays empty, so no
  // lamp shows.
  if (const TypeRow* row = supportedRow(SystemType(systemType()))) activeLamps_ = row->lamps;
  for (Lamp lamp : activeLamps_) lamps_[lamp].inactive->show();
}

void HumanWidget::timerTimeout() {
  lastHeard_ = QDateTime::currentSecsSinceEpoch();
  updateLastHeardLabels();
}

const HumanWidget::TypeRow* HumanWidget::supportedRow(SystemType type) const {
  for (const TypeRow& row : supported_) {
    // The pointer refers into supported_ and is good only until that list changes, which is why
    // rebuildLamps copies the lamps out.
    if (row.type == type) return &row;
  }
  return nullptr;
}

void HumanWidget::updateLastHeardLabels() {
  // 0 means never heard: the texts stay as they are and no signal is sent.
  if (lastHeard_ == 0) return;
  const QDateTime local = QDateTime::fromSecsSinceEpoch(lastHeard_, Qt::UTC).toLocalTime();
  lastHeardHeading_->setText(QObject::tr("Surround sound last heard at"));
  lastHeardHeading_->adjustSize();
  // The new text may wrap to a different number of lines, so y is recomputed to keep the heading's
  // lower edge at the same gap above the date.
  lastHeardHeading_->move(lastHeardHeading_->x(),
                          lastHeardDate_->y() - kLastHeardGap - lastHeardHeading_->height());
  lastHeardDate_->setText(QLocale().toString(local.date(), QLocale::ShortFormat) + " " +
                          local.time().toString("hh:mm:ss AP"));
  lastHeardDate_->adjustSize();
  emit lastHeardTimeChanged();
}
