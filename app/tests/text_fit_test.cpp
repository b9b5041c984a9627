// Every text of the panels, dialogs and the main window fits its widget in every language, at
// the fonts the machine has (setup.sh installs them), and every control can be reached by name.
// ctest runs it at scale 1 and 2.
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTranslator>
#include <QtTest>

#include "app/about_dialog.h"
#include "app/human_widget.h"
#include "app/left_panel.h"
#include "app/main_window.h"
#include "app/my_slider.h"
#include "app/profile_dialogs.h"
#include "app/right_panel.h"
#include "app/start_up.h"
#include "app/style.h"
#include "app/tests/bound_window.h"
#include "app/top_panel.h"

namespace {

// Room a push button keeps around its text.
constexpr int kButtonPadding = 2 * 3;

// Names a widget in failure messages. A widget without an object name is given by its class, so an
// unnamed combo box reads "QComboBox".
QString describe(const QWidget* widget) {
  return widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                        : widget->objectName();
}

// A parent with the main window's style sheet, as the panels have in the program.
std::unique_ptr<QWidget> styledWindow(QSize size) {
  // The caller owns the window, and panels made with plain new on top of it are deleted with it as
  // its children. The window has no layout, so a test that needs a given panel geometry sets it
  // itself.
  auto window = std::make_unique<QWidget>();
  window->setStyleSheet(style::windowStyleSheet());
  window->resize(size);
  return window;
}

}  // namespace

// Runs every test once per language: the global data rows supply the name, init() installs that
// translation before the test body builds its widgets, and cleanup() takes it out again. Most
// tests then show one panel or dialog and hand it to checkTexts(), which measures the real fonts
// against the real geometry.
class TextFitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The about box prints this version, so it has to be set before one is built.
    QCoreApplication::setApplicationVersion("2.0.37");
    registerPanelTypes();
  }

  // Called before each test function and for each language. A QVERIFY that fails here keeps the
  // test body from running, so a missing translation is reported as such and not as English texts
  // that happen to fit.
  void init() {
    QFETCH_GLOBAL(QString, language);
    // English is the language of the source texts and has no translation to load.
    if (language != "English") {
      QVERIFY(translator_.load(":/translation/" + language));
      QVERIFY(QCoreApplication::installTranslator(&translator_));
    }
  }
  // In the English run nothing was installed, and removing a translator that is not installed does
  // nothing.
  void cleanup() { QCoreApplication::removeTranslator(&translator_); }

  // Global rows: QtTest repeats all the test functions for each of them. Apart from English, the
  // row's name is also the name of the translation resource that init() loads.
  void initTestCase_data() {
    QTest::addColumn<QString>("language");
    for (const char* language : {"English", "Chinese", "French", "German", "Italian", "Japanese",
                                 "Korean", "Portuguese", "Russian", "Spanish"}) {
      QTest::newRow(language) << QString(language);
    }
  }

  void leftPanel() {
    auto window = styledWindow({300, 400});
    auto* panel = new LeftPanel(window.get());
    window->show();
    checkTexts(panel);
  }

  void rightPanel() {
    auto window = styledWindow({600, 600});
    auto* panel = new RightPanel(window.get());
    panel->setPresetFilePath(QString());
    panel->loadPresetProfiles();
    panel->humanWidget()->setSupportedTypes({2, 4, 6, 8});
    window->show();
    // Both states are measured, since the one not set would otherwise go unchecked.
    for (bool multichannel : {false, true}) {
      panel->humanWidget()->setNowPlaying(multichannel);
      panel->repaint();  // the information column takes its span on painting
      checkTexts(panel);
    }
    // The speaker display stays clear of the equalizer heading below it.
    const QLabel* heading = panel->findChild<QLabel*>("equalizerLabel");
    const HumanWidget* human = panel->humanWidget();
    const QLabel* lowest = human->findChild<QLabel*>("listener");
    // The listener's geometry is in its parent's coordinates, so it is mapped from the speaker
    // display to the panel before it is compared with the heading's y.
    QVERIFY(human->mapTo(panel, lowest->geometry().bottomLeft()).y() < heading->y());
  }

  void topPanel() {
    auto window = styledWindow({794, 636});
    auto* panel = new TopPanel(window.get());
    // Nothing lays the panel out inside the bare window, so it gets the strip at the top by hand.
    panel->setGeometry(0, 0, 794, 35);
    window->show();
    checkTexts(panel);
    QFETCH_GLOBAL(QString, language);
    const QLabel* title = panel->findChild<QLabel*>("title");
    // The information button is the leftmost of the row. As the title is centred, one that is too
    // wide also runs off the left edge: 800 px in a panel of 794 would start at 397 - 400 = -3,
    // which the check on x() catches.
    const QWidget* first = panel->findChild<QWidget*>("informationButton");
    // Clear of the buttons by at least one button's width.
    QVERIFY2(title->geometry().right() + 16 < first->x() && title->x() >= 0,
             qPrintable(language + ": the title \"" + title->text() + "\" meets the buttons"));
  }

  void aboutDialog() {
    auto window = styledWindow({794, 636});
    // With no device and no instance the dialog still has its captions to measure. The server text
    // has two digits in each later part of the version, which makes that line a long one.
    AboutDialog dialog(window.get(), nullptr, nullptr, "PipeWire 10.10.10");
    dialog.show();
    checkTexts(&dialog);
    QFETCH_GLOBAL(QString, language);
    const QLabel* notice = dialog.findChild<QLabel*>("licenceNotice");
    // bottom() is the last row inside a widget, so "less than y" means no shared row: with the
    // notice at 244, a line ending at 243 passes and one ending at 244 fails.
    for (const char* name :
         {"softwareVersion", "driverVersion", "audioController", "audioServer"}) {
      const QLabel* line = dialog.findChild<QLabel*>(name);
      QVERIFY2(line->geometry().bottom() < notice->y(),
               qPrintable(language + ": \"" + line->text() + "\" runs into the notice"));
    }
    QVERIFY2(notice->geometry().bottom() < dialog.findChild<QWidget*>("okButton")->y(),
             qPrintable(language + ": the notice runs into the OK button"));
  }

  void profileDialogs() {
    auto window = styledWindow({794, 636});
    AddProfile add(window.get());
    RemoveProfile remove(window.get());
    ErrorProfile error(window.get());
    // The casts give the list one element type, which the two dialog classes alone would not.
    for (QDialog* dialog : {static_cast<QDialog*>(&add), static_cast<QDialog*>(&remove)}) {
      dialog->show();
      checkTexts(dialog);
    }
    error.show();
    for (const char* text : {"This name is not valid.", "This name already exists.",
                             "Preset EQ's cannot be erased."}) {
      // The text is looked up in the QObject context. One without a translation there comes back
      // unchanged and is measured in English.
      error.setErrorText(QObject::tr(text));
      checkTexts(&error);
    }
  }

  // The whole window, bound to a headset, as the user meets it.
  void mainWindowTexts() {
    // The rig and the headset are declared before the window, so they are destroyed after it and
    // the window never outlives what it is bound to.
    InProcessWindowRig rig;
    auto headset = rig.attach();
    mainWindow window(rig.setup());
    window.show();
    // Runs the event loop until the window is bound, because the binding need not be finished when
    // show() returns.
    QTRY_VERIFY(window.isBound());
    window.findChild<HumanWidget*>()->setSupportedTypes({2, 4, 6, 8});
    for (int type = 0; type < 4; ++type) {
      // Each source type is selected in turn, so that texts which depend on the choice are
      // measured in each state.
      window.findChild<QComboBox*>("sourceTypeBox")->setCurrentIndex(type);
      checkTexts(&window);
    }
  }

  // The value a band slider pops up sits above the band's name, not over it.
  void valueBadge() {
    auto window = styledWindow({600, 600});
    auto* panel = new RightPanel(window.get());
    panel->setPresetFilePath(QString());
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    style::setSliderToolTipsEnabled(true);
    for (int band : {0, 9}) {
      auto* slider = panel->findChild<MySlider*>(QString("bandSlider%1").arg(band));
      const QLabel* name = panel->findChild<QLabel*>(QString("bandLabel%1").arg(band));
      // Setting a slider to the value it already has signals nothing. Going through -11 first
      // makes the step to -12 a real change, even if the slider stood at -12 before.
      slider->setValue(-11);
      slider->setValue(-12);
      QWidget* tip = nullptr;
      // Qt shows tool tips in a private top-level class, which can be recognised only by its name.
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
      }
      QVERIFY2(tip != nullptr, "no value badge");
      // The badge is a window of its own, so its frame is in screen coordinates and the label's
      // area must be mapped there too.
      const QRect nameArea(name->mapToGlobal(QPoint(0, 0)), name->size());
      QVERIFY2(!tip->frameGeometry().intersects(nameArea),
               qPrintable(QString("band %1: the badge covers \"%2\"").arg(band).arg(name->text())));
      QVERIFY(tip->frameGeometry().bottom() < slider->mapToGlobal(slider->rect().bottomLeft()).y());
    }
    style::setSliderToolTipsEnabled(false);
  }

  // The window is never shown and visibility is not asked for, so controls that start out hidden
  // need a name as well.
  void accessibleNames() {
    auto window = styledWindow({794, 636});
    auto* left = new LeftPanel(window.get());
    auto* right = new RightPanel(window.get());
    right->setPresetFilePath(QString());
    right->loadPresetProfiles();
    auto* top = new TopPanel(window.get());
    AboutDialog about(window.get(), nullptr, nullptr, QString());
    QFETCH_GLOBAL(QString, language);
    for (QWidget* root : {static_cast<QWidget*>(left), static_cast<QWidget*>(right),
                          static_cast<QWidget*>(top), static_cast<QWidget*>(&about)}) {
      for (QWidget* control : root->findChildren<QWidget*>()) {
        const auto* button = qobject_cast<QAbstractButton*>(control);
        // Buttons, sliders and combo boxes count as controls. Scroll bars are sliders too, which
        // is why those of the popups have to be left out below.
        const bool interactive = button != nullptr || qobject_cast<QAbstractSlider*>(control) ||
                                 qobject_cast<QComboBox*>(control);
        // The combo boxes' popups are windows of their own, with their own scroll bars.
        if (!interactive || control->window() != root->window()) continue;
        // A button's own text serves as its name. Sliders and combo boxes have no such text and
        // need an accessible name.
        const bool named = !control->accessibleName().isEmpty() ||
                           (button != nullptr && !button->text().isEmpty());
        QVERIFY2(named, qPrintable(language + ": " + describe(control) + " has no name"));
        // A button that shows only a picture needs a tooltip besides its accessible name, for
        // users who see the picture but hear no name.
        if (button != nullptr && button->text().isEmpty()) {
          QVERIFY2(!button->toolTip().isEmpty(),
                   qPrintable(language + ": " + describe(control) + " has no tooltip"));
        }
      }
    }
  }

 private:
  // Every shown text of root fits the widget that shows it, and every label lies inside its
  // parent, so that nothing is clipped.
  void checkTexts(QWidget* root) {
    QFETCH_GLOBAL(QString, language);
    // Layouts are recalculated through posted events. Without delivering them here the geometry
    // could still be the one from before the last change of text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QLabel* label : root->findChildren<QLabel*>()) {
      // isVisibleTo() asks whether the label would show if root did, so only labels hidden on
      // purpose, or inside something hidden, are passed over.
      if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
      const QRect room = label->contentsRect();
      const QFontMetrics metrics = label->fontMetrics();
      const int needed =
          label->wordWrap()
              ? label->heightForWidth(label->width())
              : metrics.boundingRect(room, int(label->alignment()), label->text()).height();
      const QString what = language + ": \"" + label->text() + "\" (" + describe(label) + ")";
      // Unwrapped, the whole text must fit across; wrapped, each piece between two places
      // where a line may break must (words, or characters in Chinese and Japanese).
      const QStringList pieces =
          label->wordWrap() ? unbreakablePieces(label->text()) : QStringList{label->text()};
      for (const QString& piece : pieces) {
        // The large rectangle puts no limit on the text, so this is its natural width. In a text
        // with line breaks of its own, the widest line counts.
        const int width = metrics.boundingRect(QRect(0, 0, 10000, 10000), 0, piece).width();
        QVERIFY2(width <= room.width(),
                 qPrintable(what + QString(": \"%1\" needs %2 px across, has %3")
                                       .arg(piece)
                                       .arg(width)
                                       .arg(room.width())));
      }
      QVERIFY2(
          needed <= label->height(),
          qPrintable(what + QString(" needs %1 px down, has %2").arg(needed).arg(label->height())));
      QVERIFY2(!clipped(label, root), qPrintable(what + " is clipped"));
    }
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
      if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
      // A text 70 px wide needs a button of at least 76.
      const int width = button->fontMetrics().horizontalAdvance(button->text()) + kButtonPadding;
      QVERIFY2(width <= button->width(),
               qPrintable(language + ": \"" + button->text() + "\" (" + describe(button) +
                          QString(") needs %1 px, has %2").arg(width).arg(button->width())));
      QVERIFY2(!clipped(button, root),
               qPrintable(language + ": " + describe(button) + " is clipped"));
    }
    for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
      // The size hint already includes the box and the gap beside the text, so no padding is added
      // here.
      QVERIFY2(box->sizeHint().width() <= box->width(),
               qPrintable(language + ": \"" + box->text() + "\" is cut off"));
    }
    for (QComboBox* box : root->findChildren<QComboBox*>()) {
      if (!box->isVisibleTo(root)) continue;
      QVERIFY2(!clipped(box, root), qPrintable(language + ": " + describe(box) + " is clipped"));
      // The room the box's style leaves for the text beside its padding, frame and arrow.
      QStyleOptionComboBox option;
      // The combo box fills in such an option itself only in a protected method, so the fields the
      // style needs are set by hand. Editable and frame must match the box, or the style would
      // work out a different text area.
      option.initFrom(box);
      option.editable = box->isEditable();
      option.frame = box->hasFrame();
      option.subControls = QStyle::SC_All;
      const int room =
          box->style()
              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
              .width();
      // All entries are measured and not just the current one, as any of them may be selected
      // later.
      for (int i = 0; i < box->count(); ++i) {
        const int width = box->fontMetrics().horizontalAdvance(box->itemText(i));
        QVERIFY2(width <= room,
                 qPrintable(language + ": \"" + box->itemText(i) + "\" (" + describe(box) +
                            QString(") needs %1 px, has %2").arg(width).arg(room)));
      }
    }
  }

  // Splits text at the places where a line may break. "OK now" has boundaries at 3 and 6 and gives
  // "OK" and "now": the end of the text is a boundary too, so the last piece is not lost. Pieces
  // are trimmed because a space at the end of a line needs no room.
  static QStringList unbreakablePieces(const QString& text) {
    QStringList pieces;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (breaks.toNextBoundary() != -1) {
      pieces << text.mid(start, breaks.position() - start).trimmed();
      start = breaks.position();
    }
    return pieces;
  }

  // Whether some ancestor up to root cuts a part of widget away.
  static bool clipped(const QWidget* widget, const QWidget* root) {
    QRect area = widget->rect();
    // Each step moves the area into the parent's coordinates and compares it with the parent's
    // rectangle. A label 100 px wide at x = 5 in a parent of 100 covers 5 to 104, beyond 99, and
    // is clipped. Root must be an ancestor of widget, or the walk would run past the topmost
    // parent.
    for (const QWidget* w = widget; w != root; w = w->parentWidget()) {
      area.translate(w->pos());
      if (!w->parentWidget()->rect().contains(area)) return true;
    }
    return false;
  }

  // The application keeps only a pointer to an installed translator, so it lives in the test
  // object and not in init(). Loading the next language replaces its contents.
  QTranslator translator_;
};

QTEST_MAIN(TextFitTest)
#include "text_fit_test.moc"
