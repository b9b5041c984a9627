/*
 * Shows the power state through style sheet pictures and reports changes with the Bypass signal. A
 * click reaches Bypass through the connection to clicked(), while setState(), also used when
 * settings are read, emits it itself.
 */
#include "app/bypass_button.h"

#include "app/settings_document.h"

BypassButton::BypassButton(QWidget* parent) : QPushButton(parent) {
  // Among rules of equal weight the later one wins, so checked beats hover and disabled beats
  // checked.
  setStyleSheet(
      "BypassButton { border-image: url(:/powerBtn/power_NA); min-width: 81px; "
      "min-height: 78px; } "
      "BypassButton:hover { border-image: url(:/powerBtn/power_NA_H); } "
      "BypassButton:checked { border-image: url(:/powerBtn/power_A); } "
      "BypassButton:checked:hover { border-image: url(:/powerBtn/power_A_H); } "
      "BypassButton:disabled { border-image: url(:/powerBtn/power_D); } ");
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QPushButton::clicked, this, &BypassButton::Bypass);
}

void BypassButton::setState(bool on) {
  if (on == isChecked()) return;
  // setChecked() does not emit clicked(), so the change is announced once.
  setChecked(on);
  emit Bypass(on);
}

QDomElement BypassButton::dolbyToXml(QDomDocument* document) const {
  QDomElement dolby = document->createElement("dolby");
  QDomElement state = document->createElement("state");
  state.appendChild(document->createTextNode(isChecked() ? "on" : "off"));
  dolby.appendChild(state);
  return dolby;
}

void BypassButton::dolbyFromXml(const QDomElement& element) {
  // Any other text, an empty one included, means off.
  setState(firstChildNamed(element, "state").text() == "on");
}

void BypassButton::Disable() {
  if (QWidget* parent = parentWidget()) parent->setEnabled(!isChecked());
  setEnabled(true);
}
