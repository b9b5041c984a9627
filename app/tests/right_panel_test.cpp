// The equalizer panel: profile tracking, the profile flows with their dialogs, the signals to
// the main window and the settings document.
#include "app/right_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <climits>
#include <functional>

#include "app/correction_import.h"
#include "app/my_slider.h"
#include "app/profile_box_model.h"
#include "app/profile_dialogs.h"
#include "app/profiles.h"
#include "app/style.h"
#include "app/tests/dialog_script.h"
#include "driver/dsp/correction_curve.h"

namespace {

using Values = QList<int>;
using Bands = QList<QPair<int, int>>;  // (index, value) as sliderValueChanged carried them

// The levels of "Default", which the panel starts from after init(). Tests that expect a signal
// for each moved band count against this list, so a band that is 0 in a preset moves nothing when
// that preset is selected from here.
const Values kFlat(kBandCount, 0);
const Values kRock = {4, 3, 1, 0, -1, 0, 1, 3, 4, 5};
// Bands 2 and 8 are 0 on purpose of the checks below: between this and kFlat only 8 of the 10
// sliders differ, and tests expect exactly 8 signals.
const Values kVoice = {-4, -2, 0, 2, 4, 4, 3, 1, 0, -2};

// Builds one profile element by plain concatenation. Nothing is escaped, so a name must hold no
// markup characters, and attributes must bring its own leading space, as in " current=\"true\"".
// The number of values is not checked here, which lets a test build a profile that is too short.
QString profileXml(const QString& name, const Values& values, const QString& attributes = {}) {
  QString xml = "<profile" + attributes + "><name>" + name + "</name>";
  for (int v : values) xml += "<value>" + QString::number(v) + "</value>";
  return xml + "</profile>";
}

// Built at run time from kRock and kVoice, so it has to stay below them: globals of one source
// file are initialised in the order they are defined.
const QString kPresets = "<!DOCTYPE SOLACE><SOLACE><profiles>" + profileXml("Rock", kRock) +
                         profileXml("Voice", kVoice) + "</profiles></SOLACE>";

// The caller passes in the document so that it stays alive beside the element while the panel
// reads it.
QDomElement element(QDomDocument* document, const QString& xml) {
  document->setContent(xml);
  return document->documentElement();
}

// The levels the bank's own fit gives for text at rate.
Values fitted(const QByteArray& text, int rate) {
  quillon::CorrectionCurve curve;
  // Text that does not parse gives an empty list, which no list of kBandCount levels equals, so a
  // comparison with it fails instead of passing by accident.
  if (!quillon::parseCorrectionCurve(text.toStdString(), rate, curve, nullptr)) return {};
  Values levels;
  for (int32_t level : quillon::fitCorrection(curve, rate).levels) levels << level;
  return levels;
}

// A catalogue installed for as long as it lives.
class Language {
 public:
  // Without a loadable catalogue nothing is installed and texts stay in the source language. A
  // panel that is to show translated texts is created after this object and destroyed before it,
  // which the order of declarations in a scope gives for free.
  explicit Language(const QString& name) {
    if (catalogue_.load(":/translation/" + name)) {
      installed_ = QCoreApplication::installTranslator(&catalogue_);
    }
  }
  // Removes only what the constructor installed, so that one test's language does not leak into
  // the next.
  ~Language() {
    if (installed_) QCoreApplication::removeTranslator(&catalogue_);
  }
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;

 private:
  // installTranslator() keeps a pointer to the translator and no copy, so the catalogue is a
  // member that lives exactly as long as the installation.
  QTranslator catalogue_;
  bool installed_ = false;
};

}  // namespace

// Drives a real RightPanel through its widgets and public methods and compares box, sliders,
// profile list and signals. Qt Test calls init() and cleanup() around every data row, so each row
// starts with a new panel on "Default" with the presets "Rock" and "Voice" at box entries 1 and 2.
// A slot whose name ends in _data supplies the rows of the test it is named after. The panel finds
// its presets in a file in dir_, and dialogs are answered by a DialogScript set up before the
// action that opens them.
class RightPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = std::make_unique<QWidget>();
    window_->setStyleSheet(style::windowStyleSheet());
    panel_ = new RightPanel(window_.get());
    // The file has to be in place before the panel loads it two lines below; this also replaces
    // whatever presets the previous test wrote to the same path.
    writePresets(kPresets);
    panel_->setPresetFilePath(presetPath());
    QVERIFY(panel_->loadPresetProfiles());
    // This switch is static and outlives the panel. selectingProfile() turns it on, so it is put
    // back here for every test.
    style::setSliderToolTipsEnabled(false);
  }
  // The panel is a child of the window and is deleted with it. panel_ points to nothing valid from
  // here until the next init() assigns it.
  void cleanup() { window_.reset(); }

  void construction() {
    QCOMPARE(panel_->size(), QPixmap(":/rightpanel/main").size());
    const QLabel* equalizer = panel_->findChild<QLabel*>("equalizerLabel");
    QCOMPARE(equalizer->text(), QString("Equalizer"));
    QCOMPARE(equalizer->x(), 13);
    // QRect::bottom() is y + height - 1, so 208 is the last pixel row the label covers, not the
    // first one below it.
    QCOMPARE(equalizer->geometry().bottom(), 208);
    const QLabel* surround = panel_->findChild<QLabel*>("surroundLabel");
    QCOMPARE(surround->text(), QString("Surround"));
    QCOMPARE(surround->geometry().bottom(), 23);
    QStringList bands, scale;
    for (int i = 0; i < kBandCount; ++i) {
      bands << panel_->findChild<QLabel*>(QString("bandLabel%1").arg(i))->text();
      const MySlider* slider = this->slider(i);
      QCOMPARE(slider->minimum(), -12);
      QCOMPARE(slider->maximum(), 12);
      QCOMPARE(slider->placementMode(), int(MySlider::kBandSlider));
    }
    for (int level : {12, 0, -12}) {
      scale << panel_->findChild<QLabel*>(QString("scaleLabel%1").arg(level))->text();
    }
    QCOMPARE(bands, QStringList({"30", "60", "120", "250", "500", "1K", "2K", "4K", "8K", "16K"}));
    QCOMPARE(scale, QStringList({"+12 dB", "0 dB", "-12 dB"}));
    QCOMPARE(panel_->findChild<QPushButton*>("resetButton")->text(), QString("Reset"));
  }

  // The result tells whether a document with the right root was read, not whether it held
  // profiles: "<SOLACE/>" gives true with "Default" alone. The root's name is compared with its
  // case, so "<solace>" is refused. Whatever the result, "Default" is present.
  void loadPresetProfiles_data() {
    QTest::addColumn<QString>("file");  // empty: no file
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("entries");
    const QStringList onlyDefault = {"Default"};
    QTest::newRow("presets") << kPresets << true << QStringList{"Default", "Rock", "Voice"};
    QTest::newRow("no file") << QString() << false << onlyDefault;
    QTest::newRow("not XML") << "<SOLACE><profiles>" << false << onlyDefault;
    QTest::newRow("other root") << "<solace><profiles/></solace>" << false << onlyDefault;
    QTest::newRow("no profiles") << "<SOLACE/>" << true << onlyDefault;
    // "Short" has three values instead of ten and the second profile has a blank name. Both are
    // passed over without failing the load, and "Voice" after them still arrives.
    QTest::newRow("unusable profiles skipped")
        << "<SOLACE><profiles>" + profileXml("Short", {1, 2, 3}) + profileXml(" ", kRock) +
               profileXml("Voice", kVoice) + "</profiles></SOLACE>"
        << true << QStringList{"Default", "Voice"};
  }
  void loadPresetProfiles() {
    QFETCH(QString, file);
    QFETCH(bool, result);
    QFETCH(QStringList, entries);
    // Leave the panel in another state first: a user profile and moved sliders.
    panel_->setSliderValue(0, 7);
    QDomDocument document;
    panel_->equalizerFromXml(
        element(&document,
                "<equalizer><profiles>" + profileXml("Mine", kVoice) + "</profiles></equalizer>"));
    // The file init() wrote has to go first, since an empty file text in a row stands for no file
    // at all.
    QFile::remove(presetPath());
    if (!file.isEmpty()) writePresets(file);
    QCOMPARE(panel_->loadPresetProfiles(), result);
    QCOMPARE(boxEntries(), entries);
    QCOMPARE(box()->currentIndex(), 0);
    QCOMPARE(panel_->sliderValues(), kFlat);
    // Every profile left is a predefined one, which shows that the user profile "Mine" is gone
    // too, also in the rows where loading fails.
    for (int i = 0; i < panel_->profiles().count(); ++i) {
      QVERIFY(panel_->profiles().at(i)->isPredefined());
    }
  }

  // A tracked move away from "Default" and back.
  void sliderTracking() {
    // Moves the slider widget itself. At 3 the levels match no profile, so an entry with an empty
    // name appears at index 3 and becomes current. Back at 0 all bands are flat again, which is
    // "Default", and the unnamed entry disappears.
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    slider(5)->setValue(3);
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice", ""}));
    QCOMPARE(box()->currentIndex(), 3);
    // Only a lower bound: the test leaves open how many save requests one move causes, while the
    // band signals are compared exactly.
    QVERIFY(saves.count() >= 1);
    QCOMPARE(recorded(bands), Bands({{5, 3}}));
    slider(5)->setValue(0);
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice"}));
    QCOMPARE(box()->currentText(), QString("Default"));
    QCOMPARE(recorded(bands), Bands({{5, 3}, {5, 0}}));
  }

  void selectingProfile_data() {
    QTest::addColumn<bool>("toolTips");
    QTest::newRow("tooltips on") << true;
    QTest::newRow("tooltips off") << false;
  }
  void selectingProfile() {
    QFETCH(bool, toolTips);
    // From {0, 0, 0, 2, 0, ...} to "Rock" nine bands change. Band 3 goes from 2 back to 0 and is
    // signalled, while band 5 is 0 in both and must not be.
    panel_->setSliderValue(3, 2);  // unnamed state, band 3 away from both profiles
    style::setSliderToolTipsEnabled(toolTips);
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    QList<bool> toolTipsDuringMoves;
    // Reads the tooltip switch at the moment of each signal, the only time at which the panel's
    // temporary change of it can be seen.
    connect(panel_, &RightPanel::sliderValueChanged, this,
            [&] { toolTipsDuringMoves << style::sliderToolTipsEnabled(); });
    panel_->setComboBoxItem(1);
    // Only the bands that differ, in ascending order, and no tooltip pops up meanwhile.
    QCOMPARE(recorded(bands),
             Bands({{0, 4}, {1, 3}, {2, 1}, {3, 0}, {4, -1}, {6, 1}, {7, 3}, {8, 4}, {9, 5}}));
    QCOMPARE(toolTipsDuringMoves, QList<bool>(9, false));
    // The switch must come back to what it was before, not simply to on; the row with tooltips off
    // checks this.
    QCOMPARE(style::sliderToolTipsEnabled(), toolTips);
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice"}));  // unnamed state ended
    // Selecting a profile asks for one save for the whole change, not one for each of the nine
    // bands.
    QCOMPARE(saves.count(), 1);
    QCOMPARE(panel_->sliderValues(), kRock);
    // The current profile again: nothing.
    bands.clear();
    saves.clear();
    panel_->setComboBoxItem(1);
    QCOMPARE(bands.count(), 0);
    QCOMPARE(saves.count(), 0);
  }

  // Levels reported by the driver that complete a preset select it, each sent back once.
  void driverLevelsMatchingPreset() {
    // Feeds the levels of "Voice" one band at a time. After band 0 (-4) no profile matches and the
    // box shows the empty name; bands 2 and 8 are already at 0, so setting them signals nothing.
    // Band 9 (-2) completes the preset, which becomes current and takes the unnamed entry away.
    // That last step must not signal the bands a second time, hence exactly 8 signals.
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    for (int band = 0; band < kBandCount; ++band) {
      panel_->setSliderValue(band, kVoice[band]);
      const bool complete = band == kBandCount - 1;
      if (kVoice[band] != 0 || complete) {
        QCOMPARE(box()->currentText(), complete ? QString("Voice") : QString());
      }
    }
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice"}));
    Bands expected;
    for (int band = 0; band < kBandCount; ++band) {
      if (kVoice[band] != 0) expected.append({band, kVoice[band]});
    }
    QCOMPARE(recorded(bands), expected);
    QVERIFY(saves.count() >= expected.size());
  }

  // The value column is a qlonglong because setSliderValue() takes a long. Values have to be
  // limited to -12..12 before they are narrowed to int: with a 64-bit long, LONG_MAX cut to 32
  // bits would be -1 and LONG_MIN would be 0, instead of the 12 and -12 expected here. An index
  // outside the bands changes nothing.
  void setSliderValue_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<Values>("sliders");
    const auto at3 = [](int v) {
      Values values = kFlat;
      values[3] = v;
      return values;
    };
    QTest::newRow("in range") << 3 << qlonglong(-5) << at3(-5);
    QTest::newRow("above the range") << 3 << qlonglong(40) << at3(12);
    QTest::newRow("below the range") << 3 << qlonglong(-40) << at3(-12);
    QTest::newRow("beyond an int") << 3 << qlonglong(LONG_MAX) << at3(12);
    QTest::newRow("beyond an int, negative") << 3 << qlonglong(LONG_MIN) << at3(-12);
    QTest::newRow("index past the bands") << 10 << qlonglong(5) << kFlat;
    QTest::newRow("negative index") << -1 << qlonglong(5) << kFlat;
  }
  void setSliderValue() {
    QFETCH(int, index);
    QFETCH(qlonglong, value);
    QFETCH(Values, sliders);
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    panel_->setSliderValue(index, long(value));
    QCOMPARE(panel_->sliderValues(), sliders);
    // An ignored index must be silent as well, while a limited value is still one change and one
    // signal.
    QCOMPARE(bands.count(), sliders == kFlat ? 0 : 1);
  }

  // The typed name is trimmed and then compared without regard to case, "Default" included. An
  // empty field and a field of spaces differ: the first takes the placeholder "My Profile", the
  // second is refused.
  void addProfile_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("added");  // empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("trimmed") << " Night "
                             << "Night" << QString();
    QTest::newRow("empty field takes the placeholder") << ""
                                                       << "My Profile" << QString();
    QTest::newRow("only spaces") << "   " << QString() << "This name is not valid.";
    QTest::newRow("a preset in another case") << "rock" << QString() << "This name already exists.";
    QTest::newRow("the default, padded") << " DEFAULT " << QString() << "This name already exists.";
  }
  void addProfile() {
    QFETCH(QString, typed);
    QFETCH(QString, added);
    QFETCH(QString, error);
    // Adding names the levels as they stand, so the test starts from levels that belong to no
    // profile: band 2 at 5, all others at 0.
    panel_->setSliderValue(2, 5);  // the unnamed state
    const Values sliders = panel_->sliderValues();
    QSignalSpy confirmed(panel_, &RightPanel::profileAddConfirmed);
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    // The second step answers the error dialog of the refused rows. A row that succeeds never gets
    // to it, which the check of script.seen confirms.
    DialogScript script({typeAndSave(typed), press("exitButton")});
    QTest::mouseClick(panel_->findChild<QPushButton*>("plusButton"), Qt::LeftButton);
    QCOMPARE(bands.count(), 0);  // no slider moves
    QCOMPARE(panel_->sliderValues(), sliders);
    if (added.isEmpty()) {
      QCOMPARE(script.seen, QStringList({"AddProfile", "ErrorProfile"}));
      QCOMPARE(script.messages, QStringList{error});
      QCOMPARE(confirmed.count(), 0);
      // A refused name leaves the unnamed entry in place, so the moved slider is not lost.
      QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice", ""}));
      return;
    }
    QCOMPARE(script.seen, QStringList{"AddProfile"});
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.at(0).at(0).toString(), added);
    QCOMPARE(confirmed.at(0).at(1).toBool(), false);
    QCOMPARE(confirmed.at(0).at(2).value<Values>(), sliders);
    // The new name takes the place of the unnamed entry at index 3; the two never stand side by
    // side.
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice", added}));
    QCOMPARE(box()->currentText(), added);
    QVERIFY(saves.count() >= 1);
    const ProfileClass* profile = panel_->profiles().at(3);
    QCOMPARE(profile->name(), added);
    QVERIFY(!profile->isPredefined());
    QCOMPARE(profile->bandValues(), sliders);
  }

  void addProfileCancelled() {
    DialogScript script({press("cancelButton")});
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    panel_->showAddDialog();
    QCOMPARE(script.seen, QStringList{"AddProfile"});
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice"}));
    QCOMPARE(saves.count(), 0);
  }

  // The window is blurred while a dialog shows, and only then.
  void dialogsBlurTheWindow() {
    // Calls the dialog directly while "Default" is current. Through the minus button the same
    // state gives the error dialog instead, as removeRefused() shows.
    DialogScript script({press("cancelButton")});
    panel_->showRemoveDialog();
    QCOMPARE(script.seen, QStringList{"RemoveProfile"});
    QCOMPARE(script.blurred, QList<bool>{true});
    QCOMPARE(window_->graphicsEffect(), nullptr);
  }

  void removeUserProfile() {
    // "Mine" becomes entry 3 and "Next" entry 4. "Next" holds the levels of "Rock" so that a pass
    // through it during the removal would show up in the recorded bands, for example as band 0
    // going to 4 before it goes to 0.
    loadUserProfiles({{"Mine", kVoice}, {"Next", kRock}}, "Mine");
    QCOMPARE(box()->currentText(), QString("Mine"));
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QSignalSpy removed(panel_, &RightPanel::profileRemoveConfirmed);
    DialogScript script({press("deleteButton")});
    QTest::mouseClick(panel_->findChild<QPushButton*>("minusButton"), Qt::LeftButton);
    QCOMPARE(script.seen, QStringList{"RemoveProfile"});
    QCOMPARE(removed.count(), 1);
    // The signal carries the index the profile had before it was removed. By the time it is
    // checked, index 3 already belongs to "Next".
    QCOMPARE(removed.at(0).at(0).toInt(), 3);
    // Later profiles move down in list and box alike.
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice", "Next"}));
    QCOMPARE(panel_->profiles().at(3)->name(), QString("Next"));
    // Removal falls back to "Default" and not to the neighbour that moved into the freed index.
    QCOMPARE(box()->currentText(), QString("Default"));
    QCOMPARE(panel_->sliderValues(), kFlat);
    // Straight to flat: no other profile's bands on the way.
    Bands expected;
    for (int band = 0; band < kBandCount; ++band) {
      if (kVoice[band] != 0) expected.append({band, 0});
    }
    QCOMPARE(recorded(bands), expected);
  }

  void removeRefused_data() {
    // The unnamed state needs a marker of its own because it is reached by moving a slider, not by
    // selecting an entry. In that row no dialog may open, so its button name is empty and never
    // used.
    QTest::addColumn<int>("current");  // box entry made current first; -2: the unnamed state
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("dialogs");
    QTest::newRow("a preset") << 1 << "exitButton" << QStringList{"ErrorProfile"};
    QTest::newRow("the default") << 0 << "exitButton" << QStringList{"ErrorProfile"};
    QTest::newRow("unnamed state") << -2 << "" << QStringList();
    QTest::newRow("user profile, cancelled") << 3 << "cancelButton" << QStringList{"RemoveProfile"};
  }
  void removeRefused() {
    QFETCH(int, current);
    QFETCH(QString, button);
    QFETCH(QStringList, dialogs);
    loadUserProfiles({{"Mine", kVoice}}, "Default");
    if (current == -2) {
      panel_->setSliderValue(0, 9);
    } else {
      panel_->setComboBoxItem(current);
    }
    // Taken after the starting state is set up: a refused or cancelled removal has to leave the
    // entries, the current index and the sliders exactly like this.
    const QStringList entries = boxEntries();
    const int index = box()->currentIndex();
    const Values sliders = panel_->sliderValues();
    DialogScript script({press(button)});
    QSignalSpy removed(panel_, &RightPanel::profileRemoveConfirmed);
    QTest::mouseClick(panel_->findChild<QPushButton*>("minusButton"), Qt::LeftButton);
    QCOMPARE(script.seen, dialogs);
    if (dialogs == QStringList{"ErrorProfile"}) {
      QCOMPARE(script.messages, QStringList{"Preset EQ's cannot be erased."});
    }
    QCOMPARE(removed.count(), 0);
    QCOMPARE(boxEntries(), entries);
    QCOMPARE(box()->currentIndex(), index);
    QCOMPARE(panel_->sliderValues(), sliders);
  }

  // Covers both ways in, the button and Reset() itself. Resetting when "Default" is already
  // current must cause neither band signals nor a save.
  void reset() {
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    QTest::mouseClick(panel_->findChild<QPushButton*>("resetButton"), Qt::LeftButton);
    QCOMPARE(bands.count(), 0);  // "Default" is current already
    QCOMPARE(saves.count(), 0);
    panel_->setComboBoxItem(2);
    bands.clear();
    panel_->Reset();
    QCOMPARE(box()->currentText(), QString("Default"));
    QCOMPARE(panel_->sliderValues(), kFlat);
    QCOMPARE(bands.count(), 8);  // the bands "Voice" does not hold at 0
  }

  void settingsRoundTrip_data() {
    QTest::addColumn<QString>("current");  // box entry made current; "~": a slider moved
    QTest::addColumn<QString>("shown");
    QTest::newRow("user profile") << "Mine"
                                  << "Mine";
    QTest::newRow("preset") << "Voice"
                            << "Voice";
    QTest::newRow("unnamed") << "~"
                             << "";
  }
  void settingsRoundTrip() {
    QFETCH(QString, current);
    QFETCH(QString, shown);
    // "Other" is flat just like "Default", so the reload also has to keep apart two profiles with
    // equal levels. The last value of "Mine" differs from its other nine, which would reveal bands
    // stored in the wrong order.
    loadUserProfiles({{"Mine", {1, 1, 1, 1, 1, 1, 1, 1, 1, 2}}, {"Other", kFlat}}, "Default");
    if (current == "~") {
      // At -7 on band 6 the levels match no profile, so the unnamed state itself has to survive
      // saving and loading.
      panel_->setSliderValue(6, -7);
    } else {
      panel_->setComboBoxItem(box()->findText(current));
    }
    QDomDocument document;
    // The saved element goes straight into the second panel without being turned into text, so
    // this covers the structure of the document and not its formatting.
    const QDomElement saved = panel_->equalizerToXml(&document);

    // A second panel stands in for the next program start. It loads the presets first, as init()
    // does, and then the settings. It lives on the stack and is destroyed before the window, so
    // the window never deletes it.
    RightPanel restored(window_.get());
    restored.setPresetFilePath(presetPath());
    restored.loadPresetProfiles();
    restored.equalizerFromXml(saved);
    QCOMPARE(entries(restored), boxEntries());
    QCOMPARE(restored.findChild<QComboBox*>("profileBox")->currentText(), shown);
    QCOMPARE(restored.sliderValues(), panel_->sliderValues());
    // User profiles must not come back as predefined ones, since those cannot be erased.
    for (int i = 0; i < panel_->profiles().count(); ++i) {
      QCOMPARE(restored.profiles().at(i)->isPredefined(), panel_->profiles().at(i)->isPredefined());
    }
  }

  // A stored current state whose name is empty or names no profile.
  void storedStateWithoutProfile_data() {
    // With no usable name the levels decide. Levels that match a preset select it: kRock gives
    // entry 1 and kVoice entry 2, with no unnamed entry. Levels of their own give the unnamed
    // entry at index 3. A missing name with flat levels moves no slider, and the box is then left
    // with no current entry (-1) instead of "Default".
    QTest::addColumn<QString>("name");
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("entries");
    const QStringList presets = {"Default", "Rock", "Voice"};
    QTest::newRow("unnamed, own values") << "" << Values{2, 0, 0, 0, 0, 0, 0, 0, 0, 0} << 3
                                         << QStringList{"Default", "Rock", "Voice", ""};
    QTest::newRow("unnamed, a preset's values") << "" << kRock << 1 << presets;
    QTest::newRow("gone, a preset's values") << "Gone" << kVoice << 2 << presets;
    QTest::newRow("gone, sliders unmoved") << "Gone" << kFlat << -1 << presets;
  }
  void storedStateWithoutProfile() {
    QFETCH(QString, name);
    QFETCH(Values, values);
    QFETCH(int, current);
    QFETCH(QStringList, entries);
    // The current state is the profile directly under <equalizer>; user profiles would stand
    // inside <profiles>. loadUserProfiles() writes the same place without the current attribute,
    // so both forms have to load.
    QDomDocument document;
    panel_->equalizerFromXml(element(
        &document, "<equalizer>" + profileXml(name, values, " current=\"true\"") + "</equalizer>"));
    QCOMPARE(panel_->sliderValues(), values);
    QCOMPARE(box()->currentIndex(), current);
    QCOMPARE(boxEntries(), entries);
  }

  // Presets are kept by their own names and shown translated: a document written in one
  // language selects the same preset in another, and one that names a preset translated, as
  // older panels wrote it, still finds it.
  void profileNamesAcrossLanguages_data() {
    // Exactly one of saving and stored is filled in each row: either a panel running in that
    // language writes the name, or the row gives the translated name found in an older document.
    QTest::addColumn<QString>("saving");  // the language it is written in; empty: by hand
    QTest::addColumn<QString>("stored");  // the name written by hand
    QTest::addColumn<QString>("loading");
    QTest::addColumn<QString>("preset");  // the preset, by its own name, current after loading
    QTest::newRow("German to English") << "German" << "" << "English" << "Cinema";
    QTest::newRow("English to Japanese") << "English" << "" << "Japanese" << "Cinema";
    QTest::newRow("Russian to French, Default") << "Russian" << "" << "French" << "Default";
    QTest::newRow("older German file, read in English") << "" << "Kino" << "English" << "Cinema";
    QTest::newRow("older German file naming Default, read in Russian")
        << "" << "Standard" << "Russian" << "Default";
    QTest::newRow("older French file, read in French")
        << "" << "Par défaut" << "French" << "Default";
  }
  void profileNamesAcrossLanguages() {
    QFETCH(QString, saving);
    QFETCH(QString, stored);
    QFETCH(QString, loading);
    QFETCH(QString, preset);
    // These levels differ from "Rock" and from flat, so the sliders alone tell which preset was
    // loaded.
    const Values cinema = {6, 5, 3, 0, -1, 0, 2, 3, 3, 2};
    writePresets("<SOLACE><profiles>" + profileXml("Rock", kRock) +
                 profileXml("Cinema", cinema) + "</profiles></SOLACE>");
    const Values values = preset == "Cinema" ? cinema : kFlat;
    // Looks a name up in a catalogue that is loaded but not installed, so the answer does not
    // depend on the language active at that moment. A missing catalogue or entry gives the source
    // text, as it does in the program.
    const auto shownIn = [](const QString& language, const QString& source) {
      QTranslator catalogue;
      const QString text = catalogue.load(":/translation/" + language)
                               ? catalogue.translate("QObject", qPrintable(source))
                               : QString();
      return text.isEmpty() ? source : text;
    };
    QString name = stored;
    if (!saving.isEmpty()) {
      // This block ends before the loading language is installed below. The panel is destroyed
      // first and the catalogue removed after it, so only one of the two languages is ever active.
      const Language language(saving);
      RightPanel panel(window_.get());
      panel.setPresetFilePath(presetPath());
      panel.loadPresetProfiles();
      panel.setComboBoxItem(panel.profiles().indexOfName(preset));
      QCOMPARE(entries(panel).value(panel.profileBox().current()), shownIn(saving, preset));
      QDomDocument document;
      // The first profile child of the saved element is the current state. Its name must be the
      // preset's own, "Cinema", even while the box shows the German "Kino".
      name = panel.equalizerToXml(&document).firstChildElement("profile").firstChildElement(
          "name").text();
      QCOMPARE(name, preset);
    }
    const Language language(loading);
    RightPanel panel(window_.get());
    panel.setPresetFilePath(presetPath());
    panel.loadPresetProfiles();
    panel.setComboBoxItem(1);  // away from "Default", so that loading it is a change too
    QDomDocument document;
    panel.equalizerFromXml(
        element(&document, "<equalizer>" + profileXml(name, values) + "</equalizer>"));
    // The two names are checked apart: the model keeps the preset's own name, while the box shows
    // it in the loading language.
    QCOMPARE(panel.profileBox().currentStoredName(), preset);
    QCOMPARE(panel.findChild<QComboBox*>("profileBox")->currentText(), shownIn(loading, preset));
    QCOMPARE(panel.sliderValues(), values);
  }

  // ---- Correction curves ---------------------------------------------------------------------

  void importCorrectionCurve_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");  // a part of the message; empty: imported
    const QByteArray peak = "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n";
    QTest::newRow("flat GraphicEQ") << QByteArray("GraphicEQ: 20 0; 1000 0; 20000 0\n") << "";
    QTest::newRow("peak at 1 kHz") << "Preamp: -6.1 dB\n" + peak << "";
    // The hex escape for the mark's last byte ends only because "P" is not a hex digit; text
    // beginning with A to F would be swallowed by it. The replacement works on a copy, so peak
    // keeps its plain line ends for the rows below.
    QTest::newRow("byte-order mark and CRLF")
        << "\xEF\xBB\xBFPreamp: -6.1 dB\r\n" + QByteArray(peak).replace("\n", "\r\n") << "";
    QByteArray padded = "# padding to the limit\n";
    // The first line has 23 bytes and peak has 44. With L as the limit, the filler is L - 23 - 44
    // - 1 bytes and a line end, which makes padded L - 44 bytes long; with peak appended in the
    // row below, the file is exactly L.
    padded += QByteArray(kLargestCorrectionFile - padded.size() - peak.size() - 1, '#') + "\n";
    QTest::newRow("exactly the largest size") << padded + peak << "";
    QTest::newRow("malformed line")
        << QByteArray(
               "# from a measurement\nPreamp: -2 dB\nFilter 1: ON PK Fc abc Hz Gain 6 dB Q 1\n")
        << "curve.txt, line 3: Fc needs a number";
    QTest::newRow("not a curve") << QByteArray("hello\n") << "curve.txt, line 1: ";
    // Each of the two lines is valid alone. The first settles the format, so the error is reported
    // at the second.
    QTest::newRow("mixed formats") << "GraphicEQ: 20 0; 20000 0\n" + peak << "line 2: ";
    QTest::newRow("empty") << QByteArray() << "curve.txt: no GraphicEQ or Filter line";
    // The length is given because the data starts with a zero byte: without it the array would end
    // there and the row would test an empty file.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01PK\x03\x04", 8) << "curve.txt, line 1: ";
    QTest::newRow("one byte too large")
        << QByteArray(kLargestCorrectionFile + 1, '#') << "curve.txt is larger than";
  }
  void importCorrectionCurve() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString path = writeFile("curve.txt", text);
    QVERIFY(!path.isEmpty());
    // Starts away from flat, so that a refused import can be seen to leave the current profile and
    // its sliders alone.
    panel_->setComboBoxItem(1);  // "Rock"
    const QStringList before = boxEntries();
    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    QString suggested;
    QString note;
    // One step serves both outcomes: a dialog with a name field is the naming dialog, one without
    // it is the error. The suggested name and the note are read here, while the dialog still
    // exists.
    DialogScript script({[&](QDialog* dialog) {
      if (auto* field = dialog->findChild<QLineEdit*>("nameField")) {
        suggested = field->text();
        note = dialog->findChild<QLabel*>("note")->text();
        dialog->findChild<QPushButton*>("saveButton")->click();
      } else {
        dialog->reject();
      }
    }});
    panel_->importCorrectionCurve(path);
    if (!error.isEmpty()) {
      QCOMPARE(script.seen, QStringList{"ErrorProfile"});
      // value(0) gives an empty string when no message was recorded, so the check fails cleanly
      // instead of reading past the end of the list.
      QVERIFY2(script.messages.value(0).contains(error), qPrintable(script.messages.value(0)));
      QCOMPARE(boxEntries(), before);
      QCOMPARE(box()->currentText(), QString("Rock"));
      QCOMPARE(panel_->sliderValues(), kRock);
      QCOMPARE(bands.count(), 0);
      return;
    }
    // The byte-order mark is taken out because fitted() hands the text directly to the parser,
    // whereas the panel reads it from the file. Carriage returns stay in for both.
    const Values levels = fitted(QByteArray(text).replace("\xEF\xBB\xBF", ""), 48000);
    // Checked before the levels are indexed below, since fitted() returns an empty list when the
    // text does not parse.
    QCOMPARE(levels.size(), kBandCount);
    QCOMPARE(script.seen, QStringList{"AddProfile"});
    QCOMPARE(suggested, QString("curve"));
    QVERIFY2(note.startsWith("Remaining error: ") && note.contains(" dB RMS, "), qPrintable(note));
    QCOMPARE(boxEntries(), before + QStringList{"curve"});
    QCOMPARE(box()->currentText(), QString("curve"));
    QCOMPARE(panel_->profiles().at(3)->bandValues(), levels);
    QVERIFY(!panel_->profiles().at(3)->isPredefined());
    QCOMPARE(panel_->sliderValues(), levels);
    if (text.contains("GraphicEQ")) {
      QCOMPARE(levels, kFlat);
    } else {
      // +6 dB at 1 kHz is the 1 kHz band near its top (a level gives half its value in dB);
      // bands an octave or more away stay about flat.
      QVERIFY2(levels[5] >= 11, qPrintable(QString::number(levels[5])));
      // The direct neighbours, bands 4 (500 Hz) and 6 (2 kHz), are left out of this check.
      for (int band : {0, 1, 2, 3, 7, 8, 9}) QVERIFY(qAbs(levels[band]) <= 1);
    }
  }

  void unreadableCurveFile() {
    const QStringList before = boxEntries();
    DialogScript script({press("exitButton")});
    // The message is expected to begin with the bare file name, without its directory. The reason
    // that follows comes from the system and is not compared.
    panel_->importCorrectionCurve(dir_.filePath("absent.txt"));
    QCOMPARE(script.seen, QStringList{"ErrorProfile"});
    QVERIFY2(script.messages.value(0).startsWith("absent.txt cannot be read: "),
             qPrintable(script.messages.value(0)));
    QCOMPARE(boxEntries(), before);
  }

  // A second import of the same file is offered a name of its own; cancelling adds nothing.
  void importedNameAvoidsClash() {
    // Two kinds of clash are set up: "curve" is a user profile, while "Rock" is a preset from
    // init(). Both have to lead to a numbered suggestion.
    loadUserProfiles({{"curve", kVoice}}, "Default");
    const QString path = writeFile("Rock.txt", "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n");
    QStringList suggested;
    // Makes a dialog step that notes the suggested name and presses the given button. The button
    // name is captured by value because the step runs after this call has returned; the list is
    // captured by reference and outlives the script.
    const auto answer = [&](const QString& button) {
      return [&suggested, button](QDialog* dialog) {
        suggested << dialog->findChild<QLineEdit*>("nameField")->text();
        dialog->findChild<QPushButton*>(button)->click();
      };
    };
    const QStringList before = boxEntries();
    // One script spans both imports: the first naming dialog is cancelled, the second saved.
    DialogScript script({answer("cancelButton"), answer("saveButton")});
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    panel_->importCorrectionCurve(path);
    QCOMPARE(boxEntries(), before);
    QCOMPARE(saves.count(), 0);
    panel_->importCorrectionCurve(
        writeFile("curve.txt", "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n"));
    QCOMPARE(suggested, QStringList({"Rock (2)", "curve (2)"}));
    QCOMPARE(boxEntries(), before + QStringList{"curve (2)"});
  }

  // The button beside "+" opens the file dialog; the fitted curve, once named, is the current
  // profile and the sliders show it. Nothing is left open.
  void importButton_data() {
    QTest::addColumn<bool>("unnamed");  // started from the unnamed state, else from "Voice"
    QTest::addColumn<bool>("chosen");   // a file chosen, else the file dialog cancelled
    QTest::newRow("named, imported") << false << true;
    QTest::newRow("unnamed, imported") << true << true;
    QTest::newRow("unnamed, cancelled") << true << false;
  }
  void importButton() {
    QFETCH(bool, unnamed);
    QFETCH(bool, chosen);
    // The file name contains a space, so the suggested profile name must be everything before the
    // extension, "My Phones".
    const QString path =
        writeFile("My Phones.txt", "GraphicEQ: 20 0; 900 0; 1000 4; 1100 0; 20000 0");
    const Values levels = fitted("GraphicEQ: 20 0; 900 0; 1000 4; 1100 0; 20000 0", 48000);
    if (unnamed) {
      panel_->setSliderValue(0, 11);
    } else {
      panel_->setComboBoxItem(2);
    }
    const QStringList before = boxEntries();
    // Entries and sliders are noted after the starting state is set. For the cancelled row that
    // includes the unnamed entry with band 0 at 11, which has to survive.
    const Values sliders = panel_->sliderValues();
    auto* button = panel_->findChild<QPushButton*>("importButton");
    QCOMPARE(button->toolTip(), QString("Import correction curve..."));
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    DialogScript script({[&](QDialog* dialog) {
                           auto* files = qobject_cast<QFileDialog*>(dialog);
                           if (!chosen) return dialog->reject();
                           // What a user types into the name field.
                           files->findChild<QLineEdit*>("fileNameEdit")->setText(path);
                           // QFileDialog::accept() is protected, so it is called by name through
                           // the meta-object system, which does not apply C++ access rules.
                           QMetaObject::invokeMethod(files, "accept");
                         },
                         press("saveButton")});
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(dialogsLeftOpen(), QStringList());
    if (!chosen) {
      QCOMPARE(script.seen, QStringList{"QFileDialog"});
      QCOMPARE(boxEntries(), before);
      QCOMPARE(panel_->sliderValues(), sliders);
      QCOMPARE(saves.count(), 0);
      return;
    }
    QCOMPARE(script.seen, QStringList({"QFileDialog", "AddProfile"}));
    QCOMPARE(script.blurred, QList<bool>({true, true}));
    // The list is the same for both imported rows: started from the unnamed state, the empty entry
    // gives way to the new profile.
    QCOMPARE(boxEntries(), QStringList({"Default", "Rock", "Voice", "My Phones"}));
    QCOMPARE(box()->currentText(), QString("My Phones"));
    QCOMPARE(panel_->profileBox().currentStoredName(), QString("My Phones"));
    QCOMPARE(panel_->sliderValues(), levels);
    // Makes sure the curve really raises or lowers a band, so that the slider comparison above
    // says something.
    QVERIFY(levels != kFlat);
    QVERIFY(saves.count() >= 1);
  }

  // ---- Clipping warning ------------------------------------------------------------------------

  void clippingAdvice_data() {
    // Only bands above 0 are named, the highest first and at most three. In the last row the
    // raised bands are 16 kHz (12), 8 kHz (10), 30 Hz and 1 kHz (both 3) and 60 Hz (1); the tie
    // for third place goes to 30 Hz, the lower band.
    QTest::addColumn<Values>("sliders");
    QTest::addColumn<QString>("advice");
    QTest::newRow("flat") << kFlat << "No band is raised: lower the volume.";
    QTest::newRow("only cuts") << Values{-3, -1, 0, 0, 0, 0, 0, 0, -6, -12}
                               << "No band is raised: lower the volume.";
    QTest::newRow("one raised") << Values{0, 0, 0, 0, 0, 4, 0, 0, 0, -2}
                                << "Lower the raised bands: 1 kHz (now +4 dB).";
    QTest::newRow("highest three, lower band first among equals")
        << Values{3, 1, 0, 0, 0, 3, 0, 0, 10, 12}
        << "Lower the raised bands: 16 kHz (now +12 dB), 8 kHz (now +10 dB), 30 Hz (now +3 dB).";
  }
  void clippingAdvice() {
    QFETCH(Values, sliders);
    QFETCH(QString, advice);
    auto* warning = panel_->findChild<QWidget*>("clippingWarning");
    // isHidden() looks at the widget's own state. isVisible() would be false in any case, as the
    // window is not shown in this test.
    QVERIFY(warning->isHidden());
    panel_->showClipping(0);  // nothing clipped: nothing to show
    QVERIFY(!panel_->clippingShown());
    panel_->showClipping(4410);
    QVERIFY(panel_->clippingShown());
    // The sliders move after the warning is up, so the text must be rebuilt on each move and not
    // just when clipping is reported.
    for (int band = 0; band < kBandCount; ++band) panel_->setSliderValue(band, sliders[band]);
    // The advice follows the sliders.
    QCOMPARE(warning->toolTip(), "4410 samples clipped in the last second.\n" + advice);
  }

  void clippingWarningLastsWhileReported() {
    // isVisible() is true only when every parent is shown too, so the window has to be on screen
    // here.
    window_->show();
    auto* warning = panel_->findChild<QWidget*>("clippingWarning");
    const QRect heading = panel_->findChild<QLabel*>("equalizerLabel")->geometry();
    panel_->showClipping(12);
    QVERIFY(warning->isVisible());
    // Beside the heading, within the panel.
    QVERIFY(warning->x() > heading.right());
    QVERIFY(warning->geometry().top() <= heading.center().y() &&
            warning->geometry().bottom() >= heading.center().y());
    QVERIFY(panel_->rect().contains(warning->geometry()));
    // Reports a second or so apart keep it up past the quiet time.
    QTest::qWait(RightPanel::kClippingQuietMs * 3 / 4);
    // The second report has to restart the quiet time. The two waits add up to one and a half
    // quiet times, so a timer still running from the first report would have hidden the warning
    // before the check below.
    panel_->showClipping(30);
    QTest::qWait(RightPanel::kClippingQuietMs * 3 / 4);
    QVERIFY(warning->isVisible());
    QVERIFY(warning->toolTip().startsWith("30 samples"));
    // Polls for up to three quiet times, since the moment of hiding is not exact on a busy
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(warning->isHidden(), RightPanel::kClippingQuietMs * 3);
  }

  void forwardsTheSpeakerDisplay() {
    QSignalSpy types(panel_, &RightPanel::systemTypeChanged);
    QSignalSpy saves(panel_, &RightPanel::SettingsChanged);
    panel_->humanWidget()->setSupportedTypes({2, 8});
    // Eight channels select ST_7, and the change made in the inner display has to come out of the
    // panel's own signal once.
    panel_->selectSystemTypeByChannelCount(8);
    QCOMPARE(types.count(), 1);
    QCOMPARE(types.at(0).at(0).value<HumanWidget::SystemType>(), HumanWidget::ST_7);

    QDomDocument document;
    panel_->lastHeardFromXml(element(&document, "<lastHeard><time>1700000000</time></lastHeard>"));
    QCOMPARE(panel_->humanWidget()->lastHeardTime(), qint64(1700000000));
    // Counts the saves of the selection and of this load together. Reading a null element
    // afterwards resets the time to 0 and must not ask for another save.
    QCOMPARE(saves.count(), 1);
    QCOMPARE(panel_->lastHeardToXml(&document).firstChildElement("time").text(),
             QString("1700000000"));
    panel_->lastHeardFromXml(QDomElement());
    QCOMPARE(panel_->humanWidget()->lastHeardTime(), qint64(0));
    QCOMPARE(saves.count(), 1);
  }

  void keyboard() {
    panel_->humanWidget()->setSupportedTypes({2, 8});
    window_->show();
    window_->activateWindow();
    // Qt reports a focus widget only for the active window, so the key presses below need this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QWidget* first = panel_->humanWidget()->findChild<QWidget*>("sourceTypeBox");
    first->setFocus();
    QStringList order{first->objectName()};
    // The starting widget and 15 presses of Tab give 16 names: the six controls listed below and
    // the ten sliders from the lowest band to the highest. Each key goes to the widget that has
    // the focus at that moment, so the real chain is followed.
    for (int i = 0; i < 15; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order << QApplication::focusWidget()->objectName();
    }
    QStringList expected = {"sourceTypeBox", "profileBox", "minusButton", "plusButton",
                            "importButton", "resetButton"};
    for (int i = 0; i < kBandCount; ++i) expected << QString("bandSlider%1").arg(i);
    QCOMPARE(order, expected);

    QSignalSpy bands(panel_, &RightPanel::sliderValueChanged);
    // One arrow key is one step of 1, and each step is signalled by itself: 1, 2, then back to 1.
    QTest::keyClick(slider(9), Qt::Key_Up);
    QTest::keyClick(slider(9), Qt::Key_Up);
    QTest::keyClick(slider(9), Qt::Key_Down);
    QCOMPARE(recorded(bands), Bands({{9, 1}, {9, 2}, {9, 1}}));
  }

 private:
  QString presetPath() const { return dir_.filePath("Quillon.ini"); }

  void writePresets(const QString& text) {
    // The file is closed when this function returns, so the text is complete on disk before a
    // panel loads it.
    QFile file(presetPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }

  // Appends user profiles as a settings document would and makes currentName current.
  void loadUserProfiles(const QList<QPair<QString, Values>>& profiles, const QString& currentName) {
    QString xml;
    // A current name that is not in the list, such as "Default", keeps flat levels. The current
    // profile's levels are written twice in the document, once as the current state and once in
    // the list, and have to agree.
    Values currentValues = kFlat;
    for (const auto& [name, values] : profiles) {
      xml += profileXml(name, values);
      if (name == currentName) currentValues = values;
    }
    QDomDocument document;
    panel_->equalizerFromXml(
        element(&document, "<equalizer>" + profileXml(currentName, currentValues) + "<profiles>" +
                               xml + "</profiles></equalizer>"));
  }

  // Widgets are found by object name, here and in the tests, so renaming one in the panel breaks
  // these lookups and not the build.
  QComboBox* box() const { return panel_->findChild<QComboBox*>("profileBox"); }
  MySlider* slider(int band) const {
    return panel_->findChild<MySlider*>(QString("bandSlider%1").arg(band));
  }
  // The box's entries, which must be the model's.
  static QStringList entries(const RightPanel& panel) {
    const auto* box = panel.findChild<QComboBox*>("profileBox");
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    // A mismatch is reported as an extra entry, so the caller's comparison with a literal list
    // fails and prints it. QVERIFY cannot be used here, because it returns without a value.
    if (out != panel.profileBox().texts() || box->currentIndex() != panel.profileBox().current())
      out << "(box and model differ)";
    return out;
  }
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    // A short write counts as a failure too and gives an empty path, so that no test goes on with
    // half a file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
      return {};
    return path;
  }
  QStringList boxEntries() const { return entries(*panel_); }
  // Turns the recorded signals into (band, value) pairs in the order they were sent, so one
  // comparison checks the bands, their values, their order and their number.
  static Bands recorded(const QSignalSpy& spy) {
    Bands out;
    for (const QList<QVariant>& args : spy) out.append({args.at(0).toInt(), args.at(1).toInt()});
    return out;
  }

  // One directory serves the whole run. Files of earlier tests stay in it, and the helpers
  // overwrite any they write again.
  QTemporaryDir dir_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_ as its child; never deleted through this pointer.
  RightPanel* panel_ = nullptr;
};

// Creates the QApplication that widgets need and runs the test slots. The include below it brings
// in the meta-object code for the class, which moc generates because Q_OBJECT stands in a source
// file and not in a header.
QTEST_MAIN(RightPanelTest)
#include "right_panel_test.moc"
