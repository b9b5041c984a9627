// The style, the sliders, the dialogs, the surround button, the combo box, the artwork and the
// translation catalogues.
#include <QAbstractItemView>
#include <QBitmap>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>
#include <QTranslator>
#include <QtTest>

#include "app/bypass_button.h"
#include "app/custom_combo_box.h"
#include "app/left_panel.h"
#include "app/my_slider.h"
#include "app/profile_dialogs.h"
#include "app/style.h"
#include "app/texts.h"

namespace {

// Builds the event with the point in widget coordinates and the same point mapped to the screen,
// so a handler may read either. The mapping uses the widget's place at the time of the call: once
// a drag has moved the dialog, the same local point gives another global one. For a move, button
// is NoButton and buttons holds what is pressed meanwhile.
QMouseEvent mouse(QEvent::Type type, QWidget* widget, QPoint local, Qt::MouseButton button,
                  Qt::MouseButtons buttons) {
  return QMouseEvent(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, buttons,
                     Qt::NoModifier);
}

// Takes the event by value so that a temporary gets an address for sendEvent. Delivery is
// synchronous, so the next line can check the effect. The event goes to the given widget itself,
// even when a child lies under the point; dialogDrag builds on that.
void send(QWidget* widget, QMouseEvent event) { QApplication::sendEvent(widget, &event); }

}  // namespace

// QtTest runs the private slots one after the other, and a slot with a _data partner once per row
// of it. The helpers at the end are in a plain private section so that they are not taken for
// tests. Widgets live only within one test; what outlasts a test is process-wide: the slider
// tooltip switch, a visible tooltip and an installed translator.
class WidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test and each data row, also after a failed one. A failing QCOMPARE or QVERIFY
  // returns from the test at once, so a reset at the end of sliderToolTipShown would be skipped
  // and the next row would start with the switch on.
  void cleanup() {
    style::setSliderToolTipsEnabled(false);
    QToolTip::hideText();
  }

  // The window's style reaches the panels' texts and its own dialogs, but not a standard dialog
  // the window opens: that keeps the desktop's colours and font.
  void windowStyleSheet() {
    // The window is on the stack and owns the panel and the dialogs made below, which are deleted
    // with it. It is their parent because a style sheet passes from a widget to its children,
    // dialogs included; without the parent the test would prove nothing.
    QWidget window;
    window.setStyleSheet(style::windowStyleSheet());
    auto* panel = new LeftPanel(&window);
    auto* ownDialog = new ErrorProfile(&window);
    auto* fileDialog = new QFileDialog(&window);
    // A native file dialog is drawn by the platform and has no Qt labels or buttons to look at.
    fileDialog->setOption(QFileDialog::DontUseNativeDialog);
    auto* messageBox =
        new QMessageBox(QMessageBox::Warning, "Title", "Text", QMessageBox::Ok, &window);
    // Showing polishes the widgets, which is when the style sheet reaches their palettes and
    // fonts. Read earlier, the colours could still be the unstyled ones. The panel is an ordinary
    // child and is shown with the window. The casts give the list one element type.
    for (QWidget* widget : {static_cast<QWidget*>(&window), static_cast<QWidget*>(ownDialog),
                            static_cast<QWidget*>(fileDialog), static_cast<QWidget*>(messageBox)}) {
      widget->show();
    }
    const QColor white(255, 255, 255);
    QLabel* styled = panel->findChild<QLabel*>();
    QVERIFY(styled != nullptr);
    QCOMPARE(styled->palette().color(QPalette::WindowText), white);
    QCOMPARE(ownDialog->findChild<QLabel*>()->palette().color(QPalette::WindowText), white);
    const QFont desktopFont = QApplication::font();
    for (QWidget* dialog : {static_cast<QWidget*>(fileDialog), static_cast<QWidget*>(messageBox)}) {
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // The loop visits labels the test did not make itself, so a failure has to name the dialog
        // class and the label text to be traceable.
        const QString what =
            QString(dialog->metaObject()->className()) + " label \"" + label->text() + "\"";
        QVERIFY2(label->palette().color(QPalette::WindowText) != white, qPrintable(what));
        // pixelSize() is -1 for a font set in points, which passes here too; only a label that is
        // exactly 18 pixels fails.
        QVERIFY2(label->font().pixelSize() != 18, qPrintable(what));
        QCOMPARE(label->font().family(), desktopFont.family());
      }
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // Names the Active group on both sides. Without it the colour would come from the widget's
        // current group, and the two dialogs cannot both be the active window.
        QCOMPARE(button->palette().color(QPalette::Active, QPalette::ButtonText),
                 QApplication::palette().color(QPalette::Active, QPalette::ButtonText));
      }
    }
    // The text is compared character by character, double spaces included, so even a change of
    // spacing in the constant fails here.
    QCOMPARE(QString(style::kWhiteValueLabel),
             QString("QLabel {  color: rgb(255, 255, 255);  font: normal 14px  \"Tahoma\" }"));
  }

  // ---- MySlider ----------------------------------------------------------------------------

  void sliderToolTipPosition_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QPoint>("offset");  // from the slider's global top-left corner
    // The level rows lie on one line: the tip travels 128 pixels, from y = 112 at the minimum to y
    // = -16 at the maximum. Halfway, 112 - 128 * 50 / 100 gives 48. The x offset stays at -25,
    // left of the slider.
    QTest::newRow("level at maximum") << 0 << 0 << 100 << 100 << QPoint(-25, -16);
    QTest::newRow("level at minimum") << 0 << 0 << 100 << 0 << QPoint(-25, 112);
    QTest::newRow("level halfway") << 0 << 0 << 100 << 50 << QPoint(-25, 48);
    // In mode 1 the place does not depend on the value: both ends of the range expect the same
    // point, 137 pixels below the slider's top.
    QTest::newRow("band at -12") << 1 << -12 << 12 << -12 << QPoint(0, 137);
    QTest::newRow("band at +12") << 1 << -12 << 12 << 12 << QPoint(0, 137);
  }
  void sliderToolTipPosition() {
    QFETCH(int, mode);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QPoint, offset);
    QWidget window;
    // Neither the window nor the slider sits at the origin, so a result in local coordinates, or
    // one that leaves out the window's position, cannot pass by chance.
    window.move(200, 100);
    MySlider slider(&window);
    slider.move(30, 40);
    slider.setPlacementMode(mode);
    slider.setRange(minimum, maximum);
    // Nothing here sizes the slider, so this is the size it gives itself. The expected offsets
    // hold for this height; another size needs new offsets in the rows.
    QCOMPARE(slider.size(), QSize(26, 158));
    QCOMPARE(slider.toolTipPosition(value), slider.mapToGlobal(QPoint(0, 0)) + offset);
  }

  void sliderToolTipShown_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("shown");
    // The tip needs both conditions, and each of the other rows takes away just one of them.
    QTest::newRow("enabled, active window") << true << true << true;
    QTest::newRow("disabled switch") << false << true << false;
    QTest::newRow("inactive window") << true << false << false;
  }
  void sliderToolTipShown() {
    QFETCH(bool, enabled);
    QFETCH(bool, active);
    QFETCH(bool, shown);
    QWidget window;
    MySlider slider(&window);
    slider.setRange(-12, 12);
    // No setPlacementMode() was called: a new slider starts as a band slider.
    QCOMPARE(slider.placementMode(), int(MySlider::kBandSlider));
    QCOMPARE(slider.pageStep(), 1);
    window.show();
    // Only this branch waits, because activation arrives through the event loop. In the inactive
    // row the value is set right after show(), without the loop being run by the test in between.
    if (active) {
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    style::setSliderToolTipsEnabled(enabled);
    slider.setValue(-7);
    // The toolTip property is checked in the rows without a visible tip as well: the value text is
    // set there too, only the popup is held back.
    QCOMPARE(slider.toolTip(), QString("-7"));
    QCOMPARE(QToolTip::isVisible(), shown);
    if (shown) QCOMPARE(QToolTip::text(), QString("-7"));
  }

  // ---- BypassButton ------------------------------------------------------------------------

  void bypassButton_data() {
    QTest::addColumn<bool>("start");
    // Each character is one step, done in order: "cc" clicks twice, so the signal carries true and
    // then false, and the button ends unchecked.
    QTest::addColumn<QString>("actions");  // c = click, 1/0 = setState, n/f = dolby on/off
    QTest::addColumn<QList<bool>>("emitted");
    QTest::addColumn<bool>("end");
    QTest::newRow("two clicks") << false << "cc" << QList<bool>{true, false} << false;
    // setState() emits only on a change: "1" on an unchecked button gives one true, on a checked
    // one nothing. The document rows expect the same of dolbyFromXml().
    QTest::newRow("setState on an unchecked button") << false << "1" << QList<bool>{true} << true;
    QTest::newRow("setState on a checked button") << true << "1" << QList<bool>{} << true;
    QTest::newRow("setState off when off") << false << "0" << QList<bool>{} << false;
    QTest::newRow("setState off when on") << true << "0" << QList<bool>{false} << false;
    QTest::newRow("document says on") << false << "n" << QList<bool>{true} << true;
    QTest::newRow("document repeats the state") << true << "n" << QList<bool>{} << true;
    QTest::newRow("document says off") << true << "f" << QList<bool>{false} << false;
  }
  void bypassButton() {
    QFETCH(bool, start);
    QFETCH(QString, actions);
    QFETCH(QList<bool>, emitted);
    QFETCH(bool, end);
    BypassButton button;
    QVERIFY(button.isCheckable());
    QVERIFY(!button.isChecked());
    // Set before the spies are connected, so bringing the button to its start state does not count
    // as an emission.
    button.setChecked(start);
    QSignalSpy spy(&button, &BypassButton::Bypass);
    // The string form connects to the signature without an argument. Its count must equal that of
    // the first spy, so a receiver that ignores the state is told just as often.
    QSignalSpy plain(&button, SIGNAL(Bypass()));
    QDomDocument document;
    for (QChar action : actions) {
      if (action == 'c') QTest::mouseClick(&button, Qt::LeftButton);
      if (action == '1' || action == '0') button.setState(action == '1');
      if (action == 'n' || action == 'f') {
        // setContent() replaces the former document, so each step reads a fresh one. The root
        // element, dolby, is what dolbyFromXml() gets.
        document.setContent(QString("<dolby><state>%1</state></dolby>")
                                .arg(action == 'n' ? "on" : "off"));
        button.dolbyFromXml(document.documentElement());
      }
    }
    QList<bool> got;
    for (const QList<QVariant>& args : spy) got << args.at(0).toBool();
    QCOMPARE(got, emitted);
    QCOMPARE(plain.count(), emitted.size());
    QCOMPARE(button.isChecked(), end);
    // The document is passed for creating the elements. The returned element is read directly and
    // need not be inserted anywhere; in rows without an n or f step the document is still empty.
    QCOMPARE(firstChildText(button.dolbyToXml(&document)), QString(end ? "on" : "off"));
  }

  void bypassDisablesItsParent() {
    QWidget parent;
    BypassButton button(&parent);
    button.setState(true);
    // Called by name, so it must stay known to the meta-object system: invokeMethod() returns
    // false for an unknown method. Within one thread the call is direct, and the parent can be
    // checked on the next line.
    QVERIFY(QMetaObject::invokeMethod(&button, "Disable"));
    QVERIFY(!parent.isEnabled());
    // A child of a disabled parent is disabled as well, so isEnabled() would tell nothing.
    // isEnabledTo() ignores the parent's own state and shows that the button itself was not
    // switched off.
    QVERIFY(button.isEnabledTo(&parent));
    // The name of the slot tells half of it: it follows the button's state, and with the button
    // off it enables the parent again.
    button.setState(false);
    QVERIFY(QMetaObject::invokeMethod(&button, "Disable"));
    QVERIFY(parent.isEnabled());
  }

  // ---- CustomComboBox ----------------------------------------------------------------------

  void comboBox() {
    QWidget window;
    window.setStyleSheet(style::windowStyleSheet());
    CustomComboBox box(&window);
    QCOMPARE(box.maxVisibleItems(), 8);
    QCOMPARE(box.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(box.view()->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(qobject_cast<ItemDelegateClass*>(box.view()->itemDelegate()));
    QVERIFY(box.styleSheet().contains("min-width: 140 px;"));
    // Twelve entries against eight visible ones, so the popup has to scroll; with eight or fewer
    // the scroll bar check below would fail.
    for (int i = 0; i < 12; ++i) box.addItem(QString("Profile %1").arg(i));
    // The default style option carries no size or font of the view, so the 100 by 20 must come
    // from the delegate.
    QCOMPARE(box.view()->itemDelegate()->sizeHint(QStyleOptionViewItem(),
                                                  box.model()->index(0, 0)),
             QSize(100, 20));
    window.show();
    box.showPopup();
    QVERIFY(box.view()->isVisible());
    QVERIFY(box.view()->verticalScrollBar()->isVisible());
    box.hidePopup();
  }

  // ---- Dialogs -----------------------------------------------------------------------------

  void dialogs_data() {
    // kind is the number makeDialog() takes: 0 for the new profile, 1 for the deletion, 2 for the
    // error.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("new profile") << 0 << "New Profile" << QSize(389, 167)
                                 << QStringList{"Save", "Cancel"};
    QTest::newRow("delete profile") << 1 << "Delete Profile" << QSize(418, 217)
                                    << QStringList{"Delete", "Cancel"};
    QTest::newRow("error") << 2 << "Error" << QSize(389, 167) << QStringList{"Exit"};
  }
  void dialogs() {
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QStringList, buttons);
    std::unique_ptr<SmallDialog> dialog = makeDialog(kind);
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    auto* label = dialog->findChild<QLabel*>("title");
    QVERIFY(label);
    QCOMPARE(label->text(), title);
    QCOMPARE(label->x(), 15);
    // QRect::bottom() is top + height - 1, so 27 is the last row of pixels within the label and
    // its lower edge lies at 28.
    QCOMPARE(label->geometry().bottom(), 27);
    QStringList texts;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) texts << b->text();
    // findChildren() follows the object tree, not the order on screen, so both lists are sorted
    // before they are compared. A button too many fails as well as a missing one.
    texts.sort();
    buttons.sort();
    QCOMPARE(texts, buttons);
    dialog->show();
    QCOMPARE(dialog->size(), size);
    QVERIFY(!dialog->mask().isEmpty());
    // The mask may be up to two pixels narrower than the dialog: at 389 wide, 387 is enough.
    QVERIFY(dialog->mask().boundingRect().width() >= size.width() - 2);
    dialog->resize(500, 500);  // the mask and size come back on the next show
    // show() on a visible dialog does nothing, so it has to be hidden first for the size to be set
    // again.
    dialog->hide();
    dialog->show();
    QCOMPARE(dialog->size(), size);
  }

  void enteredName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    // Only a really empty field falls back to the placeholder. Three spaces are returned as three
    // spaces, and outer spaces are kept; a caller that wants neither has to trim the name itself.
    QTest::newRow("empty gives the placeholder") << "" << "My Profile";
    QTest::newRow("spaces count as text") << "   " << "   ";
    QTest::newRow("untrimmed") << " Night " << " Night ";
  }
  void enteredName() {
    QFETCH(QString, typed);
    QFETCH(QString, name);
    AddProfile dialog;
    auto* field = dialog.findChild<QLineEdit*>("nameField");
    QCOMPARE(field->placeholderText(), QString("My Profile"));
    field->setText(typed);
    QCOMPARE(dialog.enteredName(), name);
  }

  // The name field has the focus with the proposed name selected: typing replaces it, Enter
  // accepts through the default button, Escape cancels. What was left from before is gone.
  void addProfileKeyboard_data() {
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("name");
    // QtTest checks that a value has exactly its column's type, so enum values are turned into int
    // before they go into a row.
    const int accepted = QDialog::Accepted;
    QTest::newRow("Enter at once") << "" << "" << int(Qt::Key_Return) << accepted << "My Profile";
    QTest::newRow("Enter at once, proposed name")
        << "curve" << "" << int(Qt::Key_Enter) << accepted << "curve";
    QTest::newRow("typing replaces the proposal")
        << "curve" << "Night" << int(Qt::Key_Return) << accepted << "Night";
    QTest::newRow("typing into the empty field")
        << "" << "Night" << int(Qt::Key_Return) << accepted << "Night";
    // With the focus on a button, Space would press it. Here it must land in the name, which keeps
    // the leading space.
    QTest::newRow("Space types, it does not press Save")
        << "" << " x" << int(Qt::Key_Return) << accepted << " x";
    // Cancelling does not clear the field: enteredName() still returns "Night". Whoever uses the
    // name has to look at the dialog's result first.
    QTest::newRow("Escape cancels")
        << "curve" << "Night" << int(Qt::Key_Escape) << int(QDialog::Rejected) << "Night";
  }
  void addProfileKeyboard() {
    QFETCH(QString, proposed);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, result);
    QFETCH(QString, name);
    AddProfile dialog;
    dialog.setSuggestedName(proposed);
    auto* field = dialog.findChild<QLineEdit*>("nameField");
    // Written after the proposal and before show(). The field must hold the proposal once the
    // dialog is up, so it is show() that fills it in, and text left in the field does not survive.
    field->setText("left from before");
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    // Focus and key handling need an active window, and activation comes only through the event
    // loop.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.focusWidget(), field);
    QCOMPARE(field->selectedText(), proposed);
    QVERIFY(dialog.findChild<QPushButton*>("saveButton")->isDefault());
    // Keys go to whatever has the focus, as a user's would, and not straight to the field. The
    // selected proposal is replaced by the first character; with nothing typed it stays.
    QTest::keyClicks(dialog.focusWidget(), typed);
    QTest::keyClick(dialog.focusWidget(), Qt::Key(key));
    QCOMPARE(dialog.result(), result);
    // Rejected is 0, which is also the result of a dialog nobody has answered. The signal count
    // and the hidden dialog below show that the key really closed it.
    QCOMPARE(accepted.count(), result == QDialog::Accepted ? 1 : 0);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.enteredName(), name);
  }

  void dialogResults_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("save") << 0 << "saveButton" << int(QDialog::Accepted);
    QTest::newRow("cancel new") << 0 << "cancelButton" << int(QDialog::Rejected);
    QTest::newRow("delete") << 1 << "deleteButton" << int(QDialog::Accepted);
    QTest::newRow("cancel delete") << 1 << "cancelButton" << int(QDialog::Rejected);
    // The error dialog's only button rejects: callers cannot expect Accepted from it.
    QTest::newRow("exit") << 2 << "exitButton" << int(QDialog::Rejected);
  }
  void dialogResults() {
    QFETCH(int, kind);
    QFETCH(QString, button);
    QFETCH(int, result);
    std::unique_ptr<SmallDialog> dialog = makeDialog(kind);
    dialog->show();
    // -1 is neither Accepted (1) nor Rejected (0), so the value found after the click was set by
    // the click.
    dialog->setResult(-1);
    QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(dialog->result(), result);
  }

  void errorText() {
    ErrorProfile dialog;
    dialog.setErrorText("This name is not valid.");
    auto* message = dialog.findChild<QLabel*>("message");
    QCOMPARE(message->text(), QString("This name is not valid."));
    QVERIFY(message->wordWrap());
    // Reading a dynamic property that was not set gives an invalid variant, which converts to
    // false, so this passes only if the dialog marks the label itself.
    QCOMPARE(message->property("smallLabel").toBool(), true);
  }

  void dialogDrag_data() {
    QTest::addColumn<QString>("pressOn");  // object name of the child pressed, empty: background
    // pressed is the button of the press event, held the buttons reported by the move after it. A
    // drag needs the left one in both, and a press on plain background.
    QTest::addColumn<Qt::MouseButton>("pressed");
    QTest::addColumn<Qt::MouseButtons>("held");
    QTest::addColumn<bool>("moves");
    const Qt::MouseButtons left(Qt::LeftButton);
    QTest::newRow("background") << "" << Qt::LeftButton << left << true;
    QTest::newRow("button") << "saveButton" << Qt::LeftButton << left << false;
    QTest::newRow("name field") << "nameField" << Qt::LeftButton << left << false;
    QTest::newRow("move without the left button") << "" << Qt::LeftButton << Qt::MouseButtons()
                                                  << false;
    QTest::newRow("right button held") << "" << Qt::LeftButton
                                       << Qt::MouseButtons(Qt::RightButton) << false;
    // The move does report the left button, but the press was made with the right one, so no drag
    // has begun.
    QTest::newRow("right-button press") << "" << Qt::RightButton << left << false;
  }
  void dialogDrag() {
    QFETCH(QString, pressOn);
    QFETCH(Qt::MouseButton, pressed);
    QFETCH(Qt::MouseButtons, held);
    QFETCH(bool, moves);
    AddProfile dialog;
    dialog.move(100, 80);
    dialog.show();
    const QPoint start = dialog.pos();
    QPoint press(300, 60);  // plain background
    if (!pressOn.isEmpty()) {
      QWidget* child = dialog.findChild<QWidget*>(pressOn);
      press = child->mapTo(&dialog, child->rect().center());
    }
    // Guards the test's own points: the background point must hit no child, and the others must
    // hit one. Should the layout change, this fails instead of the drag being tried in the wrong
    // place.
    QVERIFY(pressOn.isEmpty() == (dialog.childAt(press) == nullptr));
    // The press goes to the dialog even when a button or the field lies there, so the dialog has
    // to find out for itself what is under the point.
    send(&dialog, mouse(QEvent::MouseButtonPress, &dialog, press, pressed, pressed));
    // The global point is worked out before the dialog moves, so the pointer travels exactly (30,
    // 20) on the screen and the dialog has to follow by the same amount.
    send(&dialog, mouse(QEvent::MouseMove, &dialog, press + QPoint(30, 20), Qt::NoButton, held));
    QCOMPARE(dialog.pos(), moves ? start + QPoint(30, 20) : start);
    // After the release, moves no longer drag.
    send(&dialog, mouse(QEvent::MouseButtonRelease, &dialog, press, Qt::LeftButton, Qt::NoButton));
    // Taken after the release, so in the rows that dragged it is the new place. The next move
    // reports the left button held but has no press before it, and must change nothing.
    const QPoint released = dialog.pos();
    send(&dialog, mouse(QEvent::MouseMove, &dialog, press + QPoint(90, 90), Qt::NoButton,
                        Qt::LeftButton));
    QCOMPARE(dialog.pos(), released);
  }

  // ---- Artwork -----------------------------------------------------------------------------

  void artwork_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");  // empty: any size
    // A default QSize is (-1, -1) and therefore not valid, which makes artwork() skip the size
    // comparison.
    const QSize any;
    const QList<QPair<QString, QSize>> sized = {
        {"main", {792, 634}},           {"mask", {794, 636}},
        {"leftpanel/main", {238, 312}}, {"dialog/main", {468, 446}},
        {"dialog/mask", {470, 448}},    {"dialog/new_main", {389, 167}},
        {"dialog/new_mask", {389, 167}}, {"dialog/remove_main", {418, 217}},
        {"dialog/remove_mask", {418, 217}}, {"human/man", {120, 120}},
        {"human/_left_A", {64, 64}},    {"human/_right_N", {64, 64}},
        {"human/_front_A", {64, 64}},   {"human/_low_N", {45, 45}},
        {"human/_frontleft_A", {45, 45}}, {"human/_backright_N", {45, 45}},
        {"powerBtn/power_NA", {96, 96}}, {"powerBtn/power_A_H", {96, 96}},
        {"powerBtn/power_D", {96, 96}}, {"rightpanel/reset_N", {117, 27}},
        {"checkbox/C_N", {16, 16}},     {"toppanel/globe_H", {16, 16}},
        {"combobox/button_P", {22, 22}}, {"soundEffect/plus_C", {26, 26}},
    };
    for (const auto& [name, size] : sized) QTest::newRow(qPrintable(name)) << name << size;
    // Every other listed picture must at least be there.
    const char* folders[][2] = {
        {"", "tray"},
        {"logo", "_D _N headphones_D headphones_N"},
        {"leftpanel", "mic_D mic_H mic_N mic_D_C mic_H_C mic_N_C volume_D volume_H volume_N "
                      "volume_D_C volume_H_C volume_N_C"},
        {"slider", "slider_N handle_D handle_H handle_N slider_N_H handle_D_H handle_H_H "
                   "handle_N_H"},
        {"checkbox", "C_D C_H U_D U_H U_N"},
        {"dialog", "ok_D ok_H ok_N ok_P error input warning"},
        {"human", "_front_N _frontleft_N _frontright_A _frontright_N _left_N _right_A "
                  "_backleft_A _backleft_N _backright_A _low_A"},
        {"combobox", "text background bottom sidebar shuttle shuttle_new button_D button_H "
                     "button_N highlight"},
        {"powerBtn", "power_A power_NA_H"},
        {"bypassButton", "_C _D _H _N _P"},
        {"soundEffect", "minus_D minus_H minus_N minus_P plus_D plus_H plus_N plus_P"},
        {"rightpanel", "main hall hall_D cinema cinema_D studio studio_D on_D on_H on_N off_D "
                       "off_H off_N reset_D reset_H reset_P"},
        {"icon", "tonedeck"},
    };
    for (const auto& folder : folders) {
      for (const QString& entry : QString(folder[1]).split(' ')) {
        // The brackets matter: the folder and "/" are both plain char pointers and cannot be
        // added, so "/" joins the QString first. {"logo", "_D"} gives "logo/_D", and the empty
        // folder gives just "tray".
        const QString name = QString(folder[0]).isEmpty() ? entry : folder[0] + ("/" + entry);
        QTest::newRow(qPrintable(name)) << name << any;
      }
    }
    for (const char* group : {"minimize_", "help_", "information_", "globe_"}) {
      for (const char* state : {"D", "H", "N", "P"}) {
        const QString name = QString("toppanel/") + group + state;
        QTest::newRow(qPrintable(name)) << name << QSize(16, 16);
      }
    }
  }
  void artwork() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(":/" + name);
    // A null image means that the resource is missing or cannot be decoded; the name in the
    // message tells which.
    QVERIFY2(!image.isNull(), qPrintable(name));
    if (size.isValid()) QCOMPARE(image.size(), size);
    if (name.endsWith("mask")) {
      // Opaque inside, cut away at the very corner.
      const QBitmap bitmap(":/" + name);
      // A region made from a bitmap holds the pixels that are set. The centre must be among them
      // and the corner must not, or the shape would be inverted or left uncut.
      const QRegion region(bitmap);
      QVERIFY(region.contains(QPoint(image.width() / 2, image.height() / 2)));
      QVERIFY(!region.contains(QPoint(0, 0)));
    }
  }

  // ---- Translations ------------------------------------------------------------------------

  void translations_data() {
    // The language is also the name of the catalogue in the resources, so a row must be spelled
    // exactly like its file.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("Chinese") << "Chinese" << QString("取消");
    QTest::newRow("French") << "French" << QString("Annuler");
    QTest::newRow("German") << "German" << QString("Abbrechen");
    QTest::newRow("Italian") << "Italian" << QString("Annulla");
    QTest::newRow("Japanese") << "Japanese" << QString("キャンセル");
    QTest::newRow("Korean") << "Korean" << QString("취소");
    QTest::newRow("Portuguese") << "Portuguese" << QString("Cancelar");
    QTest::newRow("Russian") << "Russian" << QString("Отмена");
    QTest::newRow("Spanish") << "Spanish" << QString("Cancelar");
    QTest::newRow("English") << "English" << QString("Cancel");
  }
  void translations() {
    QFETCH(QString, language);
    QFETCH(QString, cancel);
    QTranslator translator;
    QVERIFY(translator.load(":/translation/" + language));
    const bool english = language == "English";
    // An empty catalogue is loaded but not installed: the source texts show.
    QCOMPARE(QCoreApplication::installTranslator(&translator), !english);
    QCOMPARE(QObject::tr("Cancel"), cancel);
    int same = 0;
    for (const char* key : kKeys) {
      // Asks the catalogue directly. tr() falls back to the source text when an entry is missing,
      // which would hide the gap; translate() returns an empty string.
      const QString translated = translator.translate("QObject", key);
      if (english) {
        QVERIFY2(translated.isEmpty(), key);  // English shows the source texts
        continue;
      }
      QVERIFY2(!translated.isEmpty(), key);
      // A translation that loses %1 leaves arg() without a place for its value. The count is of %1
      // alone: "%1, line %2: %3" must keep exactly one.
      QCOMPARE(translated.count("%1"), QString(key).count("%1"));
      if (translated == key) ++same;
    }
    QVERIFY(same <= 6);  // words such as "OK" or "Studio" may stay as they are
    // The profiles' names and the Reset button are told apart in every language.
    QStringList shown;
    for (const char* key : {"Default", "Balance", "Cinema", "Hall", "Studio", "Reset"}) {
      // The English catalogue returns an empty string for each key, so the keys themselves stand
      // in; otherwise six empty strings would count as equal names.
      shown << (english ? QString(key) : translator.translate("QObject", key));
    }
    // A set drops duplicates, so the sizes match only if the six texts all differ.
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), shown.size());
    AddProfile dialog;  // the dialogs look their texts up at construction
    QCOMPARE(dialog.enteredName(), QObject::tr("My Profile"));
    if (!english) QVERIFY(dialog.enteredName() != "My Profile");
    // For English nothing was installed and this changes nothing. After a check that returned
    // early, the translator's destructor takes it out of the application.
    QCoreApplication::removeTranslator(&translator);
  }

 private:
  // Lookup goes by the exact source text, so an entry must match the text in the code character
  // for character, and a new text is checked only once it is listed here. The licence notice comes
  // from its constant and cannot drift apart.
  static constexpr const char* kKeys[] = {
      "2.0 Stereo", "5.1 Surround", "7.1 Surround",
      "Are you sure you want to delete the existing profile?", "Audio Controller: %1",
      "Audio Driver Version: %1", "Balance", "Cancel", "Cinema", "Control Levels",
      "Quillon Gaming Headset Control Panel", "Quillon Gaming Headset Software Version: %1",
      "Default", "Delete", "Delete Profile", "DirectX Version: %1", "Equalizer", "Error", "Exit",
      "Hall", "Information", kLicenceNotice, "Microphone", "Microphone Check", "My Profile",
      "New Profile", "Now Playing", "OK", "Preset EQ's cannot be erased.", "Profile Name",
      "Quadraphonic", "Reset", "Restore", "Save", "Source Type", "Studio", "Surround",
      "Surround sound has not yet been heard", "Surround sound last heard at",
      "This name already exists.", "This name is not valid.", "Volume", "%1%2 dB",
      "Audio Server: %1", "Equalizer band %1", "Help", "Minimize", "Mute Microphone",
      "Mute Volume", "Save as New Profile", "Web Site", "Import correction curve...",
      "Makes a profile from a headphone correction curve file", "Import correction curve",
      "Correction curves (*.txt *.csv)", "All files (*)", "%1 cannot be read: %2",
      "%1 is larger than a correction curve can be.", "%1, line %2: %3",
      "Remaining error: %1 dB RMS, %2 dB at most", "Clipping",
      "No band is raised: lower the volume.", "%1 (now +%2 dB)", "Lower the raised bands: %1.",
      "%1 samples clipped in the last second.", "Click to hear this speaker",
      "Turn surround on to hear the speakers.",
      "This speaker is not in the headset's speaker layout.",
      "This headset cannot play the speaker test."};

  // Without a state child the element is null and its text empty, so the comparison with "on" or
  // "off" fails cleanly.
  static QString firstChildText(const QDomElement& element) {
    return element.firstChildElement("state").text();
  }

  // Any kind other than 0 and 1 gives the error dialog, so a new kind needs its own line before
  // the last one. The caller owns the dialog, which has no parent.
  static std::unique_ptr<SmallDialog> makeDialog(int kind) {
    if (kind == 0) return std::make_unique<AddProfile>();
    if (kind == 1) return std::make_unique<RemoveProfile>();
    return std::make_unique<ErrorProfile>();
  }
};

// Creates the QApplication that widgets need before the first test runs, then runs the slots of
// the class.
QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
