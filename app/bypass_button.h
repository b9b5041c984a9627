// The large power button that switches surround processing on (checked) and off. Every change
// of its state, by a click, setState or dolbyFromXml, is announced with Bypass(bool).
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QPushButton>

class BypassButton : public QPushButton {
  Q_OBJECT

 public:
  explicit BypassButton(QWidget* parent = nullptr);

  // Takes the wanted state and announces it, but only when it differs from the current one.
  void setState(bool on);

  // The "dolby" element: a "state" child reading "on" or "off".
  QDomElement dolbyToXml(QDomDocument* document) const;
  // On exactly when the first "state" child reads "on"; a change is taken and announced.
  void dolbyFromXml(const QDomElement& element);

 signals:
  // The state after the change; Bypass() is the same signal for slots without arguments.
  void Bypass(bool checked = false);

 private slots:
  // Disables the parent while surround is on; the button itself stays enabled.
  void Disable();
};
