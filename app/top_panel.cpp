/*
 * Builds the strip's title and buttons, and turns clicks into calls on the parent or into pages
 * opened by the desktop. The constructor loads the page addresses, then creates, styles, lays out
 * and connects the widgets; creation has to come first, since the later steps use the button
 * pointers. Optional parent slots are found by name through the meta-object, so the strip does not
 * depend on the parent's class. Help and web clicks go through openPage, which settles the
 * location with pageToOpen and shows a dialog on failure.
 */
#include "app/top_panel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include "app/profile_dialogs.h"
#include "app/style.h"

namespace {

QPushButton* pictureButton(const QString& name, const QString& accessibleName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setAccessibleName(accessibleName);
  button->setToolTip(accessibleName);
  return button;
}

// The stem "help" gives :/toppanel/help_N, then _H, _P and _D for hovered, pressed and disabled.
// Among equally specific rules the later one wins, so pressed must follow hover: a pressed button
// is normally hovered too.
QString pictures(const QString& stem) {
  const QString image = "{ background-image: url(:/toppanel/" + stem;
  return "QPushButton " + image + "_N); } QPushButton:hover " + image +
         "_H); } QPushButton:pressed " + image + "_P); } QPushButton:disabled " + image + "_D); } ";
}

}  // namespace

TopPanel::TopPanel(QWidget* parent)
    : QWidget(parent), webPages_(loadWebPages(defaultPresetFilePath())) {
  createButtons();
  applyStyles();
  createLayout();
  connectButtons();
}

void TopPanel::createButtons() {
  informationButton_ = pictureButton("informationButton", QObject::tr("Information"), this);
  helpButton_ = pictureButton("helpButton", QObject::tr("Help"), this);
  webButton_ = pictureButton("webButton", QObject::tr("Web Site"), this);
  minimizeButton_ = pictureButton("minimizeButton", QObject::tr("Minimize"), this);
  title_ = new QLabel(QObject::tr("Quillon Gaming Headset Control Panel"), this);
  title_->setObjectName("title");
}

void TopPanel::applyStyles() {
  setStyleSheet(styleSheet() +
                "QPushButton {background-repeat: no-repeat; background-position: center; "
                "background-color: rgba(0, 0, 0, 0); height: 16px; width: 16px; } "
                "QLabel { font: 22px " +
                style::kFontFamily + "; color: rgb(0,0,0); } ");
  const struct {
    QPushButton* button;
    const char* stem;
  } buttons[] = {{informationButton_, "information"},
                 {helpButton_, "help"},
                 {webButton_, "globe"},
                 {minimizeButton_, "minimize"}};
  for (const auto& [button, stem] : buttons) {
    // Each button needs a sheet of its own: the rules select any QPushButton, so on the panel they
    // would give all four the same picture.
    button->setStyleSheet(styleSheet() + pictures(stem));
    button->setCursor(Qt::PointingHandCursor);
  }
}

void TopPanel::createLayout() {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 4, 32, 0);
  layout->setSpacing(1);
  // The stretch takes the free width and pushes the buttons right. The title stays out of the
  // layout; resizeEvent centres it on the whole strip instead of in the space left over.
  layout->addStretch();
  for (QPushButton* button : {informationButton_, helpButton_, webButton_, minimizeButton_}) {
    layout->addWidget(button, 0, Qt::AlignRight);
  }
  setMinimumHeight(35);
}

void TopPanel::connectButtons() {
  QWidget* parent = parentWidget();
  // indexOfMethod wants the full signature and gives -1 for a missing slot, while invokeMethod
  // takes the bare name. The check runs once, at construction, so a later change of parent does
  // not rewire the buttons.
  if (parent != nullptr && parent->metaObject()->indexOfMethod("ShowAboutDialog()") >= 0) {
    connect(informationButton_, &QPushButton::clicked, parent,
            [parent] { QMetaObject::invokeMethod(parent, "ShowAboutDialog"); });
  }
  connect(helpButton_, &QPushButton::clicked, this, &TopPanel::ShowHelpWebPage);
  connect(webButton_, &QPushButton::clicked, this, &TopPanel::ShowMainWebPage);
  if (parent != nullptr && parent->metaObject()->indexOfMethod("MinimizeWindow()") >= 0) {
    connect(minimizeButton_, &QPushButton::clicked, parent,
            [parent] { QMetaObject::invokeMethod(parent, "MinimizeWindow"); });
  } else if (parent != nullptr) {
    connect(minimizeButton_, &QPushButton::clicked, parent, &QWidget::hide);
  }
}

// Goes through the button, so it takes the same path as a mouse click and does nothing while the
// button is disabled.
void TopPanel::ClickMinimize() { minimizeButton_->click(); }

void TopPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  title_->adjustSize();
  // The label is sized to its text first, or the old width would put it off centre. A strip 800
  // wide with a title 300 wide places it at x = 400 - 150 = 250.
  title_->move(width() / 2 - title_->width() / 2, height() / 2 - title_->height() / 2);
}

void TopPanel::ShowHelpWebPage() { openPage(webPages_.help); }

void TopPanel::ShowMainWebPage() { openPage(webPages_.home); }

QUrl TopPanel::pageToOpen(const QUrl& page) {
  // When neither place has the file, the original address comes back, so the error in openPage
  // names the configured path.
  if (!page.isLocalFile() || QFileInfo::exists(page.toLocalFile())) return page;
  const QString beside = QCoreApplication::applicationDirPath() + "/doc/" + page.fileName();
  return QFileInfo::exists(beside) ? QUrl::fromLocalFile(beside) : page;
}

void TopPanel::openPage(const QUrl& page) {
  const QUrl url = pageToOpen(page);
  QString problem;
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
    problem = QObject::tr("This page cannot be found:") + "\n" + url.toLocalFile();
  } else if (!QDesktopServices::openUrl(url)) {
    problem = QObject::tr("No program to show this page was found:") + "\n" +
              url.toDisplayString(QUrl::PreferLocalFile);
  }
  if (problem.isEmpty()) return;
  // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
  auto* dialog = new ErrorProfile(window());
  dialog->setObjectName("pageErrorDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setErrorText(problem);
  dialog->open();
}
