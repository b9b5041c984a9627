#include "app/my_slider.h"

#include <QApplication>
#include <QToolTip>

#include <algorithm>

#include "app/style.h"

MySlider::MySlider(QWidget* parent) : QSlider(Qt::Vertical, parent) {
  setFixedSize(26, 158);
  setCursor(Qt::PointingHandCursor);
  setPageStep(1);
  setStyleSheet(
      "MySlider::groove:vertical { background-image: url(:/slider/slider_N); "
      "background-repeat: no-repeat; background-position: center; margin: 14px 0px 14px 0px; } "
      "MySlider::handle:vertical{ image: url(:/slider/handle_N); "
      "margin: -20px -40px -20px -40px; } "
      "MySlider::handle:vertical:hover { image: url(:/slider/handle_H); } "
      "MySlider::handle:vertical:disabled { image: url(:/slider/handle_D); } ");
  setToolTip(QString::number(value()));
  connect(this, &QSlider::valueChanged, this, &MySlider::ShowToolTip);
}

QPoint MySlider::toolTipPosition(int value) const {
  const QPoint topLeft = mapToGlobal(QPoint(0, 0));
  if (placementMode_ == kLevelSlider) {
    // The groove runs from y 14 to y 144; follow the handle along it.
    const double share = double(value - minimum() + 1) / double(maximum() - minimum() + 1);
    const int t = int(144.0 - share * 130.0);
    return QPoint(topLeft.x() - 25, topLeft.y() + t - 30);
  }
  return QPoint(topLeft.x(), mapToGlobal(rect().bottomLeft()).y() - 20);
}

void MySlider::ShowToolTip(int value) {
  setToolTip(QString::number(value));
  if (!style::sliderToolTipsEnabled() || !window()->isActiveWindow()) return;
  const QPoint position = toolTipPosition(value);
  QToolTip::showText(position, QString::number(value), this);
  // The tooltip lands below and beside the point by the pointer's size; put it on the point,
  // and keep a band slider's tip above the band's name under the slider.
  for (QWidget* tip : QApplication::topLevelWidgets()) {
    if (!tip->inherits("QTipLabel") || !tip->isVisible()) continue;
    QPoint place = position;
    if (placementMode_ == kBandSlider) {
      // move() places the frame, where a platform gives tooltips one.
      const int height = tip->frameGeometry().height();
      place.setY(std::min(place.y(), mapToGlobal(rect().bottomLeft()).y() - height));
    }
    tip->move(place);
  }
}
