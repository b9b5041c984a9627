// Renders the panel's widgets and dialogs offscreen to PNG files for review.
//   tonedeck_gallery [OUTPUT_DIR]   (default: ./gallery)
// Each picture shows a widget as the window style sheet draws it; shaped dialogs keep their
// window mask, so the cut-away corners come out transparent.
#include <QAbstractItemView>
#include <QApplication>
#include <QBitmap>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTranslator>
#include <QWidget>

#include <functional>

#include "app/about_dialog.h"
#include "app/bypass_button.h"
#include "app/custom_combo_box.h"
#include "app/human_widget.h"
#include "app/left_panel.h"
#include "app/main_window.h"
#include "app/my_slider.h"
#include "app/profile_dialogs.h"
#include "app/right_panel.h"
#include "app/simulated_machine.h"
#include "app/style.h"
#include "app/tests/in_process_headset.h"
#include "app/top_panel.h"
#include "devicelib/win32/in_process_transport.h"
#include "platform/win32/win32_platform.h"

namespace {

// Each name is both the catalogue's name under :/translation and the suffix of the picture files,
// so a spelling changed here must match the resource.
const QStringList kLanguages = {"English",  "Chinese", "French",     "German",  "Italian",
                                "Japanese", "Korean",  "Portuguese", "Russian", "Spanish"};

// main() sets the folder before the first scene runs. The two counters are shared by all scenes
// and end up in the closing message and the exit status.
QString outputDir;
int written = 0;
int failed = 0;

// A picture that cannot be written is counted and reported but does not stop the run, so the other
// pictures are still made.
void save(const QImage& image, const QString& name) {
  const QString path = outputDir + "/" + name + ".png";
  if (image.save(path)) {
    ++written;
  } else {
    ++failed;
    QTextStream(stderr) << "cannot write " << path << "\n";
  }
}

// Grabs a top-level widget, keeping only the part its mask lets through.
QImage grabShaped(QWidget* widget) {
  // Showing delivers the show and resize events, so layouts have run before the grab. The ARGB
  // format gives each pixel an alpha value, which the cutting below needs.
  widget->show();
  QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // An empty mask means an unshaped widget, which is kept whole.
  if (!widget->mask().isEmpty()) {
    // The mask is in the widget's own pixels; the picture may have more (QT_SCALE_FACTOR).
    const qreal ratio = image.devicePixelRatio();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // Converts a picture pixel to widget coordinates: at a ratio of 2, pixel (7, 5) is tested
        // as (3, 2). A value of 0 is fully transparent.
        if (!widget->mask().contains(QPoint(int(x / ratio), int(y / ratio)))) {
          image.setPixel(x, y, 0);
        }
      }
    }
  }
  widget->hide();
  return image;
}

// A dark stage that stands in for the main window behind small widgets.
QWidget* stage(int width, int height) {
  // The caller owns the stage and deletes it, which deletes the widgets placed on it as well.
  auto* widget = new QWidget;
  widget->setStyleSheet(style::panelStyleSheet());
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(0x14, 0x1a, 0x1f));
  widget->setPalette(palette);
  widget->resize(width, height);
  return widget;
}

void bypassButtons() {
  const struct {
    const char* name;
    bool checked;
    bool enabled;
  } states[] = {{"bypass_off", false, true}, {"bypass_on", true, true},
                {"bypass_disabled", false, false}};
  for (const auto& state : states) {
    QWidget* back = stage(120, 120);
    auto* button = new BypassButton(back);
    button->setGeometry(12, 12, 96, 96);
    // setChecked() changes the look without emitting Bypass, so no handler is involved in the
    // picture.
    button->setChecked(state.checked);
    button->setEnabled(state.enabled);
    save(grabShaped(back), state.name);
    delete back;
  }
}

void sliders() {
  QWidget* back = stage(300, 200);
  const int values[] = {-12, -6, 0, 5, 12};
  for (int i = 0; i < 5; ++i) {
    auto* slider = new MySlider(back);
    slider->setRange(-12, 12);
    slider->setValue(values[i]);
    // The five sliders stand at x = 20, 60, 100, 140 and 180, from the lowest value to the
    // highest.
    slider->move(20 + i * 40, 20);
  }
  auto* level = new MySlider(back);
  level->setPlacementMode(MySlider::kLevelSlider);
  level->setRange(0, 100);
  level->setValue(70);
  level->move(240, 20);
  auto* disabled = new MySlider(back);
  disabled->setEnabled(false);
  disabled->move(200, 20);
  save(grabShaped(back), "sliders");
  delete back;
}

void comboBoxes() {
  QWidget* back = stage(260, 300);
  auto* box = new CustomComboBox(back);
  // Eleven entries, more than the eight rows the list shows at once, so the open picture includes
  // the scroll bar.
  box->addItems({"Default", "Rock", "Jazz", "Voice", "Bass Boost", "Treble", "Night",
                 "Cinema", "Arena", "Late Show", "Podcast"});
  box->move(20, 20);
  box->adjustSize();
  save(grabShaped(back), "combobox");
  // The popup list is a window of its own; paint it where it opens, below the box.
  back->show();
  // Row 2, "Jazz", becomes current, so the open list has a highlighted row.
  box->setCurrentIndex(2);
  box->showPopup();
  QWidget* popup = box->view()->window();
  QImage image = back->grab().toImage();
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&image);
    // The popup's corner goes through global coordinates into those of the stage, so the list
    // lands where it would open on screen.
    painter.drawPixmap(back->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
  }
  box->hidePopup();
  back->hide();
  save(image, "combobox_open");
  delete back;
}

void dialogs() {
  // Supplies the style sheet the dialogs inherit. It is declared before them, so they are
  // destroyed first and their parent does not try to delete objects on the stack.
  QWidget parent;
  parent.setStyleSheet(style::windowStyleSheet());
  AddProfile add(&parent);
  save(grabShaped(&add), "dialog_add_profile");
  add.findChild<QLineEdit*>("nameField")->setText("Evening");
  add.findChild<QLineEdit*>("nameField")->show();
  RemoveProfile remove(&parent);
  save(grabShaped(&remove), "dialog_remove_profile");
  ErrorProfile error(&parent);
  error.setErrorText(QObject::tr("This name already exists."));
  save(grabShaped(&error), "dialog_error");
  // The import's naming question and a malformed file.
  AddProfile named(&parent);
  named.setSuggestedName("Studio Phones");
  // Numbers go in as ready text, so the picture shows exactly these digits.
  named.setNote(QObject::tr("Remaining error: %1 dB RMS, %2 dB at most").arg("0.4", "1.3"));
  named.show();
  save(grabShaped(&named), "dialog_import_profile");
  ErrorProfile malformed(&parent);
  malformed.setErrorText(
      QObject::tr("%1, line %2: %3").arg("phones.txt", "3", "Fc needs a number"));
  save(grabShaped(&malformed), "dialog_import_error");
}

// Installs the catalogue of language for as long as it lives; English shows the source texts.
class Language {
 public:
  // Must be created before the widgets of a scene, since texts are translated when tr() runs,
  // often in a constructor. When no catalogue loads, nothing is installed and the source texts
  // show.
  explicit Language(const QString& language) {
    if (translator_.load(":/translation/" + language)) {
      installed_ = QCoreApplication::installTranslator(&translator_);
    }
  }
  ~Language() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
  }

 private:
  QTranslator translator_;
  // Remembers whether there is anything to remove.
  bool installed_ = false;
};

// The main window's ground behind a panel: the background picture from offset on.
class Backdrop : public QWidget {
 public:
  Backdrop(QSize size, QPoint offset) : offset_(offset) {
    setStyleSheet(style::windowStyleSheet());
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The plain colour shows wherever the picture is transparent or does not reach.
    painter.fillRect(rect(), QColor(0x14, 0x1a, 0x1f));
    // Drawing at the negative offset brings that point of the picture to the widget's corner: with
    // (262, 60), picture pixel (262, 60) appears at (0, 0).
    painter.drawPixmap(-offset_, QPixmap(":/main"));
  }

 private:
  QPoint offset_;
};

void speakerDisplays() {
  // In mask, bit n stands for speaker bit n, which lampIndex translates into a lamp of the
  // selected layout. For eight channels 0x63F has bits 0 to 5, 9 and 10 set and lights all eight
  // lamps, while 0x20B has bits 0, 1, 3 and 9 and lights lamps 0, 1, 3 and 6.
  const struct {
    const char* name;
    QList<int> counts;
    int select;
    unsigned mask;
    int nowPlaying;  // -1: not set
  } states[] = {
      {"human_empty", {}, 0, 0, -1},
      {"human_stereo", {2, 4, 6, 8}, 2, 0x1, 0},
      {"human_quad", {2, 4, 6, 8}, 4, 0x11, 0},
      {"human_5_1", {2, 4, 6, 8}, 6, 0x2F, 1},
      {"human_7_1", {2, 4, 6, 8}, 8, 0x63F, 1},
      {"human_7_1_partly", {2, 6, 8}, 8, 0x20B, 1},
  };
  // Lamp index per speaker bit, by channel count (-1: that layout has no such speaker).
  const auto lampIndex = [](int channels, int bit) {
    // One row for each of 2, 4, 6 and 8 channels, one column for each bit from 0 to 10. With four
    // channels, bit 4 is lamp 2, so the mask 0x11 lights lamps 0 and 2.
    static const int kTable[4][11] = {{0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                      {0, 1, -1, -1, 2, 3, -1, -1, -1, -1, -1},
                                      {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1},
                                      {0, 1, 2, 3, 4, 5, -1, -1, -1, 6, 7}};
    // Any count other than 2, 4 or 6 takes the last row.
    const int row = channels == 2 ? 0 : channels == 4 ? 1 : channels == 6 ? 2 : 3;
    return kTable[row][bit];
  };
  for (const auto& state : states) {
    Backdrop back(QSize(480, 180), QPoint(272, 80));
    auto* human = new HumanWidget(&back);
    human->move(10, 10);
    // The offered layouts are set first, so that the selection is made from them.
    human->setSupportedTypes(state.counts);
    human->selectByChannelCount(state.select);
    human->setInfoColumnSpan(216, 440);
    for (int bit = 0; bit < 11; ++bit) {
      // Without a selected layout no lamp is touched; -1 also skips speakers the layout does not
      // have.
      const int index = state.select ? lampIndex(state.select, bit) : -1;
      if (index >= 0) human->SetChannelState(index, (state.mask >> bit) & 1);
    }
    // With -1 the call is left out altogether, so the picture shows the display as it is before
    // anything was reported.
    if (state.nowPlaying >= 0) human->setNowPlaying(state.nowPlaying == 1);
    save(grabShaped(&back), state.name);
  }
}

// A preset file with three presets, for the profile box.
QString writePresets(const QTemporaryDir& dir) {
  // The path is returned even if the file could not be written. The caller's temporary folder must
  // outlive every reader of it.
  const QString path = dir.filePath("Quillon.ini");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    // Each preset is a name followed by ten values, one for each equalizer band.
    file.write(
        "<!DOCTYPE SOLACE><SOLACE><profiles>"
        "<profile><name>Rock</name><value>4</value><value>3</value><value>1</value>"
        "<value>0</value><value>-1</value><value>0</value><value>1</value>"
        "<value>3</value><value>4</value><value>5</value></profile>"
        "<profile><name>Voice</name><value>-4</value><value>-2</value><value>0</value>"
        "<value>2</value><value>4</value><value>4</value><value>3</value>"
        "<value>1</value><value>0</value><value>-2</value></profile>"
        "<profile><name>Footsteps</name><value>-6</value><value>-4</value>"
        "<value>-2</value><value>0</value><value>2</value><value>5</value>"
        "<value>7</value><value>6</value><value>3</value><value>0</value></profile>"
        "</profiles></SOLACE>");
  }
  return path;
}

// Brings a panel into a full state for a picture. The presets are loaded before the saved state is
// applied, so a state naming a preset such as "Rock" finds it in the list.
void equalizerPanel(RightPanel* panel, const QString& presets, const QString& state) {
  panel->setPresetFilePath(presets);
  panel->loadPresetProfiles();
  QDomDocument document;
  document.setContent(state);
  panel->equalizerFromXml(document.documentElement());
  panel->humanWidget()->setSupportedTypes({2, 6, 8});
  panel->selectSystemTypeByChannelCount(8);
  panel->humanWidget()->setNowPlaying(true);
  // Five of the eight lamps are lit, so both looks appear in one picture.
  for (int index : {0, 1, 2, 4, 6}) panel->humanWidget()->SetChannelState(index, true);
}

// The current profile appears a second time in the list of user profiles with the same name and
// values, which makes it a stored profile and not a loose setting.
const char kUserProfileState[] =
    "<equalizer><profile current=\"true\"><name>Late Night</name><value>-3</value>"
    "<value>-2</value><value>0</value><value>1</value><value>2</value><value>2</value>"
    "<value>1</value><value>0</value><value>-2</value><value>-4</value></profile><profiles>"
    "<profile><name>Late Night</name><value>-3</value><value>-2</value><value>0</value>"
    "<value>1</value><value>2</value><value>2</value><value>1</value><value>0</value>"
    "<value>-2</value><value>-4</value></profile></profiles></equalizer>";
// An empty name and no list: band values that belong to no stored profile.
const char kUnnamedState[] =
    "<equalizer><profile current=\"true\"><name></name><value>6</value><value>5</value>"
    "<value>3</value><value>0</value><value>-2</value><value>-2</value><value>0</value>"
    "<value>3</value><value>5</value><value>8</value></profile></equalizer>";

void rightPanels() {
  // Holds the preset file for every panel below and removes it at the end of the function.
  QTemporaryDir dir;
  const QString presets = writePresets(dir);
  const struct {
    const char* name;
    const char* state;
  } states[] = {{"right_panel_user_profile", kUserProfileState},
                {"right_panel_unnamed", kUnnamedState}};
  for (const auto& state : states) {
    Backdrop back(QSize(520, 508), QPoint(262, 60));
    auto* panel = new RightPanel(&back);
    equalizerPanel(panel, presets, state.state);
    save(grabShaped(&back), state.name);
  }
  {
    // The clipping warning beside the heading, and its advice.
    Backdrop back(QSize(520, 508), QPoint(262, 60));
    auto* panel = new RightPanel(&back);
    equalizerPanel(panel, presets, kUnnamedState);
    panel->showClipping(1920);
    QImage image = grabShaped(&back);
    auto* warning = panel->findChild<QWidget*>("clippingWarning");
    QPainter painter(&image);
    painter.setPen(Qt::white);
    // A tool tip is a window of its own and would not be in the grab, so its text is painted 16
    // pixels below the warning. geometry() is relative to the warning's parent, and the mapping
    // takes that parent to be the panel.
    const QPoint at = panel->mapTo(&back, warning->geometry().bottomLeft()) + QPoint(0, 16);
    painter.drawText(QRect(at, QSize(480, 40)), Qt::TextWordWrap, warning->toolTip());
    // The painter must let go of the image before it is saved.
    painter.end();
    save(image, "right_panel_clipping");
  }
  for (const QString& language : kLanguages) {
    // The catalogue is installed before the panel is built and removed after the panel is gone,
    // because locals are destroyed in reverse order.
    const Language installed(language);
    Backdrop back(QSize(520, 508), QPoint(262, 60));
    auto* panel = new RightPanel(&back);
    equalizerPanel(panel, presets,
                   "<equalizer><profile><name>Rock</name><value>4</value>"
                   "<value>3</value><value>1</value><value>0</value>"
                   "<value>-1</value><value>0</value><value>1</value>"
                   "<value>3</value><value>4</value><value>5</value>"
                   "</profile></equalizer>");
    save(grabShaped(&back), "right_panel_" + language);
  }
}

void leftPanels() {
  const struct {
    const char* name;
    const char* language;
    int volume, mic;
    bool volumeMuted, micMuted, micCheck, enabled;
  } states[] = {
      {"left_panel_unmuted", "English", 70, 45, false, false, true, true},
      {"left_panel_muted", "English", 70, 45, true, true, false, true},
      {"left_panel_disabled", "English", 0, 0, false, true, false, false},
      {"left_panel_German", "German", 80, 30, false, true, true, true},
      {"left_panel_Japanese", "Japanese", 80, 30, true, false, true, true},
  };
  for (const auto& state : states) {
    const Language installed(state.language);
    Backdrop back(QSize(238, 312), QPoint(6, 300));
    auto* panel = new LeftPanel(&back);
    panel->setVolumeLevel(state.volume);
    panel->setMicLevel(state.mic);
    // True means muted, for the microphone below as well.
    panel->setVolumeState(state.volumeMuted);
    panel->setMicState(state.micMuted);
    panel->micCheckBox()->setChecked(state.micCheck);
    // The controls are enabled or disabled last, so the disabled picture still shows the levels
    // and mute states set above.
    panel->enableVolumeControls(state.enabled);
    panel->enableMicControls(state.enabled);
    save(grabShaped(&back), state.name);
  }
}

// The panel's own dialogs in every language.
void translatedDialogs() {
  for (const QString& language : kLanguages) {
    const Language installed(language);
    // A new parent and new dialogs for each language, so their texts are looked up in the
    // catalogue just installed.
    QWidget parent;
    parent.setStyleSheet(style::windowStyleSheet());
    AddProfile add(&parent);
    save(grabShaped(&add), "dialog_add_profile_" + language);
    RemoveProfile remove(&parent);
    save(grabShaped(&remove), "dialog_remove_profile_" + language);
    ErrorProfile error(&parent);
    error.setErrorText(QObject::tr("Preset EQ's cannot be erased."));
    save(grabShaped(&error), "dialog_error_" + language);
    ErrorProfile page(&parent);
    // A translated sentence followed by a path that stays the same in all languages, which shows
    // how the dialog copes with a long line.
    page.setErrorText(QObject::tr("This page cannot be found:") +
                      "\n/usr/share/doc/quillon/tonedeck.html");
    save(grabShaped(&page), "dialog_page_error_" + language);
  }
}

void topPanels() {
  for (const QString& language : kLanguages) {
    const Language installed(language);
    // The strip starts at the corner of the background picture and is 5 pixels taller than the
    // panel, so a little ground shows below it.
    Backdrop back(QSize(794, 40), QPoint(0, 0));
    auto* panel = new TopPanel(&back);
    panel->setGeometry(0, 0, 794, 35);
    save(grabShaped(&back), "top_panel_" + language);
  }
}

void aboutBoxes() {
  // One headset serves all languages; it is declared outside the loop and so outlives each dialog
  // that borrows its device and instance.
  InProcessHeadsetRig headset;
  for (const QString& language : kLanguages) {
    const Language installed(language);
    QWidget parent;
    parent.setStyleSheet(style::windowStyleSheet());
    // The audio server's text is passed in, so the picture neither depends on the machine's own
    // server nor waits for it.
    AboutDialog about(&parent, headset.device(), headset.instance(), "PipeWire 1.0.5");
    save(grabShaped(&about), "about_" + language);
  }
}

// Every resource picture on one sheet, on the window's dark ground.
void contactSheet() {
  QStringList names;
  QDirIterator it(":/", QStringList() << "*", QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString name = it.next();
    // Leaves out the translation catalogues and the resources that Qt brings along.
    if (!name.startsWith(":/translation") && !name.startsWith(":/qt-project.org") &&
        !name.startsWith(":/qpdf")) {
      names << name;
    }
  }
  // Sorted by path, so the order on the sheet does not depend on the order in which the resources
  // are listed.
  names.sort();
  const int cell = 140, columns = 8;
  // Rounds up, so a partly filled last row gets its place: 17 names make (17 + 7) / 8 = 3 rows.
  const int rows = (int(names.size()) + columns - 1) / columns;
  QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
  sheet.fill(QColor(0x2a, 0x2f, 0x33));
  QPainter painter(&sheet);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  for (int i = 0; i < names.size(); ++i) {
    // Fills the rows from the left: picture 10 is in column 2 of row 1, at (280, 140).
    const QRect box((i % columns) * cell, (i / columns) * cell, cell, cell);
    QImage image(names[i]);
    // A picture larger than 132 by 116 pixels is scaled down to fit and a smaller one keeps its
    // size. The 24 pixels held back are 4 above the picture and 20 for the caption.
    const QImage shown =
        image.width() > cell - 8 || image.height() > cell - 24
            ? image.scaled(cell - 8, cell - 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
    painter.drawImage(box.x() + (cell - shown.width()) / 2, box.y() + 4, shown);
    // The caption drops the leading ":/" and gives the size of the picture itself, not of the
    // scaled copy.
    painter.drawText(box.adjusted(2, 0, -2, -4), Qt::AlignBottom | Qt::AlignHCenter,
                     names[i].mid(2) + QString(" %1x%2").arg(image.width()).arg(image.height()));
  }
  painter.end();
  save(sheet, "artwork_sheet");
}

// Runs the event loop until done() or ten seconds have passed; counts a failure then.
void settle(const char* what, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 10000) {
      // The scene goes on after a failure and still saves its picture, which then shows the state
      // that was reached.
      ++failed;
      QTextStream(stderr) << "gave up waiting: " << what << "\n";
      return;
    }
    // Handles events for at most about 20 ms and then returns, so the condition and the time limit
    // are tested again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// A settings file for the main window: a user profile current, surround as given.
void writeSettings(const QString& folder, bool surround) {
  QDir().mkpath(folder);
  QFile file(folder + "/Quillon.ini");
  // Without the file the window starts with no saved settings; nothing is counted as failed here.
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QByteArray("<!DOCTYPE SOLACE><SOLACE><mic_check checked=\"true\"/>") +
             kUserProfileState + "<dolby><state>" + (surround ? "on" : "off") +
             "</state></dolby></SOLACE>");
}

// The settings folder must be the one the scene passed to writeSettings(). It is a subfolder
// because the preset file has the same name, Quillon.ini, and lies directly in dir; in one folder
// the second would overwrite the first.
mainWindow::Setup windowSetup(const QTemporaryDir& dir, quillon::win32::Win32Api* platform) {
  mainWindow::Setup setup;
  setup.platform = platform;
  setup.settingsFolder = dir.filePath("settings");
  setup.presetFile = writePresets(dir);
  setup.closeRequests = false;
  setup.watchTrayHost = false;
  return setup;
}

// The main window itself, before any headset is bound, in English and in one CJK language.
void windowPreview() {
  for (const char* language : {"English", "Japanese"}) {
    const Language installed(language);
    // Declared before the window, so the folder still exists while the window is being destroyed.
    QTemporaryDir dir;
    writeSettings(dir.filePath("settings"), true);
    mainWindow window(windowSetup(dir, nullptr));
    save(grabShaped(&window), QString("window_preview_%1").arg(language));
  }
}

// The main window bound to the simulated machine's headset: as bound, with surround on at 7.1
// while five channels carry sound, and the tray menu before and after binding.
void boundWindows() {
  QTemporaryDir dir;
  // Surround starts off, so that the click on the power button further down turns it on.
  writeSettings(dir.filePath("settings"), false);
  SimulatedMachine machine;
  machine.desktop().CoInitializeEx(nullptr, quillon::win32::COINIT_APARTMENTTHREADED);
  // The library's current platform points into machine, so it is set before the window is built
  // and cleared again before machine goes away.
  quillon::win32::setCurrentWin32(&machine.api());
  {
    // The inner block destroys the window before the platform is cleared and COM is closed for
    // this thread.
    mainWindow window(windowSetup(dir, &machine.api()));
    QMenu* tray = window.trayMenu();
    // Taken before the headset is plugged in, for the menu's unbound look.
    save(tray->grab().toImage(), "tray_menu_unbound");
    if (!machine.plug()) {
      ++failed;
      QTextStream(stderr) << "the simulated headset did not start\n";
    }
    window.show();
    auto* volume = window.findChild<QWidget*>("volumeSlider");
    // Being bound is not enough for the picture: the volume control must be enabled too.
    settle("the headset's binding", [&] { return window.isBound() && volume->isEnabled(); });
    save(tray->grab().toImage(), "tray_menu_bound");
    save(grabShaped(&window), "main_window_bound");
    window.show();  // the lamps follow the sound only while the window shows

    window.findChild<QPushButton*>("bypassButton")->click();
    auto* sourceType = window.findChild<QComboBox*>("sourceTypeBox");
    sourceType->setCurrentIndex(sourceType->findText("7.1", Qt::MatchContains));
    quillon::NTSTATUS status = 0;
    auto stream = machine.engine().openRenderStream(machine.renderEndpoint(), &status);
    if (stream) {
      const auto& format = stream->format().Format;
      const int sampleBytes = format.wBitsPerSample / 8;
      // 4800 frames of silence; the loop below gives sound to five channels and leaves the rest at
      // zero.
      std::vector<uint8_t> data(4800u * format.nBlockAlign, 0);
      for (size_t frame = 0; frame < 4800; ++frame) {
        for (int channel : {0, 1, 2, 6, 7}) {  // front pair, centre, sides
          // Writes the highest byte of a little-endian integer sample. With 16-bit samples and 16
          // bytes a frame, channel 2 of frame 1 has its high byte at 16 + 4 + 1 = 21, and the
          // samples alternate between 0x1000 and 0xF000, which is 4096 and -4096. Channel 7 needs
          // a stream of at least eight channels.
          data[frame * format.nBlockAlign + channel * sampleBytes + sampleBytes - 1] =
              (frame % 2) ? 0x10 : 0xF0;
        }
      }
      stream->write(data.data(), quillon::win32::DWORD(data.size()));
    }
    auto* display = window.findChild<HumanWidget*>("humanWidget");
    // The side right lamp belongs to the last channel filled above. The stream stays open until
    // the picture is taken.
    settle("the lamps", [&] { return display->isLampLit(HumanWidget::kSideRight); });
    save(grabShaped(&window), "main_window_surround_7_1");
    if (stream) stream->close();
  }
  quillon::win32::setCurrentWin32(nullptr);
  machine.desktop().CoUninitialize();
}

// Bound to a headset whose platform has no endpoint back end: the level controls stay off.
void windowWithoutEndpoints() {
  QTemporaryDir dir;
  writeSettings(dir.filePath("settings"), true);
  // Clock, transport, platform and window each use the one before, so this order of declaration
  // also gives the right order of destruction.
  quillon::WallClock clock;
  quillon::win32::InProcessTransport transport(clock);
  quillon::win32::Win32Platform platform(transport);
  auto headset = transport.attach(u"USB\\VID_6F3D&PID_5E02\\1", u"Quillon Gaming Headset");
  mainWindow window(windowSetup(dir, &platform));
  window.show();
  // Waits for the binding alone; the volume control stays disabled here, and waiting for it would
  // end in a counted failure after ten seconds.
  settle("the headset's binding", [&] { return window.isBound(); });
  save(grabShaped(&window), "main_window_without_endpoints");
}

// The main window bound to a headset, and its tray menu, in every language.
void windowsByLanguage() {
  quillon::WallClock clock;
  quillon::win32::InProcessTransport transport(clock);
  quillon::win32::Win32Platform platform(transport);
  auto headset = transport.attach(u"USB\\VID_6F3D&PID_5E02\\1", u"Quillon Gaming Headset");
  // The headset stays attached throughout while each language gets a new window with its own
  // settings folder, so one picture cannot affect the next.
  for (const QString& language : kLanguages) {
    const Language installed(language);
    QTemporaryDir dir;
    writeSettings(dir.filePath("settings"), true);
    mainWindow window(windowSetup(dir, &platform));
    window.show();
    settle("the headset's binding", [&] { return window.isBound(); });
    save(grabShaped(&window), "main_window_" + language);
    save(window.trayMenu()->grab().toImage(), "tray_menu_" + language);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must happen before QApplication is created, which picks its platform then. A platform already
  // chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The about boxes print this version, so it has to be set before they are built.
  app.setApplicationVersion("2.0.37");
  outputDir = app.arguments().value(1, "gallery");
  QDir().mkpath(outputDir);
  bypassButtons();
  sliders();
  comboBoxes();
  dialogs();
  translatedDialogs();
  speakerDisplays();
  rightPanels();
  leftPanels();
  topPanels();
  aboutBoxes();
  contactSheet();
  windowPreview();
  boundWindows();
  windowWithoutEndpoints();
  windowsByLanguage();
  QTextStream(stdout) << "wrote " << written << " pictures to " << outputDir << "\n";
  // Nonzero if a picture could not be written, a wait ran out or the simulated headset did not
  // start.
  return failed == 0 ? 0 : 1;
}
