// The equalizer panel: ten band sliders, the profile box naming the setting in force, buttons
// to save the setting as a new profile, delete a user profile and reset to "Default", and the
// speaker display above them. It reports every slider move and asks for a save whenever its
// state changes; it never talks to the headset. GUI thread only.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/human_widget.h"

class AddProfile;
class CustomComboBox;
class ErrorProfile;
class MySlider;
class ProfileBoxModel;
class ProfileClass;
class ProfileList;
class QDialog;
class QLabel;
class QPushButton;
class QTimer;
class RemoveProfile;

class RightPanel : public QWidget {
  Q_OBJECT

 public:
  explicit RightPanel(QWidget* parent = nullptr);
  ~RightPanel() override;

  HumanWidget* humanWidget() const { return human_; }
  void selectSystemTypeByChannelCount(int channelCount);
  // The ten slider positions, band 0 (30 Hz) first.
  QList<int> sliderValues() const;
  const ProfileList& profiles() const { return *profiles_; }
  // The profile box's entries and its current entry.
  const ProfileBoxModel& profileBox() const { return *boxModel_; }

  // The "equalizer" element: the current state, then the user profiles.
  QDomElement equalizerToXml(QDomDocument* document) const;
  // Appends the element's user profiles, then applies its stored current state.
  void equalizerFromXml(const QDomElement& element);
  // Empties the list and the box, adds "Default" and the preset file's profiles. False when
  // the preset file cannot be read; "Default" is there in every case.
  bool loadPresetProfiles();
  QDomElement lastHeardToXml(QDomDocument* document) const;
  void lastHeardFromXml(const QDomElement& element);

  // The preset file; "Quillon.ini" beside the program unless set otherwise.
  QString presetFilePath() const { return presetFilePath_; }
  void setPresetFilePath(const QString& path) { presetFilePath_ = path; }

  // The rate correction curves are fitted at, asked at each import; 48000 unless set.
  void setSampleRateSource(std::function<int()> source) { sampleRateSource_ = std::move(source); }

  // How long the clipping warning stays after the last report.
  static constexpr int kClippingQuietMs = 2000;
  bool clippingShown() const;

 public slots:
  // Moves slider index (0..9) to newValue, bounded to the band range; a real move runs the
  // usual slider handling, including sliderValueChanged.
  void setSliderValue(int index, long newValue);
  // Makes the profile box's entry index current.
  void setComboBoxItem(int index);
  // Makes "Default" current.
  void Reset();
  // Each runs its dialog modally over the blurred main window.
  void showErrorDialog(const QString& errorText);
  void showRemoveDialog();
  void showAddDialog();
  // Asks for a correction curve file and imports it.
  void showImportDialog();
  // Fits the curve in path to the bands and, once the user has named it, adds it as a user
  // profile and selects it. A file that cannot be used is reported and adds nothing.
  void importCorrectionCurve(const QString& path);
  // The output clipped lastSecondSamples samples in the last second: shows the warning next
  // to the equalizer until no report has come for kClippingQuietMs.
  void showClipping(quint64 lastSecondSamples);
  void hideClipping();

 signals:
  // Slider index now shows newValue; index is -1 when the sender is not a band slider.
  void sliderValueChanged(int index, int newValue);
  // The persisted state changed.
  void SettingsChanged();
  void comboBoxIndexChanged(int index);
  void profileRemoveConfirmed(int index);
  void profileAddConfirmed(const QString& name, bool predefined, const QList<int>& values);
  void systemTypeChanged(HumanWidget::SystemType type);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void sliderHandler(int value);
  void plusButtonHandler();
  void minusButtonHandler();
  void removeDialogHandler();
  void addDialogHandler();
  void comboBoxIndexChangeHandler(int index);
  // Applies the profile of the entry that became current and asks for a save.
  void currentEntryChanged(int entry);
  // Brings the box in line with the model.
  void showProfileEntries();

 private:
  void createHeadings();
  void createBands();
  void createProfileControls();
  void connectParts();
  void applyStyles();
  void createLayout();
  void setFocusOrder();
  // Sets the sliders to values in band order; each real move runs sliderHandler.
  void setSliders(const QList<int>& values);
  // Checks a new profile's name and adds it with values, selected; false after an error dialog.
  bool addNamedProfile(const QString& name, const QList<int>& values);
  // The file's name, made unique among the profiles' names.
  QString importedProfileName(const QString& path) const;
  void createClippingWarning();
  void updateClippingToolTip();
  void applyStoredState(const ProfileClass& stored);
  // Where the dialogs live and which window they blur: the panel's window.
  QWidget* dialogParent();
  void execBlurred(QDialog* dialog);

  HumanWidget* human_ = nullptr;
  QList<MySlider*> sliders_;
  QList<QLabel*> bandLabels_;
  QList<QLabel*> scaleLabels_;
  CustomComboBox* profileBox_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QPushButton* plusButton_ = nullptr;
  QPushButton* minusButton_ = nullptr;
  QPushButton* importButton_ = nullptr;
  QLabel* equalizerLabel_ = nullptr;
  QLabel* surroundLabel_ = nullptr;
  QLabel* profileNameLabel_ = nullptr;
  std::unique_ptr<ProfileList> profiles_;
  std::unique_ptr<ProfileBoxModel> boxModel_;
  QPointer<AddProfile> addDialog_;
  QPointer<RemoveProfile> removeDialog_;
  QPointer<ErrorProfile> errorDialog_;
  QWidget* clippingWarning_ = nullptr;
  QTimer* clippingQuiet_ = nullptr;
  quint64 clippedSamples_ = 0;
  std::function<int()> sampleRateSource_;
  bool suppressProfileTracking = false;
  QString presetFilePath_;
};
