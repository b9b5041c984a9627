// Text contrast in every window the panel opens: each text's colour, as the style sheets leave
// it in the widget's palette, against the pixels drawn behind it (the window rendered with
// that text taken away), at least 4.5:1. Disabled controls are left out: their grey says they
// cannot be used.
#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/about_dialog.h"
#include "app/main_window.h"
#include "app/profile_dialogs.h"
#include "app/start_up.h"
#include "app/tests/bound_window.h"

namespace {

constexpr double kLeastContrast = 4.5;

double luminance(QRgb rgb) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A widget's shown text, a way to take it away and one to put it back, and where it is drawn.
struct ShownText {
  QString text;
  std::function<void(const QString&)> set;
  int alignment = Qt::AlignCenter;
};

ShownText shownText(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->pixmap().isNull() && label->textFormat() != Qt::RichText) {
      return {label->text(), [label](const QString& t) { label->setText(t); },
              int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0)};
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    return {button->text(), [button](const QString& t) { button->setText(t); }};
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    return {edit->text(), [edit](const QString& t) { edit->setText(t); },
            Qt::AlignLeft | Qt::AlignVCenter};
  } else if (auto* box = qobject_cast<QComboBox*>(widget); box && !box->isEditable()) {
    const int row = box->currentIndex();
    return {box->currentText(),
            [box, row](const QString& t) {
              const QSignalBlocker blocker(box->model());
              box->setItemText(row, t);
              box->update();
            },
            Qt::AlignLeft | Qt::AlignVCenter};
  }
  return {};
}

}  // namespace

class ContrastTest : public QObject {
  Q_OBJECT

 private:
  InProcessWindowRig rig_;
  std::shared_ptr<quillon::win32::InProcessHeadset> headset_;
  std::unique_ptr<mainWindow> window_;
  QTranslator translator_;

  // Every enabled, shown text of window with less contrast than it needs.
  static QStringList lowContrast(QWidget* window) {
    QStringList findings;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    int checked = 0;
    for (QWidget* widget : widgets) {
      if (!widget->isVisible() || !widget->isEnabled() || widget->window() != window) continue;
      ShownText shown = shownText(widget);
      if (shown.text.trimmed().isEmpty()) continue;
      const QRgb ink = widget->palette().color(QPalette::Active, widget->foregroundRole()).rgb();
      const QRect area = widget->fontMetrics()
                             .boundingRect(widget->contentsRect(), shown.alignment, shown.text)
                             .intersected(widget->rect());
      shown.set(QString());
      const QImage behind =
          window->grab(QRect(widget->mapTo(window, area.topLeft()), area.size())).toImage();
      shown.set(shown.text);
      // The darkest tenth of the pixels behind the text (or the lightest, for dark text)
      // decide, so a stray pixel of a picture's edge does not.
      QList<double> ratios;
      for (int y = 0; y < behind.height(); ++y) {
        for (int x = 0; x < behind.width(); ++x) ratios << contrast(ink, behind.pixel(x, y));
      }
      if (ratios.isEmpty()) continue;
      std::sort(ratios.begin(), ratios.end());
      const double ratio = ratios.at(ratios.size() / 10);
      ++checked;
      if (ratio < kLeastContrast) {
        findings << QString("%1 \"%2\" (%3): %4:1, ink %5")
                        .arg(widget->metaObject()->className(), shown.text, widget->objectName())
                        .arg(ratio, 0, 'f', 2)
                        .arg(QColor(ink).name());
      }
    }
    if (checked == 0) findings << "no text checked";
    return findings;
  }

  void check(QWidget* window) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QStringList findings = lowContrast(window);
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join("\n")));
  }

 private slots:
  void initTestCase() {
    registerPanelTypes();
    QCoreApplication::setApplicationVersion(kApplicationVersion);
    headset_ = rig_.attach();
    window_ = std::make_unique<mainWindow>(rig_.setup());
    window_->show();
    QTRY_VERIFY(window_->isBound());
  }
  void cleanupTestCase() {
    window_.reset();
    headset_.reset();
  }

  // A long and a short language, and one with its own script.
  void init() {
    QFETCH_GLOBAL(QString, language);
    if (language != "English") QVERIFY(translator_.load(":/translation/" + language));
    QCoreApplication::installTranslator(&translator_);
  }
  void cleanup() { QCoreApplication::removeTranslator(&translator_); }
  void initTestCase_data() {
    QTest::addColumn<QString>("language");
    for (const char* language : {"English", "German", "Japanese"}) {
      QTest::newRow(language) << QString(language);
    }
  }

  void mainWindowTexts() { check(window_.get()); }

  void panelDialogs() {
    AboutDialog about(window_.get(), nullptr, nullptr, "PipeWire 1.0");
    check(&about);
    AddProfile add(window_.get());
    check(&add);
    RemoveProfile remove(window_.get());
    check(&remove);
    ErrorProfile error(window_.get());
    error.setErrorText(QObject::tr("This name already exists."));
    check(&error);
  }

  // The standard dialogs the window opens keep the desktop's readable colours.
  void standardDialogs() {
    QFileDialog files(window_.get(), "Import");
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setNameFilters({"Correction curves (*.txt *.csv)", "All files (*)"});
    check(&files);
    QMessageBox message(QMessageBox::Warning, "Title", "A message for the user.",
                        QMessageBox::Ok | QMessageBox::Cancel, window_.get());
    check(&message);
  }

  // The check itself: white on white is caught, black on white is not.
  void checkFindsLowContrast() {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    auto* readable = new QLabel("Readable", &window);
    auto* faint = new QLabel("Faint", &window);
    faint->move(0, 40);
    readable->setStyleSheet("QLabel { color: black; }");
    faint->setStyleSheet("QLabel { color: rgb(230, 230, 230); }");
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList findings = lowContrast(&window);
    QCOMPARE(findings.size(), 1);
    QVERIFY2(findings.first().startsWith("QLabel \"Faint\""), qPrintable(findings.first()));
  }
};

QTEST_MAIN(ContrastTest)
#include "contrast_test.moc"
