// Renders the panel's widgets and dialogs offscreen to PNG files for review.
//   tonedeck_gallery [OUTPUT_DIR]   (default: ./gallery)
// Each picture shows a widget as the window style sheet draws it; shaped dialogs keep their
// window mask, so the cut-away corners come out transparent.
#include <QAbstractItemView>
#include <QApplication>
#include <QBitmap>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>
#include <QTranslator>
#include <QWidget>

#include "app/bypass_button.h"
#include "app/custom_combo_box.h"
#include "app/my_slider.h"
#include "app/profile_dialogs.h"
#include "app/style.h"

namespace {

QString outputDir;
int written = 0;
int failed = 0;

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
  widget->show();
  QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  if (!widget->mask().isEmpty()) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (!widget->mask().contains(QPoint(x, y))) image.setPixel(x, y, 0);
      }
    }
  }
  widget->hide();
  return image;
}

// A dark stage that stands in for the main window behind small widgets.
QWidget* stage(int width, int height) {
  auto* widget = new QWidget;
  widget->setStyleSheet(style::windowStyleSheet());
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
  box->addItems({"Default", "Rock", "Jazz", "Voice", "Bass Boost", "Treble", "Night",
                 "Cinema", "Arena", "Late Show", "Podcast"});
  box->move(20, 20);
  box->adjustSize();
  save(grabShaped(back), "combobox");
  // The popup list is a window of its own; paint it where it opens, below the box.
  back->show();
  box->setCurrentIndex(2);
  box->showPopup();
  QWidget* popup = box->view()->window();
  QImage image = back->grab().toImage();
  {
    QPainter painter(&image);
    painter.drawPixmap(back->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
  }
  box->hidePopup();
  back->hide();
  save(image, "combobox_open");
  delete back;
}

void dialogs() {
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
}

// The dialogs in languages whose texts run longest, to check that they fit.
void translatedDialogs() {
  for (const char* language : {"German", "Russian", "French"}) {
    QTranslator translator;
    if (!translator.load(QString(":/translation/") + language)) continue;
    QCoreApplication::installTranslator(&translator);
    QWidget parent;
    parent.setStyleSheet(style::windowStyleSheet());
    RemoveProfile remove(&parent);
    save(grabShaped(&remove), QString("dialog_remove_profile_%1").arg(language));
    ErrorProfile error(&parent);
    error.setErrorText(QObject::tr("Preset EQ's cannot be erased."));
    save(grabShaped(&error), QString("dialog_error_%1").arg(language));
    QCoreApplication::removeTranslator(&translator);
  }
}

// Every resource picture on one sheet, on the window's dark ground.
void contactSheet() {
  QStringList names;
  QDirIterator it(":/", QStringList() << "*", QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString name = it.next();
    if (!name.startsWith(":/translation") && !name.startsWith(":/qt-project.org") &&
        !name.startsWith(":/qpdf")) {
      names << name;
    }
  }
  names.sort();
  const int cell = 140, columns = 8;
  const int rows = (int(names.size()) + columns - 1) / columns;
  QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
  sheet.fill(QColor(0x2a, 0x2f, 0x33));
  QPainter painter(&sheet);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  for (int i = 0; i < names.size(); ++i) {
    const QRect box((i % columns) * cell, (i / columns) * cell, cell, cell);
    QImage image(names[i]);
    const QImage shown =
        image.width() > cell - 8 || image.height() > cell - 24
            ? image.scaled(cell - 8, cell - 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
    painter.drawImage(box.x() + (cell - shown.width()) / 2, box.y() + 4, shown);
    painter.drawText(box.adjusted(2, 0, -2, -4), Qt::AlignBottom | Qt::AlignHCenter,
                     names[i].mid(2) + QString(" %1x%2").arg(image.width()).arg(image.height()));
  }
  painter.end();
  save(sheet, "artwork_sheet");
}

// The artwork put together roughly where the main window will place it.
void windowPreview() {
  QImage image(794, 636, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.drawImage(0, 0, QImage(":/main"));
  QFont font = painter.font();
  font.setPixelSize(22);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, 792, 35), Qt::AlignCenter,
                   QObject::tr("Quillon Gaming Headset Control Panel"));
  const char* top[] = {":/toppanel/information_N", ":/toppanel/help_N", ":/toppanel/globe_N",
                       ":/toppanel/minimize_N"};
  for (int i = 0; i < 4; ++i) painter.drawImage(792 - 32 - (4 - i) * 17, 12, QImage(top[i]));
  painter.drawImage(76, 70, QImage(":/powerBtn/power_A"));
  painter.drawImage(40, 190, QImage(":/logo/headphones_N"));
  painter.drawImage(100, 205, QImage(":/logo/_N"));
  painter.drawImage(6, 300, QImage(":/leftpanel/main"));
  painter.drawImage(262, 60, QImage(":/rightpanel/main"));
  const QPoint man(262 + 10 + 65, 60 + 30 + 30);
  painter.drawImage(man, QImage(":/human/man"));
  const struct {
    const char* name;
    int x, y;
  } lamps[] = {{":/human/_left_A", -32, 60 - 32},   {":/human/_right_A", 120 - 32, 60 - 32},
               {":/human/_front_A", 60 - 32, -32},  {":/human/_frontleft_A", -11, -11},
               {":/human/_frontright_N", 120 - 33, -11}, {":/human/_backleft_N", -22, 120 - 33},
               {":/human/_backright_A", 120 - 22, 120 - 33}, {":/human/_low_A", -50, 0}};
  for (const auto& lamp : lamps) painter.drawImage(man + QPoint(lamp.x, lamp.y), QImage(lamp.name));
  painter.end();
  const QBitmap mask(":/mask");
  const QRegion shape(mask);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!shape.contains(QPoint(x, y))) image.setPixel(x, y, 0);
    }
  }
  save(image, "window_preview");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  outputDir = app.arguments().value(1, "gallery");
  QDir().mkpath(outputDir);
  bypassButtons();
  sliders();
  comboBoxes();
  dialogs();
  translatedDialogs();
  contactSheet();
  windowPreview();
  QTextStream(stdout) << "wrote " << written << " pictures to " << outputDir << "\n";
  return failed == 0 ? 0 : 1;
}
