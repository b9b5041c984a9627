/*
 * Draws frameless dialogs from a background picture and a mask bitmap, and lets the user drag them
 * by the bare background. The base class handles dragging, painting and shaping; each derived
 * constructor adds its title and then builds its content in setupUi. Showing a dialog runs the
 * virtual applyMask, which fixes the size. The buttons end in accept or reject, so a caller acts
 * on the accepted signal and reads the entered name from the dialog, which must still exist then.
 */
#include "app/profile_dialogs.h"

#include <QBitmap>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "app/style.h"

// QDialog picks its own window type when it gets no flags; the frameless hint is added to that
// type instead of replacing it.
SmallDialog::SmallDialog(QWidget* parent) : QDialog(parent, Qt::WindowFlags()) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setStyleSheet(
      styleSheet() +
      "QPushButton { border-image: url(:/dialog/ok_N); width: 74px; height: 32px; font: 12px " +
      style::kFontFamily +
      "; } QPushButton:disabled { border-image: url(:/dialog/ok_D); } "
      "QPushButton:hover { border-image: url(:/dialog/ok_H); } "
      "QPushButton:pressed { border-image: url(:/dialog/ok_P); } QLineEdit { " +
      style::kBoldFont12 + style::kWhiteText +
      "background-color: rgba(0, 0, 0, 0); background-image: url(:/dialog/input); "
      "border: none; width: 148; height: 26px; } ");
}

void SmallDialog::addTitle(const QString& title) {
  auto* label = new QLabel(title, this);
  label->setObjectName("title");
  label->adjustSize();
  // The + 1 makes 27 the label's last pixel row: a label 15 high goes to y 13 and covers rows 13
  // to 27.
  label->move(15, 27 - label->height() + 1);
}

void SmallDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QDialog::mousePressEvent(event);
    return;
  }
  // A drag starts where no child lies under the pointer. The offset is the grip point within the
  // frame: window at (100, 100) and press at (130, 110) give (30, 10), so a move to (200, 150)
  // puts the window at (170, 140).
  if (childAt(event->position().toPoint()) == nullptr) {
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    dragging_ = true;
  }
  event->accept();
}

void SmallDialog::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void SmallDialog::mouseMoveEvent(QMouseEvent* event) {
  // The button state is checked as well as the flag, so a release that never reached this dialog
  // does not leave the window stuck to the pointer.
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
    QDialog::mouseMoveEvent(event);
    return;
  }
  move(event->globalPosition().toPoint() - dragOffset_);
  event->accept();
}

void SmallDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, QPixmap(":/dialog/new_main"));
}

void SmallDialog::showEvent(QShowEvent* event) {
  // The size must be fixed first, because QDialog::showEvent places a dialog that was not moved
  // over its parent according to its size.
  applyMask();
  QDialog::showEvent(event);
}

void SmallDialog::applyMask() { applyMaskFrom(":/dialog/new_mask"); }

void SmallDialog::applyMaskFrom(const QString& resource) {
  const QBitmap mask(resource);
  setFixedSize(mask.size());
  setMask(mask);
}

namespace {

QPushButton* dialogButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The icon and message row of the notices.
QHBoxLayout* messageRow(const QString& icon, QLabel* message) {
  // The icon has no parent yet; it becomes a child of the dialog when the caller adds the row to
  // the dialog's layout.
  auto* iconLabel = new QLabel;
  iconLabel->setObjectName("icon");
  iconLabel->setPixmap(QPixmap(icon));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 0, 0);
  row->addWidget(iconLabel);
  row->addWidget(message);
  row->setAlignment(Qt::AlignLeft);
  return row;
}

}  // namespace

AddProfile::AddProfile(QWidget* parent) : SmallDialog(parent) {
  // setupUi is called here and not in SmallDialog's constructor, where the call would not reach
  // this class's override.
  addTitle(QObject::tr("New Profile"));
  setupUi();
}

QString AddProfile::enteredName() const {
  const QString text = nameField_->text();
  // The fallback equals the placeholder, so an empty field yields the name the user sees in it.
  // White space alone is returned as it is and left for the caller to refuse.
  return text.isEmpty() ? QObject::tr("My Profile") : text;
}

// The field is refilled at each show, so the suggested name has to be set before the dialog opens,
// and text typed during an earlier showing is dropped.
void AddProfile::showEvent(QShowEvent* event) {
  SmallDialog::showEvent(event);
  // Typing replaces the proposed name; Enter still accepts through the default button.
  nameField_->setText(suggestedName_);
  nameField_->selectAll();
  nameField_->setFocus();
}

void AddProfile::setNote(const QString& text) {
  note_->setText(text);
  note_->setVisible(!text.isEmpty());
}

void AddProfile::setupUi() {
  cancelButton_ = dialogButton(QObject::tr("Cancel"), "cancelButton", this);
  // Without autoDefault, Cancel does not take over as default button when it gets the focus, and
  // Enter stays with Save.
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  saveButton_ = dialogButton(QObject::tr("Save"), "saveButton", this);
  saveButton_->setDefault(true);
  connect(saveButton_, &QPushButton::clicked, this, &QDialog::accept);

  nameField_ = new QLineEdit(this);
  nameField_->setObjectName("nameField");
  nameField_->setPlaceholderText(QObject::tr("My Profile"));
  note_ = new QLabel(this);
  note_->setObjectName("note");
  note_->setProperty("smallLabel", true);
  note_->setWordWrap(true);
  note_->setAlignment(Qt::AlignHCenter);
  note_->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(saveButton_);
  buttons->addWidget(cancelButton_);
  buttons->setAlignment(Qt::AlignRight);

  auto* layout = new QVBoxLayout(this);
  // Spare height is shared 2 to 1 above and below the content: 90 free pixels become 60 and 30.
  // The title is placed absolutely and takes no part in this.
  layout->addStretch(2);
  layout->addWidget(nameField_, 0, Qt::AlignHCenter);
  layout->addWidget(note_);
  layout->addStretch(1);
  layout->addLayout(buttons);
  layout->setAlignment(Qt::AlignBottom);
}

RemoveProfile::RemoveProfile(QWidget* parent) : SmallDialog(parent) {
  addTitle(QObject::tr("Delete Profile"));
  setupUi();
}

// Replaces the base painting completely. The picture belongs with the mask chosen in applyMask,
// which also sets the window size, so the two resources have to be changed together.
void RemoveProfile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, QPixmap(":/dialog/remove_main"));
}

void RemoveProfile::applyMask() { applyMaskFrom(":/dialog/remove_mask"); }

void RemoveProfile::setupUi() {
  cancelButton_ = dialogButton(QObject::tr("Cancel"), "cancelButton", this);
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  deleteButton_ = dialogButton(QObject::tr("Delete"), "deleteButton", this);
  deleteButton_->setDefault(true);
  connect(deleteButton_, &QPushButton::clicked, this, &QDialog::accept);

  auto* message =
      new QLabel(QObject::tr("Are you sure you want to delete the existing profile?"), this);
  message->setObjectName("message");
  message->setProperty("smallLabel", true);
  message->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(deleteButton_);
  buttons->addWidget(cancelButton_);
  buttons->setAlignment(Qt::AlignRight);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch(2);
  layout->addLayout(messageRow(":/dialog/warning", message));
  layout->addStretch(1);
  layout->addLayout(buttons);
  layout->setAlignment(Qt::AlignBottom);
}

ErrorProfile::ErrorProfile(QWidget* parent) : SmallDialog(parent) {
  addTitle(QObject::tr("Error"));
  setupUi();
}

void ErrorProfile::setErrorText(const QString& text) {
  messageLabel_->setText(text);
  messageLabel_->adjustSize();
  // With wrapping on, a long message breaks into lines within the dialog's fixed width instead of
  // demanding its full length as minimum width.
  messageLabel_->setWordWrap(true);
}

void ErrorProfile::setupUi() {
  messageLabel_ = new QLabel(this);
  messageLabel_->setObjectName("message");
  messageLabel_->setProperty("smallLabel", true);
  messageLabel_->setMinimumWidth(250);  // short notices stay on one line
  exitButton_ = dialogButton(QObject::tr("Exit"), "exitButton", this);
  // A notice asks nothing, so its one button rejects and accepted is not emitted by it.
  connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addStretch(2);
  layout->addLayout(messageRow(":/dialog/error", messageLabel_));
  layout->addStretch(1);
  layout->addWidget(exitButton_, 0, Qt::AlignRight);
}
