// The speaker display: a listener seen from above with a lamp per speaker position, the Source
// Type box that names (and lets the user choose) the speaker layout, the Now Playing text and
// a last-heard clock for surround sound. It holds no device logic: the main window tells it
// the supported layouts, the current layout and the active channels. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <array>

class CustomComboBox;
class QLabel;
class QTimer;

class HumanWidget : public QWidget {
  Q_OBJECT

 public:
  enum SystemType { ST_Unknown = 0, ST_2 = 1, ST_4 = 2, ST_5 = 3, ST_7 = 4 };
  Q_ENUM(SystemType)

  // The speaker positions, each shown by an active and an inactive picture.
  enum Lamp {
    kSideLeft,
    kSideRight,
    kBackLeft,
    kFrontLeft,
    kFrontRight,
    kBackRight,
    kCentre,
    kLowFrequency,
    kLampCount
  };

  explicit HumanWidget(QWidget* parent = nullptr);

  // Refills the Source Type box with one entry per channel count that names a layout (2, 4, 6
  // or 8), in the given order; other counts are skipped. Emits no systemTypeChanged.
  void setSupportedTypes(const QList<int>& channelCounts);
  // Selects the first supported layout with this channel count; an unsupported count changes
  // nothing.
  void selectByChannelCount(int channelCount);
  // The SystemType of the current entry; ST_Unknown when none is current.
  int systemType() const;
  // Shows " 7.1 Surround" while multichannel sound plays, else " 2.0 Stereo".
  void setNowPlaying(bool multichannel);

  // Seconds since 1970-01-01 00:00 UTC when surround sound was last heard; 0 = never.
  qint64 lastHeardTime() const { return lastHeard_; }
  // Takes the time and refreshes the last-heard texts, unless the last-heard clock runs.
  void setLastHeard(qint64 seconds);

  // Moves the information column to x = left with width right - left, keeping it inside the
  // widget; when its texts need more room, its left edge moves further left, short of the
  // lamps.
  void setInfoColumnSpan(int left, int right);

  // For tests and the gallery: whether a lamp currently shows its active picture, and
  // whether it shows at all (it belongs to the current layout).
  bool isLampLit(Lamp lamp) const;
  bool isLampShown(Lamp lamp) const;

  // The speaker-position bit a lamp stands for (front left 0x1 ... side right 0x400).
  static quint32 positionOf(Lamp lamp);
  // The tooltip of every lamp: what a click on it does.
  void setLampToolTip(const QString& text);
  // Shows text as a tooltip at the lamp of this position, if it shows.
  void showLampNote(quint32 position, const QString& text);

 public slots:
  // Lights (isActive) or darkens the lamp at index in the current layout's channel order;
  // an index outside the layout is ignored.
  void SetChannelState(int index, bool isActive);
  // The last-heard clock is dormant: starting it does nothing.
  void startTimer();
  void stopTimer();

 signals:
  // The user or selectByChannelCount chose another layout (not sent while the box refills).
  void systemTypeChanged(HumanWidget::SystemType type);
  // The last-heard texts were refreshed for a time other than 0.
  void lastHeardTimeChanged();
  // The user clicked the lamp of this speaker position.
  void speakerClicked(quint32 position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private slots:
  void comboBoxIndexChangeHandler(int index);
  void timerTimeout();

 private:
  struct LampLabels {
    QLabel* active = nullptr;
    QLabel* inactive = nullptr;
  };
  struct TypeRow {
    SystemType type;
    int channelCount;
    QString text;
    QList<Lamp> lamps;  // in channel order
  };

  void createLamps();
  void createInformationColumn();
  void createLastHeardLabels();
  const TypeRow* supportedRow(SystemType type) const;
  // Hides every lamp, then shows the current layout's lamps dark.
  void rebuildLamps();
  void updateLastHeardLabels();
  // The shown lamp under pos, the topmost where lamps overlap; -1 for none.
  int lampAt(QPoint pos) const;

  QLabel* listener_ = nullptr;
  std::array<LampLabels, kLampCount> lamps_{};
  QList<Lamp> activeLamps_;
  QList<TypeRow> table_;
  QList<TypeRow> supported_;
  bool filling_ = false;
  int pressedLamp_ = -1;

  QWidget* infoColumn_ = nullptr;
  CustomComboBox* sourceTypeBox_ = nullptr;
  QLabel* sourceTypeLabel_ = nullptr;
  QLabel* nowPlayingLabel_ = nullptr;
  QLabel* nowPlayingValue_ = nullptr;
  QLabel* lastHeardHeading_ = nullptr;
  QLabel* lastHeardDate_ = nullptr;

  qint64 lastHeard_ = 0;
  QTimer* lastHeardClock_ = nullptr;
};
