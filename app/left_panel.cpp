/*
 * Builds two columns of label, slider and picture button over a background picture, with a check
 * box below, and keeps each level and mute state beside its control. A user's move or click and a
 * call from outside end in the same setters, which drop an unchanged value, store a new one, bring
 * the control into line and then raise the change signal. The stored value is what stops a
 * control's own signal from going round in a loop. Construction runs in a fixed order: the
 * controls exist before they are styled, and are styled before they are laid out.
 */
#include "app/left_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/my_slider.h"
#include "app/settings_document.h"
#include "app/style.h"

namespace {

// The transparent background lets the panel's picture show through. Centring without repeating
// matters because each mute button's own sheet adds only the image.
constexpr char kPanelStyle[] =
    "QPushButton {background-repeat: no-repeat; background-position: center; "
    "background-color: rgba(0, 0, 0, 0); } ";

MySlider* levelSlider(const QString& name, QWidget* parent) {
  auto* slider = new MySlider(parent);
  slider->setPlacementMode(MySlider::kLevelSlider);
  slider->setMaximum(100);
  slider->setPageStep(2);
  slider->setAccessibleName(name);
  return slider;
}

// A checkable picture button, checked = muted; sized to its picture.
QPushButton* muteButton(const QString& accessibleName, const QString& picture, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setAccessibleName(accessibleName);
  button->setToolTip(accessibleName);
  // The size comes from the "N" picture alone, so a larger picture for another state would be
  // cropped.
  button->setFixedSize(QPixmap(picture + "N").size());
  return button;
}

// Builds one rule per state by adding a suffix to the picture's path: ":/leftpanel/mic_" gives
// mic_N normally, mic_N_C when checked and mic_H_C when checked under the pointer. Among rules
// with equally many states the later one wins, so the order counts; rules with two states beat
// those with one.
QString muteButtonStyle(const QString& picture) {
  const QString image = "{ background-image: url(" + picture;
  return "QPushButton " + image + "N); } QPushButton:disabled " + image +
         "D); } QPushButton:hover " + image + "H); } QPushButton:checked " + image +
         "N_C); } QPushButton:disabled:checked " + image + "D_C); } QPushButton:checked:hover " +
         image + "H_C); } ";
}

QVBoxLayout* levelColumn(QLabel* label, MySlider* slider, QPushButton* button) {
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  // Spare height is shared 2 to 1, so the group sits below the middle: of 30 spare pixels, 20 go
  // above and 10 below.
  column->addStretch(2);
  column->addWidget(label, 0, Qt::AlignHCenter);
  column->addWidget(slider, 0, Qt::AlignHCenter);
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return column;
}

}  // namespace

LeftPanel::LeftPanel(QWidget* parent) : QWidget(parent) {
  createControls();
  applyStyles();
  createLayout();
  setFixedSize(QPixmap(":/leftpanel/main").size());
}

void LeftPanel::createControls() {
  // QObject::tr looks the text up in the translation context "QObject"; a plain tr() would use
  // "LeftPanel" and miss translations filed under the former.
  volumeLabel_ = new QLabel(QObject::tr("Volume"), this);
  volumeLabel_->setObjectName("volumeLabel");
  micLabel_ = new QLabel(QObject::tr("Microphone"), this);
  micLabel_->setObjectName("micLabel");
  heading_ = new QLabel(QObject::tr("Control Levels"), this);
  heading_->setObjectName("heading");

  volumeSlider_ = levelSlider(QObject::tr("Volume"), this);
  volumeSlider_->setObjectName("volumeSlider");
  micSlider_ = levelSlider(QObject::tr("Microphone"), this);
  micSlider_->setObjectName("micSlider");
  connect(volumeSlider_, &QSlider::valueChanged, this, &LeftPanel::setVolumeLevel);
  connect(micSlider_, &QSlider::valueChanged, this, &LeftPanel::setMicLevel);

  volumeButton_ = muteButton(QObject::tr("Mute Volume"), ":/leftpanel/volume_", this);
  volumeButton_->setObjectName("volumeButton");
  micButton_ = muteButton(QObject::tr("Mute Microphone"), ":/leftpanel/mic_", this);
  micButton_->setObjectName("micButton");
  // clicked is raised by the user's action and not by setChecked(), so the setters can move the
  // button without being called again. The overload must be named, since setVolumeState takes
  // either a bool or a MuteState.
  connect(volumeButton_, &QPushButton::clicked, this, qOverload<bool>(&LeftPanel::setVolumeState));
  connect(micButton_, &QPushButton::clicked, this, qOverload<bool>(&LeftPanel::setMicState));
  volumeButton_->setChecked(false);
  micButton_->setChecked(false);

  micCheck_ = new QCheckBox(QObject::tr("Microphone Check"), this);
  micCheck_->setObjectName("micCheck");

  // Each call places the second widget after the first, so the chain has to be built in this order
  // for the keyboard to go down one column and then the other.
  QWidget::setTabOrder(volumeSlider_, volumeButton_);
  QWidget::setTabOrder(volumeButton_, micSlider_);
  QWidget::setTabOrder(micSlider_, micButton_);
  QWidget::setTabOrder(micButton_, micCheck_);
}

void LeftPanel::applyStyles() {
  // The heading is in no layout, so it is sized and placed by hand. Its bottom row lands on y = 24
  // whatever the font: a height of 16 gives a top of 24 - 16 + 1 = 9, covering rows 9 to 24.
  heading_->adjustSize();
  heading_->move(13, 24 - heading_->height() + 1);
  volumeLabel_->setProperty("smallLabel", true);
  micLabel_->setProperty("smallLabel", true);
  for (QPushButton* button : {volumeButton_, micButton_}) {
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
  }
  setStyleSheet(kPanelStyle);
  volumeButton_->setStyleSheet(muteButtonStyle(":/leftpanel/volume_"));
  micButton_->setStyleSheet(muteButtonStyle(":/leftpanel/mic_"));
  micCheck_->setCursor(Qt::PointingHandCursor);
  // The closing styleSheet() appends the panel's own sheet, which is why
  // setStyleSheet(kPanelStyle) has to come earlier.
  micCheck_->setStyleSheet(
      QString("QCheckBox::indicator:unchecked { image: url(:/checkbox/U_N); } "
              "QCheckBox::indicator:unchecked:hover { image: url(:/checkbox/U_H); } "
              "QCheckBox::indicator:unchecked:disabled { image: url(:/checkbox/U_D); } "
              "QCheckBox::indicator:checked { image: url(:/checkbox/C_N); } "
              "QCheckBox::indicator:checked:hover { image: url(:/checkbox/C_H); } "
              "QCheckBox::indicator:checked:disabled { image: url(:/checkbox/C_D); } "
              "QCheckBox {") +
      style::kWhiteText + style::kBoldFont12 +
      "}  QCheckBox::indicator { width: 16px; height: 16px; } " + styleSheet());
}

void LeftPanel::createLayout() {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addLayout(levelColumn(volumeLabel_, volumeSlider_, volumeButton_));
  row->addStretch();
  row->addLayout(levelColumn(micLabel_, micSlider_, micButton_));
  row->addStretch();
  row->setAlignment(Qt::AlignCenter);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch(2);
  layout->addLayout(row);
  layout->addStretch(1);
  layout->addWidget(micCheck_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

void LeftPanel::setMicLevel(int level) {
  if (level == micLevel_) return;
  // Stored before the slider moves, because setValue() raises valueChanged and re-enters this
  // setter. With 40 already stored the inner call returns at once and micLevelChanged(40) goes out
  // once, not twice.
  micLevel_ = level;
  micSlider_->setValue(level);
  emit micLevelChanged(level);
}

void LeftPanel::setVolumeLevel(int level) {
  if (level == volumeLevel_) return;
  volumeLevel_ = level;
  volumeSlider_->setValue(level);
  emit volumeLevelChanged(level);
}

void LeftPanel::setVolumeState(LeftPanel::MuteState state) {
  if (state == volumeState_) return;
  volumeState_ = state;
  // After a click the button already shows the new state and this changes nothing; after a call
  // from outside it moves the button.
  volumeButton_->setChecked(state != UnMuted);
  emit volumeStateChanged(state != UnMuted);
}

void LeftPanel::setVolumeState(bool muted) { setVolumeState(muted ? Muted : UnMuted); }

void LeftPanel::setMicState(LeftPanel::MuteState state) {
  if (state == micState_) return;
  micState_ = state;
  micButton_->setChecked(state != UnMuted);
  emit micStateChanged(state != UnMuted);
}

void LeftPanel::setMicState(bool muted) { setMicState(muted ? Muted : UnMuted); }

// Disabling stops the user only; the setters still move a disabled slider or button and raise
// their signals.
void LeftPanel::enableVolumeControls(bool on) {
  volumeSlider_->setEnabled(on);
  volumeButton_->setEnabled(on);
}

void LeftPanel::enableMicControls(bool on) {
  micSlider_->setEnabled(on);
  micButton_->setEnabled(on);
}

QDomElement LeftPanel::micCheckToXml(QDomDocument* document) const {
  // The leading :: reaches the free function of the same name; without it the name would resolve
  // to this member.
  return ::micCheckToXml(document, micCheck_->isChecked());
}

void LeftPanel::micCheckFromXml(const QDomElement& element) {
  // A box that changes here raises stateChanged just as a click does, so whoever is connected
  // reacts to loaded settings too.
  micCheck_->setChecked(::micCheckFromXml(element));
}

void LeftPanel::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  const QPixmap background(":/leftpanel/main");
  setFixedSize(background.size());
  // The temporary painter ends with this statement, before the child widgets draw themselves over
  // the picture.
  QPainter(this).drawPixmap(0, 0, background);
}
