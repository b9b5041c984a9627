// The vertical slider of the level controls and the equalizer bands. It keeps its value as
// tooltip text and pops the value up beside the handle while sliderToolTipsEnabled is on and
// its window is active. GUI thread only.
#pragma once

#include <QPoint>
#include <QSlider>

class MySlider : public QSlider {
  Q_OBJECT

 public:
  // Where the value tooltip pops up.
  enum PlacementMode { kLevelSlider = 0, kBandSlider = 1 };

  explicit MySlider(QWidget* parent = nullptr);

  int placementMode() const { return placementMode_; }
  void setPlacementMode(int mode) { placementMode_ = mode; }

  // Global position of the tooltip for value: beside the handle for a level slider, just above
  // the bottom edge for a band slider.
  QPoint toolTipPosition(int value) const;

 private slots:
  void ShowToolTip(int value);

 private:
  int placementMode_ = kBandSlider;
};
