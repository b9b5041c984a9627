// mainWindow: the settings file, written on every change and read at start, at every binding
// and when the system clock was set.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/bypass_button.h"
#include "app/left_panel.h"
#include "app/main_window.h"
#include "app/right_panel.h"
#include "app/settings_document.h"
#include "app/style.h"

// Keeps the panels' choices in one XML file and puts them back. Saving builds the whole document
// from the panels and the two decoder flags; loading first resets the equalizer to the built-in
// profiles and then lays the file's sections over them. While values are being loaded updating_ is
// set, which turns SaveSettings() into a no-op. After a binding, sendPanelStateToDevice() passes
// the result on to the headset.
QString mainWindow::settingsFilePath() const {
  QString folder = setup_.settingsFolder;
  if (folder.isEmpty()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
             style::kSettingsFolder;
  }
  return QDir(folder).filePath(style::kSettingsFileName);
}

void mainWindow::SaveSettings() {
  // Loading changes the controls one after another; saving in between would overwrite the file
  // with a half-loaded state.
  if (updating_) return;
  const QString path = settingsFilePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  writeSettingsFile(path, buildSettings());
}

QDomDocument mainWindow::buildSettings() const {
  QDomDocument document = createSettingsDocument();
  QDomElement root = document.documentElement();
  root.appendChild(leftPanel_->micCheckToXml(&document));
  root.appendChild(rightPanel_->equalizerToXml(&document));
  root.appendChild(bypassButton_->dolbyToXml(&document));
  // Left out when both flags are at their defaults, which pl2FromXml() restores from a missing
  // section.
  if (!pl2Chosen_ || pl2Chosen71_) root.appendChild(pl2ToXml(&document));
  return document;
}

QString mainWindow::BuildSettingsDocument() const {
  return QString::fromUtf8(serializeSettingsDocument(buildSettings()));
}

// Returns whether the file was read and applied. On false the panels keep the built-in profiles
// set in the first step, and sendPanelStateToDevice() then leaves surround alone.
bool mainWindow::LoadSettings() {
  updating_ = true;
  rightPanel_->loadPresetProfiles();
  updating_ = false;

  QDomDocument document;
  const QDomElement root = readSettingsFile(settingsFilePath(), &document);
  if (root.isNull()) {
    setAsideUnreadableSettings();
    return false;
  }
  updating_ = true;
  leftPanel_->micCheckFromXml(firstChildNamed(root, "mic_check"));
  rightPanel_->equalizerFromXml(firstChildNamed(root, "equalizer"));
  pl2FromXml(firstChildNamed(root, "pl2"));  // before the surround state, which sends it
  bypassButton_->dolbyFromXml(firstChildNamed(root, "dolby"));
  updating_ = false;
  return true;
}

void mainWindow::setAsideUnreadableSettings() {
  const QString path = settingsFilePath();
  const QFileInfo file(path);
  // A missing or empty file is no loss. Anything else at that path, even a directory, is moved
  // aside.
  if (!file.exists() || (file.isFile() && file.size() == 0)) return;  // nothing to keep
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  QString aside = path + ".unreadable-" + stamp;
  // Files set aside within the same second get -2, -3 and so on after the stamp, so an earlier
  // copy is not replaced.
  for (int n = 2; QFileInfo::exists(aside); ++n) {
    aside = path + ".unreadable-" + stamp + "-" + QString::number(n);
  }
  if (QFile::rename(path, aside)) {
    qWarning(
        "tonedeck: the settings file %s could not be read; it is kept as %s and a new one "
        "is written on the next change",
        qPrintable(QDir::toNativeSeparators(path)), qPrintable(QDir::toNativeSeparators(aside)));
  }
}

// "pl2" holds the Pro Logic II states another program chose, as "on" or "off": "state" for
// source types other than 7.1, "state71" for 7.1. Each is written only where it differs from
// its default (on, and off for 7.1); a document without the section means both defaults.
QDomElement mainWindow::pl2ToXml(QDomDocument* document) const {
  QDomElement pl2 = document->createElement("pl2");
  const auto add = [&](const char* name, bool on) {
    QDomElement state = document->createElement(name);
    state.appendChild(document->createTextNode(on ? "on" : "off"));
    pl2.appendChild(state);
  };
  if (!pl2Chosen_) add("state", false);
  if (pl2Chosen71_) add("state71", true);
  return pl2;
}

void mainWindow::pl2FromXml(const QDomElement& element) {
  // The two tests differ so that missing or unknown text gives the default: empty text is not
  // "off", so state is on, and it is not "on", so state71 is off.
  pl2Chosen_ = firstChildNamed(element, "state").text() != "off";
  pl2Chosen71_ = firstChildNamed(element, "state71").text() == "on";
}

// The slider levels are sent in any case. Surround and decoder follow only if a settings file was
// applied; otherwise the headset keeps the surround state that was read from it.
void mainWindow::sendPanelStateToDevice(bool applied) {
  if (device_ == nullptr) return;
  const QList<int> levels = rightPanel_->sliderValues();
  for (int band = 0; band < levels.size(); ++band) device_->SetEQSingleBand(band, levels[band]);
  if (!applied) return;
  device_->SetDolbyState(bypassButton_->isChecked() ? 1 : 0);
  sendDecoderState();
}

// Reads back just the lastHeard section and leaves the other controls alone. An unreadable file
// changes nothing here and is not moved aside.
void mainWindow::ReloadLastHeard() {
  updating_ = true;
  QDomDocument document;
  const QDomElement root = readSettingsFile(settingsFilePath(), &document);
  if (!root.isNull()) rightPanel_->lastHeardFromXml(firstChildNamed(root, "lastHeard"));
  updating_ = false;
}
