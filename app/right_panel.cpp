/*
 * Runs the equalizer panel by keeping the sliders, the profile box and the profile list in
 * agreement. A slider move looks for a profile with exactly these levels and selects it, or the
 * unnamed entry, in the box model; a choice in the box goes to the same model, whose
 * currentChanged then refreshes the box and moves the sliders. While a chosen profile is being
 * applied, suppressProfileTracking keeps the half-moved sliders from being matched. Profiles are
 * added and removed by signals to the list, which the box model follows before the panel selects
 * the next entry. Questions and notices are modal dialogs over the blurred main window.
 */
#include "app/right_panel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/correction_import.h"
#include "app/custom_combo_box.h"
#include "app/my_slider.h"
#include "app/profile_box_model.h"
#include "app/profile_dialogs.h"
#include "app/profiles.h"
#include "app/settings_document.h"
#include "app/style.h"

namespace {

// Both tables are indexed by band, like sliders_ and a profile's values. They need one text per
// band: a larger kBandCount would leave null pointers at their ends.
constexpr const char* kBandTexts[kBandCount] = {"30", "60", "120", "250", "500",
                                                "1K", "2K", "4K",  "8K",  "16K"};
constexpr const char* kBandFrequencies[kBandCount] = {
    "30 Hz", "60 Hz", "120 Hz", "250 Hz", "500 Hz", "1 kHz", "2 kHz", "4 kHz", "8 kHz", "16 kHz"};

// A heading placed absolutely: x = 13 with its bottom edge at bottom.
QLabel* heading(const QString& text, int bottom, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->adjustSize();
  // bottom is the label's last pixel row: for 208 and a height of 20 the label goes to y 189 and
  // ends at 189 + 20 - 1 = 208.
  label->move(13, bottom - label->height() + 1);
  return label;
}

QLabel* tinyLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("tinyLabel", true);
  return label;
}

QString scaleText(int level) {
  // Zero and negative levels get no added sign, since the number brings its own minus: 12, 0 and
  // -12 read "+12 dB", "0 dB" and "-12 dB".
  return QObject::tr("%1%2 dB").arg(level > 0 ? QString("+") : QString(), QString::number(level));
}

QPushButton* pictureButton(const QString& accessibleName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setAccessibleName(accessibleName);
  // The button shows a picture and no text, so the name is given both to screen readers and to the
  // pointer.
  button->setToolTip(accessibleName);
  return button;
}

QString signButtonStyle(const QString& kind) {
  // The address is left open for the state suffix: "plus" with "_N)" becomes
  // ":/soundEffect/plus_N". Where several states hold at once the later rule wins, so a pressed
  // button shows _P even under the pointer or when checked.
  const QString image = "border-image: url(:/soundEffect/" + kind;
  return "QPushButton { " + image + "_N); min-width: 26px; min-height: 26px; } " +
         "QPushButton:hover { " + image + "_H); } " + "QPushButton:checked { " + image + "_C); } " +
         "QPushButton:pressed { " + image + "_P); } ";
}

}  // namespace

RightPanel::RightPanel(QWidget* parent)
    : QWidget(parent),
      profiles_(std::make_unique<ProfileList>()),
      boxModel_(std::make_unique<ProfileBoxModel>(profiles_.get())),
      presetFilePath_(defaultPresetFilePath()) {
  // The order of these steps matters. The connections, styles, layout and focus chain use widgets
  // made by the first three calls, and the clipping warning is placed by the geometry of the
  // equalizer heading. The slider ranges are set before connectParts, so building the panel
  // reports no slider changes.
  setFixedSize(QPixmap(":/rightpanel/main").size());
  createHeadings();
  createBands();
  createProfileControls();
  connectParts();
  applyStyles();
  createLayout();
  setFocusOrder();
  createClippingWarning();
}

RightPanel::~RightPanel() {
  // The dialogs live on the main window, which may outlast the panel.
  delete addDialog_;
  delete removeDialog_;
  delete errorDialog_;
}

void RightPanel::createHeadings() {
  equalizerLabel_ = heading(QObject::tr("Equalizer"), 208, this);
  equalizerLabel_->setObjectName("equalizerLabel");
  surroundLabel_ = heading(QObject::tr("Surround"), 23, this);
  surroundLabel_->setObjectName("surroundLabel");
}

void RightPanel::createBands() {
  for (int band = 0; band < kBandCount; ++band) {
    QLabel* label = tinyLabel(kBandTexts[band], this);
    label->setObjectName(QString("bandLabel%1").arg(band));
    bandLabels_.append(label);
    auto* slider = new MySlider(this);
    slider->setObjectName(QString("bandSlider%1").arg(band));
    // The range equals the one ProfileClass::conform enforces, so a profile that passed it can be
    // shown without being changed and is found again by its values.
    slider->setRange(kMinBandLevel, kMaxBandLevel);
    slider->setAccessibleName(QObject::tr("Equalizer band %1").arg(kBandFrequencies[band]));
    sliders_.append(slider);
  }
  // Listed from top to bottom; createLayout takes these labels by position, with 0 for the highest
  // level.
  for (int level : {kMaxBandLevel, 0, kMinBandLevel}) {
    QLabel* label = tinyLabel(scaleText(level), this);
    label->setObjectName(QString("scaleLabel%1").arg(level));
    scaleLabels_.append(label);
  }
}

void RightPanel::createProfileControls() {
  human_ = new HumanWidget(this);
  human_->setObjectName("humanWidget");
  resetButton_ = new QPushButton(QObject::tr("Reset"), this);
  resetButton_->setObjectName("resetButton");
  plusButton_ = pictureButton(QObject::tr("Save as New Profile"), this);
  plusButton_->setObjectName("plusButton");
  minusButton_ = pictureButton(QObject::tr("Delete Profile"), this);
  minusButton_->setObjectName("minusButton");
  importButton_ = pictureButton(QObject::tr("Import correction curve..."), this);
  importButton_->setObjectName("importButton");
  importButton_->setAccessibleDescription(
      QObject::tr("Makes a profile from a headphone correction curve file"));
  profileBox_ = new CustomComboBox(this);
  profileBox_->setObjectName("profileBox");
  profileBox_->setAccessibleName(QObject::tr("Profile Name"));
  profileNameLabel_ = new QLabel(QObject::tr("Profile Name"), this);
  profileNameLabel_->setObjectName("profileNameLabel");
  profileNameLabel_->setProperty("smallLabel", true);
  profileNameLabel_->setBuddy(profileBox_);
}

void RightPanel::connectParts() {
  for (MySlider* slider : sliders_) {
    connect(slider, &QSlider::valueChanged, this, &RightPanel::sliderHandler);
  }
  // The box's signal is passed on as the panel's own, and the panel listens to that one. A choice
  // by the user thus reaches outside listeners and the box model by the same route.
  connect(profileBox_, &QComboBox::currentIndexChanged, this, &RightPanel::comboBoxIndexChanged);
  connect(this, &RightPanel::comboBoxIndexChanged, this, &RightPanel::comboBoxIndexChangeHandler);
  connect(resetButton_, &QPushButton::clicked, this, &RightPanel::Reset);
  connect(plusButton_, &QPushButton::clicked, this, &RightPanel::plusButtonHandler);
  connect(minusButton_, &QPushButton::clicked, this, &RightPanel::minusButtonHandler);
  connect(importButton_, &QPushButton::clicked, this, &RightPanel::showImportDialog);
  connect(boxModel_.get(), &ProfileBoxModel::entriesChanged, this,
          &RightPanel::showProfileEntries);
  connect(boxModel_.get(), &ProfileBoxModel::currentChanged, this,
          &RightPanel::currentEntryChanged);
  // These objects live in one thread, so the list's slots, and through its signals the box model,
  // have finished when the emit returns. addNamedProfile and removeDialogHandler select the next
  // entry right after it and depend on that.
  connect(this, &RightPanel::profileRemoveConfirmed, profiles_.get(),
          &ProfileList::profileShouldBeRemoved);
  connect(this, &RightPanel::profileAddConfirmed, profiles_.get(),
          &ProfileList::profileShouldBeAdded);
  connect(human_, &HumanWidget::lastHeardTimeChanged, this, &RightPanel::SettingsChanged);
  connect(human_, &HumanWidget::systemTypeChanged, this, &RightPanel::systemTypeChanged);
}

void RightPanel::applyStyles() {
  for (QPushButton* button : {resetButton_, plusButton_, minusButton_, importButton_}) {
    button->setCursor(Qt::PointingHandCursor);
  }
  resetButton_->setStyleSheet(
      styleSheet() + "QPushButton { " + style::kFont18 +
      "border-image: url(:/rightpanel/reset_N); width: 117px; height: 27px; } "
      "QPushButton:disabled { border-image: url(:/rightpanel/reset_D); } "
      "QPushButton:hover { border-image: url(:/rightpanel/reset_H); } "
      "QPushButton:pressed { border-image: url(:/rightpanel/reset_P); } ");
  plusButton_->setStyleSheet(signButtonStyle("plus"));
  minusButton_->setStyleSheet(signButtonStyle("minus"));
  importButton_->setStyleSheet(signButtonStyle("import"));
}

void RightPanel::createLayout() {
  auto* boxRow = new QHBoxLayout;
  boxRow->setSpacing(5);
  boxRow->addWidget(profileBox_, 0, Qt::AlignLeft);
  boxRow->addWidget(minusButton_, 0, Qt::AlignLeft);
  boxRow->addWidget(plusButton_, 0, Qt::AlignLeft);
  boxRow->addWidget(importButton_, 0, Qt::AlignLeft);
  boxRow->addStretch(2);
  boxRow->addWidget(resetButton_, 0, Qt::AlignRight);
  boxRow->addStretch(1);
  auto* profileRow = new QVBoxLayout;
  profileRow->setContentsMargins(20, 22, 0, 0);
  profileRow->setSpacing(2);
  profileRow->addWidget(profileNameLabel_, 0, Qt::AlignLeft);
  profileRow->addLayout(boxRow);

  auto* equalizerRow = new QHBoxLayout;
  equalizerRow->setContentsMargins(0, 0, 0, 0);
  equalizerRow->setAlignment(Qt::AlignTop);
  equalizerRow->addStretch(2);
  for (int band = 0; band < kBandCount; ++band) {
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sliders_[band], 0, Qt::AlignHCenter);
    column->addWidget(bandLabels_[band], 0, Qt::AlignHCenter);
    equalizerRow->addLayout(column);
    equalizerRow->setAlignment(column, Qt::AlignHCenter);
  }
  auto* scale = new QVBoxLayout;
  // The gap between the scale labels is fixed and does not follow the slider height set in
  // MySlider, so a change to one calls for a look at the other.
  scale->setSpacing(51);
  scale->addStretch(1);
  scale->addWidget(scaleLabels_[0], 0, Qt::AlignTop);
  scale->addWidget(scaleLabels_[1], 0, Qt::AlignVCenter);
  scale->addWidget(scaleLabels_[2], 0, Qt::AlignBottom);
  scale->addStretch(3);
  equalizerRow->addLayout(scale);
  equalizerRow->setAlignment(scale, Qt::AlignLeft);
  equalizerRow->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(human_, 0, Qt::AlignLeft);
  layout->addStretch(1);
  layout->addLayout(profileRow);
  layout->addLayout(equalizerRow);
  layout->addStretch(1);
  layout->addSpacing(20);
}

void RightPanel::setFocusOrder() {
  // The chain starts at a child found by its object name, so that name must stay in step with
  // HumanWidget. Each call links one pair, which is why previous moves along.
  QWidget* previous = human_->findChild<QWidget*>("sourceTypeBox");
  for (QWidget* next : {static_cast<QWidget*>(profileBox_), static_cast<QWidget*>(minusButton_),
                        static_cast<QWidget*>(plusButton_), static_cast<QWidget*>(importButton_),
                        static_cast<QWidget*>(resetButton_)}) {
    QWidget::setTabOrder(previous, next);
    previous = next;
  }
  for (MySlider* slider : sliders_) {
    QWidget::setTabOrder(previous, slider);
    previous = slider;
  }
}

void RightPanel::selectSystemTypeByChannelCount(int channelCount) {
  human_->selectByChannelCount(channelCount);
}

QList<int> RightPanel::sliderValues() const {
  QList<int> values;
  // Band order, as in ProfileClass, so the result can be compared directly with a profile's
  // values.
  for (const MySlider* slider : sliders_) values.append(slider->value());
  return values;
}

QDomElement RightPanel::equalizerToXml(QDomDocument* document) const {
  // The leading :: is needed because the member of the same name hides the free function. In the
  // unnamed state the name is empty and the slider levels alone describe the setting.
  return ::equalizerToXml(document, *profiles_, boxModel_->currentStoredName(), sliderValues());
}

void RightPanel::equalizerFromXml(const QDomElement& element) {
  const std::unique_ptr<ProfileClass> stored = ::equalizerFromXml(element, profiles_.get());
  // A null result leaves the current entry and the sliders as they are.
  if (stored) applyStoredState(*stored);
}

bool RightPanel::loadPresetProfiles() {
  // Clearing drops user profiles along with the presets and leaves no entry current. That makes
  // select(0) below a real change that moves the sliders; with a list still empty it does nothing.
  boxModel_->clear();
  const bool read = ::loadPresetProfiles(presetFilePath_, profiles_.get());
  boxModel_->select(0);
  return read;
}

QDomElement RightPanel::lastHeardToXml(QDomDocument* document) const {
  return ::lastHeardToXml(document, human_->lastHeardTime());
}

void RightPanel::lastHeardFromXml(const QDomElement& element) {
  human_->setLastHeard(::lastHeardFromXml(element));
}

void RightPanel::setSliderValue(int index, long newValue) {
  if (index < 0 || index >= sliders_.size()) return;
  MySlider* slider = sliders_[index];
  // The bounds are applied while the value is still a long, so a huge number cannot wrap when it
  // becomes an int; 20 ends as 12. Setting the value a slider already has emits nothing.
  slider->setValue(int(std::clamp<long>(newValue, slider->minimum(), slider->maximum())));
}

void RightPanel::setComboBoxItem(int index) { boxModel_->select(index); }

// Enough to undo a slider move: levels that no longer fit the first profile have made another
// entry current, so selecting entry 0 is a change and reapplies its levels.
void RightPanel::Reset() { boxModel_->select(0); }

void RightPanel::showProfileEntries() {
  // Refilling the box changes its index several times; unblocked, these changes would come back
  // through comboBoxIndexChangeHandler as if the user had chosen them.
  const QSignalBlocker blocker(profileBox_);
  const QStringList texts = boxModel_->texts();
  // The entries are rebuilt when their number or a text differs; a mere change of the current
  // entry just sets the index.
  bool same = profileBox_->count() == texts.size();
  for (int i = 0; same && i < texts.size(); ++i) same = profileBox_->itemText(i) == texts[i];
  if (!same) {
    profileBox_->clear();
    profileBox_->addItems(texts);
  }
  profileBox_->setCurrentIndex(boxModel_->current());
}

void RightPanel::showErrorDialog(const QString& errorText) {
  delete errorDialog_;
  errorDialog_ = new ErrorProfile(dialogParent());
  errorDialog_->setErrorText(errorText);
  execBlurred(errorDialog_);
}

void RightPanel::showRemoveDialog() {
  delete removeDialog_;
  removeDialog_ = new RemoveProfile(dialogParent());
  connect(removeDialog_, &QDialog::accepted, this, &RightPanel::removeDialogHandler);
  execBlurred(removeDialog_);
}

void RightPanel::showAddDialog() {
  // The dialog of the previous round is kept until the next is needed, because the accepted
  // handler still reads the name from it.
  delete addDialog_;
  addDialog_ = new AddProfile(dialogParent());
  connect(addDialog_, &QDialog::accepted, this, &RightPanel::addDialogHandler);
  execBlurred(addDialog_);
}

void RightPanel::paintEvent(QPaintEvent*) {
  const QPixmap background(":/rightpanel/main");
  QPainter painter(this);
  painter.drawPixmap(0, 0, background);
  setFixedSize(background.size());
  // The buttons get their positions from the layout, so they are read here, when it has been
  // applied, and not in the constructor.
  human_->setInfoColumnSpan(plusButton_->x(), resetButton_->geometry().right() - human_->x());
}

void RightPanel::sliderHandler(int value) {
  // The sender tells which band moved, so this slot works when a slider's signal calls it and not
  // as a plain function.
  const int index = sliders_.indexOf(qobject_cast<MySlider*>(sender()));
  if (!suppressProfileTracking) {
    // On a match, selecting the profile sets the sliders to the levels they already have, so no
    // further slider signals follow. Without one, the unnamed entry has no profile and the sliders
    // stay where the user put them.
    if (ProfileClass* match = profiles_->findByValues(sliderValues())) {
      boxModel_->select(profiles_->indexOf(match));
    } else {
      boxModel_->selectUnnamed();
    }
    // Needed beside the signal from currentEntryChanged: moving a slider further within the
    // unnamed state changes the levels but not the current entry.
    emit SettingsChanged();
  }
  // Sent even while tracking is suppressed, so listeners learn of each band that a profile change
  // moves.
  emit sliderValueChanged(index, value);
}

void RightPanel::plusButtonHandler() { showAddDialog(); }

void RightPanel::minusButtonHandler() {
  const ProfileClass* profile = boxModel_->currentProfile();
  // In the unnamed state, or with no entry current, there is nothing to delete and the button has
  // no effect.
  if (profile == nullptr) return;
  if (profile->isPredefined()) {
    showErrorDialog(QObject::tr("Preset EQ's cannot be erased."));
    return;
  }
  showRemoveDialog();
}

void RightPanel::removeDialogHandler() {
  emit profileRemoveConfirmed(boxModel_->current());
  // Removing the current profile has set the model's current entry to -1, so this counts as a
  // change even when entry 0 was removed and its successor now has that index.
  boxModel_->select(0);
}

void RightPanel::addDialogHandler() { addNamedProfile(addDialog_->enteredName(), sliderValues()); }

// Serves both the plus button, with the slider levels, and the import, with the levels of the
// curve. Both checks come before the list is touched, and a refusal is shown to the user before
// false is returned.
bool RightPanel::addNamedProfile(const QString& name, const QList<int>& values) {
  if (name.trimmed().isEmpty()) {
    showErrorDialog(QObject::tr("This name is not valid."));
    return false;
  }
  if (profiles_->nameExists(name)) {
    showErrorDialog(QObject::tr("This name already exists."));
    return false;
  }
  emit profileAddConfirmed(name.trimmed(), false, values);
  // The new profile is the last one. With 4 profiles and the unnamed entry current at 4, the
  // addition resets the current entry to -1, so selecting the new index 4 is not mistaken for a
  // repeat.
  boxModel_->select(profiles_->count() - 1);
  return true;
}

void RightPanel::comboBoxIndexChangeHandler(int index) { boxModel_->select(index); }

void RightPanel::currentEntryChanged(int) {
  showProfileEntries();
  if (const ProfileClass* profile = boxModel_->currentProfile()) {
    // The sliders move one at a time. Going from all zeros to 3, 3 in the first two bands passes
    // through 3, 0, which could match another profile or none and change the selection midway.
    suppressProfileTracking = true;
    // No value tooltips while the panel moves the sliders itself.
    const style::SliderToolTipsHold hold;
    setSliders(profile->bandValues());
  }
  suppressProfileTracking = false;
  emit SettingsChanged();
}

void RightPanel::createClippingWarning() {
  clippingWarning_ = new QWidget(this);
  clippingWarning_->setObjectName("clippingWarning");
  auto* icon = new QLabel(clippingWarning_);
  icon->setPixmap(QPixmap(":/rightpanel/clipping"));
  auto* text = new QLabel(QObject::tr("Clipping"), clippingWarning_);
  text->setObjectName("clippingText");
  text->setStyleSheet(QString("QLabel { color: rgb(240, 160, 32); ") + style::kBoldFont12 + "}");
  auto* row = new QHBoxLayout(clippingWarning_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(icon);
  row->addWidget(text);
  clippingWarning_->adjustSize();
  // Beside the "Equalizer" heading, centred on it.
  const QRect heading = equalizerLabel_->geometry();
  // No layout manages the warning, so it is placed by hand, once. With the heading's centre at y
  // 200 and a warning 16 high, its top is at 200 - 8 = 192.
  clippingWarning_->move(heading.right() + 12,
                         heading.center().y() - clippingWarning_->height() / 2);
  clippingWarning_->hide();

  clippingQuiet_ = new QTimer(this);
  clippingQuiet_->setSingleShot(true);
  clippingQuiet_->setInterval(kClippingQuietMs);
  connect(clippingQuiet_, &QTimer::timeout, this, &RightPanel::hideClipping);
  // The advice follows the sliders while the warning shows.
  connect(this, &RightPanel::sliderValueChanged, this, [this] {
    // isolated slider moves have no new sample count, so the text keeps the last reported one and
    // renews just the advice.
    if (clippingShown()) updateClippingToolTip();
  });
}

// Asks whether the warning itself was hidden. isVisible() would also be false while the window is
// not on screen, although the warning is still due.
bool RightPanel::clippingShown() const { return !clippingWarning_->isHidden(); }

void RightPanel::showClipping(quint64 lastSecondSamples) {
  // A second without clipping neither shows the warning nor prolongs it; the quiet timer alone
  // then lets it run out.
  if (lastSecondSamples == 0) return;
  clippedSamples_ = lastSecondSamples;
  updateClippingToolTip();
  clippingWarning_->show();
  // Starting a running timer begins its interval again, so the warning goes away kClippingQuietMs
  // after the last report with clipped samples.
  clippingQuiet_->start();
}

void RightPanel::hideClipping() {
  // Stopping matters when the warning is hidden before its time: the timer does not fire later for
  // a warning that is gone.
  clippingQuiet_->stop();
  clippingWarning_->hide();
}

void RightPanel::updateClippingToolTip() {
  // The raised bands, highest first (the lower band first among equals), at most three, each
  // with its level as the scale shows it.
  QList<int> raised;
  const QList<int> levels = sliderValues();
  for (int band = 0; band < levels.size(); ++band) {
    if (levels[band] > 0) raised.append(band);
  }
  // Levels 3, 6, 0, 6 in the first four bands raise bands 0, 1 and 3. Sorting gives 1, 3, 0,
  // because the stable sort keeps band 1 ahead of its equal, and the advice names 60 Hz, 250 Hz
  // and 30 Hz.
  std::stable_sort(raised.begin(), raised.end(),
                   [&](int a, int b) { return levels[a] > levels[b]; });
  QString advice;
  if (raised.isEmpty()) {
    advice = QObject::tr("No band is raised: lower the volume.");
  } else {
    QStringList bands;
    for (int band : raised.mid(0, 3)) {
      bands << QObject::tr("%1 (now +%2 dB)").arg(kBandFrequencies[band]).arg(levels[band]);
    }
    advice = QObject::tr("Lower the raised bands: %1.").arg(bands.join(", "));
  }
  clippingWarning_->setToolTip(
      QObject::tr("%1 samples clipped in the last second.").arg(clippedSamples_) + "\n" + advice);
}

void RightPanel::setSliders(const QList<int>& values) {
  // A list shorter than the panel leaves the remaining sliders as they are, and surplus values are
  // ignored.
  for (int band = 0; band < sliders_.size() && band < values.size(); ++band) {
    setSliderValue(band, values[band]);
  }
}

void RightPanel::applyStoredState(const ProfileClass& stored) {
  suppressProfileTracking = true;
  if (stored.name().isEmpty()) {
    boxModel_->selectUnnamed();
  } else {
    // A name that no profile answers to gives -1, which leaves no entry current.
    boxModel_->select(profiles_->indexOfStoredName(stored.name()));
  }
  // Comes after the selection, because selecting a profile moves the sliders to that profile's own
  // levels; the stored levels are applied on top.
  setSliders(stored.bandValues());
  suppressProfileTracking = false;
}

void RightPanel::showImportDialog() {
  QFileDialog dialog(dialogParent(), QObject::tr("Import correction curve"));
  dialog.setObjectName("importFileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(
      {QObject::tr("Correction curves (*.txt *.csv)"), QObject::tr("All files (*)")});
  execBlurred(&dialog);
  // The file is read after exec has returned and the blur is gone, so the next dialog can put up
  // its own blur.
  if (dialog.result() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    importCorrectionCurve(dialog.selectedFiles().first());
  }
}

void RightPanel::importCorrectionCurve(const QString& path) {
  // The levels are worked out for the rate in use when a source is set, and for the default rate
  // otherwise.
  const int rate = sampleRateSource_ ? sampleRateSource_() : kDefaultCorrectionRate;
  const CorrectionImport curve = importCorrectionFile(path, rate);
  if (!curve.ok()) {
    showErrorDialog(curve.error);
    return;
  }
  delete addDialog_;
  addDialog_ = new AddProfile(dialogParent());
  addDialog_->setSuggestedName(importedProfileName(path));
  addDialog_->setNote(QObject::tr("Remaining error: %1 dB RMS, %2 dB at most")
                          .arg(QString::number(curve.rmsErrorDb, 'f', 1),
                               QString::number(curve.maxErrorDb, 'f', 1)));
  // The handler keeps its own copy of the levels. It stands in for addDialogHandler, which would
  // save the slider positions instead of the imported curve.
  const QList<int> levels = curve.levels;
  connect(addDialog_, &QDialog::accepted, this,
          [this, levels] { addNamedProfile(addDialog_->enteredName(), levels); });
  execBlurred(addDialog_);
}

QString RightPanel::importedProfileName(const QString& path) const {
  const QString base = QFileInfo(path).completeBaseName().trimmed();
  // An empty base, as for a file called ".txt", is returned as it is; the dialog then opens with
  // its placeholder.
  if (base.isEmpty() || !profiles_->nameExists(base)) return base;
  // Counting starts at 2 because the plain name is the first: with "curve.v2" and "curve.v2 (2)"
  // taken, the file curve.v2.txt gets "curve.v2 (3)". The list is finite, so a free number is
  // found.
  for (int n = 2;; ++n) {
    const QString name = QString("%1 (%2)").arg(base).arg(n);
    if (!profiles_->nameExists(name)) return name;
  }
}

// Looked up at each use, since a panel built without a parent is its own window until it is placed
// in another.
QWidget* RightPanel::dialogParent() { return window(); }

void RightPanel::execBlurred(QDialog* dialog) {
  QWidget* blurred = dialogParent();
  // The widget owns the effect and deletes it when it is replaced or cleared. Calls can nest, as
  // when accepting a name opens an error notice: the inner call swaps and removes the blur, and
  // the outer one then clears nothing.
  blurred->setGraphicsEffect(new QGraphicsBlurEffect);
  dialog->exec();
  blurred->setGraphicsEffect(nullptr);
}
