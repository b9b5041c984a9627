// The volume and microphone panel: a level slider and a mute button for the headset's output
// and for its microphone, and the microphone-check box. It keeps the four values, moves its
// controls to them and announces every real change; the main window carries the changes to
// the endpoints and feeds the endpoints' changes back through the setters. GUI thread only.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QWidget>

class MySlider;
class QCheckBox;
class QLabel;
class QPushButton;

class LeftPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(LeftPanel::MuteState micState READ micState WRITE setMicState NOTIFY micStateChanged)
  Q_PROPERTY(LeftPanel::MuteState volumeState READ volumeState WRITE setVolumeState NOTIFY
                 volumeStateChanged)
  Q_PROPERTY(int micLevel READ micLevel WRITE setMicLevel NOTIFY micLevelChanged)
  Q_PROPERTY(int volumeLevel READ volumeLevel WRITE setVolumeLevel NOTIFY volumeLevelChanged)

 public:
  enum MuteState { UnMuted = 0, Muted = 1 };
  Q_ENUM(MuteState)

  explicit LeftPanel(QWidget* parent = nullptr);

  MuteState micState() const { return micState_; }
  void setMicState(LeftPanel::MuteState state);
  int micLevel() const { return micLevel_; }
  int volumeLevel() const { return volumeLevel_; }

  // The main window connects its stateChanged(int) and reads isChecked().
  QCheckBox* micCheckBox() const { return micCheck_; }
  // The "mic_check" element: attribute "checked" is "true" or "false".
  QDomElement micCheckToXml(QDomDocument* document) const;
  // Checks the box exactly when the attribute "checked" is "true"; a null element unchecks it.
  void micCheckFromXml(const QDomElement& element);

 public slots:
  // Each setter stores a new value, moves its control and announces the value; the same
  // value again does nothing.
  void setMicLevel(int level);
  void setVolumeLevel(int level);
  void setVolumeState(LeftPanel::MuteState state);
  LeftPanel::MuteState volumeState() const { return volumeState_; }
  void setVolumeState(bool muted);
  void setMicState(bool muted);
  // Enable or disable a slider together with its mute button; the check box stays usable.
  void enableVolumeControls(bool on);
  void enableMicControls(bool on);

 signals:
  // true = muted
  void micStateChanged(bool muted);
  void volumeStateChanged(bool muted);
  void micLevelChanged(int level);
  void volumeLevelChanged(int level);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void createControls();
  void applyStyles();
  void createLayout();

  QCheckBox* micCheck_ = nullptr;
  QLabel* volumeLabel_ = nullptr;
  QLabel* micLabel_ = nullptr;
  QLabel* heading_ = nullptr;
  QPushButton* micButton_ = nullptr;
  QPushButton* volumeButton_ = nullptr;
  MySlider* volumeSlider_ = nullptr;
  MySlider* micSlider_ = nullptr;
  MuteState micState_ = UnMuted;
  MuteState volumeState_ = UnMuted;
  int micLevel_ = 0;
  int volumeLevel_ = 0;
};
