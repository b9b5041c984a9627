// mainWindow: construction, the shaped frame, dragging, closing to the tray, the tray icon and
// its menu, the about box and the close request.
#include "app/main_window.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "app/about_dialog.h"
#include "app/bypass_button.h"
#include "app/clock_watcher.h"
#include "app/close_request_watcher.h"
#include "app/left_panel.h"
#include "app/right_panel.h"
#include "app/style.h"
#include "app/top_panel.h"
#include "app/tray_host_watch.h"

// The temporary Setup may go at once, since the other constructor copies it into setup_.
mainWindow::mainWindow(QWidget* parent) : mainWindow(Setup{}, parent) {}

// The order of the steps matters. The panels exist before anything is connected to them, their
// signals are connected before LoadSettings, and the device signals are connected before
// startDetector, because a signal raised without a connection is lost. platform_ is a reference,
// so a platform passed in the Setup must outlive the window.
mainWindow::mainWindow(const Setup& setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      setup_(setup),
      platform_(setup.platform ? *setup.platform : quillon::win32::currentWin32()) {
  setObjectName("mainWindow");
  connect(this, &mainWindow::MultiChannelStateChanged, this,
          &mainWindow::onMultiChannelStateChanged, Qt::QueuedConnection);
  setStyleSheet(style::windowStyleSheet());

  // The mask gives the window its shape and its size.
  const QBitmap mask(":/mask");
  setFixedSize(mask.size());
  setMask(mask);
  setWindowIcon(QIcon(":/icon/tonedeck"));

  createChildren();
  createLayout();
  createTrayMenu();
  watchTrayHost();
  setWindowTitle(QObject::tr("Quillon Gaming Headset Control Panel"));
  connectPanels();

  clockWatcher_ = new ClockWatcher(this);
  connect(clockWatcher_, &ClockWatcher::clockChanged, this, &mainWindow::ReloadLastHeard);

  LoadSettings();
  connectDeviceSignals();
  startDetector();
  StartCloseRequestWatcher();
}

void mainWindow::createChildren() {
  bypassButton_ = new BypassButton(this);
  bypassButton_->setObjectName("bypassButton");
  secondLogo_ = new QLabel(this);
  secondLogo_->setObjectName("secondLogo");
  headphonesLogo_ = new QLabel(this);
  headphonesLogo_->setObjectName("headphonesLogo");
  leftPanel_ = new LeftPanel(this);
  leftPanel_->setObjectName("leftPanel");
  rightPanel_ = new RightPanel(this);
  rightPanel_->setObjectName("rightPanel");
  if (!setup_.presetFile.isEmpty()) rightPanel_->setPresetFilePath(setup_.presetFile);
  topPanel_ = new TopPanel(this);
  topPanel_->setObjectName("topPanel");
  if (!setup_.presetFile.isEmpty()) topPanel_->setWebPages(loadWebPages(setup_.presetFile));

  // Needs the logos and the right panel, so it can only run once they have been created.
  showSurroundPictures(bypassButton_->isChecked());
  // No headset is bound yet, so the level and mute controls start out disabled.
  leftPanel_->enableVolumeControls(false);
  leftPanel_->enableMicControls(false);
}

void mainWindow::createLayout() {
  auto* logos = new QHBoxLayout;
  logos->setContentsMargins(0, 0, 0, 0);
  logos->setSpacing(0);
  logos->addWidget(headphonesLogo_);
  logos->addWidget(secondLogo_);

  auto* columnA = new QVBoxLayout;
  columnA->setContentsMargins(4, 0, 0, 0);
  columnA->setSpacing(0);
  columnA->addStretch();
  columnA->addWidget(bypassButton_, 0, Qt::AlignHCenter);
  columnA->addStretch();
  columnA->addLayout(logos);
  // Works only after addLayout(): the alignment is set on the item that holds the nested layout,
  // and before that there is none.
  columnA->setAlignment(logos, Qt::AlignCenter);
  columnA->addStretch();
  columnA->addWidget(leftPanel_, 0, Qt::AlignHCenter);

  auto* columnB = new QVBoxLayout;
  columnB->setSpacing(0);
  columnB->addStretch(1);
  columnB->addWidget(rightPanel_, 0, Qt::AlignCenter);

  auto* rowC = new QHBoxLayout;
  rowC->setContentsMargins(0, 0, 0, 0);
  rowC->setSpacing(0);
  rowC->addStretch(0);
  rowC->addLayout(columnA);
  rowC->addStretch(0);
  rowC->addLayout(columnB);
  rowC->addStretch(0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(topPanel_);
  layout->addSpacing(20);
  layout->addLayout(rowC);
  layout->addStretch(3);
  layout->setContentsMargins(0, 0, 0, 0);

  for (QWidget* widget :
       {static_cast<QWidget*>(headphonesLogo_), static_cast<QWidget*>(secondLogo_),
        static_cast<QWidget*>(leftPanel_), static_cast<QWidget*>(rightPanel_)}) {
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
}

void mainWindow::createTrayMenu() {
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("trayMenu");
  restoreAction_ = trayMenu_->addAction(QObject::tr("Restore"), this, &mainWindow::RestoreWindow);
  trayMenu_->addSeparator();
  informationAction_ =
      trayMenu_->addAction(QObject::tr("Information"), this, &mainWindow::ShowAboutDialog);
  trayMenu_->addAction(QObject::tr("Exit"), qApp, &QCoreApplication::quit);
  // iconActivated triggers whatever is the default action here, so this line decides what a click
  // on the icon does.
  trayMenu_->setDefaultAction(restoreAction_);
  SetTrayActionsEnabled(false);
}

QDBusConnection mainWindow::bus() const {
  return setup_.bus ? *setup_.bus : QDBusConnection::sessionBus();
}

// Qt decides once per process whether the desktop's tray takes StatusNotifierItems, when the
// first icon is made; so the icon is made only once a tray host is there.
void mainWindow::watchTrayHost() {
  // trayHostWatch_ stays null on this path, and hidesToTray() takes that to mean that every close
  // may hide the window.
  if (!setup_.watchTrayHost) {
    showTrayIcon();
    return;
  }
  trayHostWatch_ = new TrayHostWatch(bus(), this);
  connect(trayHostWatch_, &TrayHostWatch::appeared, this, &mainWindow::showTrayIcon);
  // A host that is already there, or a bus that cannot be reached, brings the icon at once;
  // otherwise it waits for appeared.
  if (!trayHostWatch_->busReachable() || trayHostWatch_->present()) showTrayIcon();
}

void mainWindow::showTrayIcon() {
  // Both watchTrayHost and the appeared signal lead here, so a repeated call must not make a
  // second icon.
  if (trayIcon_ != nullptr) return;
  trayIcon_ = new QSystemTrayIcon(QIcon(":/tray"), this);
  trayIcon_->setObjectName("trayIcon");
  trayIcon_->setContextMenu(trayMenu_);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, &mainWindow::iconActivated);
  updateTrayToolTip();
  trayIcon_->setVisible(true);
}

// Hiding is allowed only when something can bring the window back. The icon object survives the
// loss of its host, so its existence is not enough: with an icon made earlier and present() now
// false, the answer is false and the window is minimised instead. Without the bus, Qt's own check
// decides.
bool mainWindow::hidesToTray() const {
  if (trayIcon_ == nullptr) return false;
  if (trayHostWatch_ == nullptr) return true;
  if (!trayHostWatch_->busReachable()) return QSystemTrayIcon::isSystemTrayAvailable();
  return trayHostWatch_->present();
}

void mainWindow::updateTrayToolTip() {
  // SetTrayActionsEnabled queues this even before there is an icon; showTrayIcon calls it again,
  // so the text is not lost.
  if (trayIcon_ == nullptr) return;
  QString state;
  if (isBound()) {
    state = QObject::tr("Connected to %1.").arg(QString::fromUtf16(boundInstance_->name));
  } else if (everBound_) {
    state = QObject::tr(
        "The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.");
  } else {
    state = QObject::tr(
        "No headset found. Plug it in; if it is plugged in, start the headset service "
        "(sonavexd).");
  }
  trayIcon_->setToolTip(QObject::tr("Quillon Gaming Headset Control Panel") + "\n" + state);
}

void mainWindow::connectPanels() {
  connect(rightPanel_, &RightPanel::SettingsChanged, this, &mainWindow::SaveSettings);
  connect(rightPanel_, &RightPanel::sliderValueChanged, this, &mainWindow::EQBandChangeHandler);
  connect(rightPanel_, &RightPanel::systemTypeChanged, this, &mainWindow::onSpeakerConfigChange);
  // The panel gets a function rather than a number, because the rate depends on the headset bound
  // at the moment of asking.
  rightPanel_->setSampleRateSource([this] { return boundSampleRate(); });
  connect(rightPanel_->humanWidget(), &HumanWidget::speakerClicked, this,
          &mainWindow::onSpeakerClicked);
  // Slots run in the order they were connected: the choice is saved first, then passed on to the
  // headset handler, and the pictures change last.
  connect(bypassButton_, &BypassButton::Bypass, this, &mainWindow::SaveSettings);
  connect(bypassButton_, &BypassButton::Bypass, this, &mainWindow::onDolbyButtonHandler);
  connect(bypassButton_, &BypassButton::Bypass, this, &mainWindow::SetLogoEnabled);
  connect(leftPanel_, &LeftPanel::micStateChanged, this, &mainWindow::onMuteMicHandler);
  connect(leftPanel_, &LeftPanel::volumeStateChanged, this, &mainWindow::onMuteVolHandler);
  connect(leftPanel_, &LeftPanel::micLevelChanged, this, &mainWindow::onMicLevelChangeHandler);
  connect(leftPanel_, &LeftPanel::volumeLevelChanged, this, &mainWindow::onVolLevelChangeHandler);
  connect(leftPanel_->micCheckBox(), &QCheckBox::stateChanged, this, &mainWindow::MicCheckChecked);
}

void mainWindow::connectDeviceSignals() {
  // The detector's and the driver's threads raise these; the work happens on this thread.
  connect(this, &mainWindow::QuillonEventMaskChanged, this, &mainWindow::onQuillonEventMaskChange,
          Qt::QueuedConnection);
  // A block crosses the queue as a bare pointer and the receiving slot releases it, so a signal
  // carrying one must have exactly one such slot.
  connect(this, &mainWindow::QuillonEventEQBandChanged, this,
          &mainWindow::onQuillonEventEQBandChange, Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventEQChanged, this, &mainWindow::onQuillonEventEQChange,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventDolbyChanged, this, &mainWindow::onQuillonEventDolbyChange,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventPL2Changed, this, &mainWindow::onQuillonEventPL2Change,
          Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventSpeakerConfigChanged, this,
          &mainWindow::onQuillonEventSpeakerConfigChange, Qt::QueuedConnection);
  connect(this, &mainWindow::QuillonEventClipping, this, &mainWindow::onQuillonEventClipping,
          Qt::QueuedConnection);
  connect(this, &mainWindow::RestartMicFeedback, this, &mainWindow::onRestartMicFeedback,
          Qt::QueuedConnection);
  connect(this, &mainWindow::DeviceArrived, this, &mainWindow::ProcessDeviceArrived,
          Qt::QueuedConnection);
  connect(this, &mainWindow::DeviceRemoved, this, &mainWindow::ProcessDeviceRemoved,
          Qt::QueuedConnection);
  connect(this, &mainWindow::CloseWindow, this, &mainWindow::onCloseWindow, Qt::QueuedConnection);

  // One timeout means one attempt; a further attempt needs the timer to be started again.
  bindRetry_.setSingleShot(true);
  connect(&bindRetry_, &QTimer::timeout, this, &mainWindow::retryBinding);
}

void mainWindow::showSurroundPictures(bool on) {
  headphonesLogo_->setPixmap(QPixmap(on ? ":/logo/headphones_N" : ":/logo/headphones_D"));
  HumanWidget* display = rightPanel_->humanWidget();
  display->setNowPlaying(on);
  display->setLampToolTip(on ? QObject::tr("Click to hear this speaker")
                             : QObject::tr("Turn surround on to hear the speakers."));
  // The second logo lights up only when surround and the decoder are both on; with surround on and
  // the decoder off it shows the "_D" picture while the headphones show "_N".
  secondLogo_->setPixmap(QPixmap(decoderOn() && on ? ":/logo/_N" : ":/logo/_D"));
}

// The detector goes before the devices because its thread opens replacements; dropReplacement
// after it therefore finds the last one. closing_ is set before the queue is emptied, so that the
// slots called from there do no ordinary work.
mainWindow::~mainWindow() {
  StopCloseRequestWatcher();
  closing_ = true;
  if (detector_) quillon::DeviceDetector::Destroy(detector_);
  detector_ = nullptr;
  releaseDevice();
  dropReplacement();
  // Driver events still queued: their slots only release the blocks now.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (comEntered_) quillon::win32::currentWin32().CoUninitialize();
}

void mainWindow::SetTrayActionsEnabled(bool on) {
  restoreAction_->setEnabled(on);
  informationAction_->setEnabled(on);
  // Called as a headset is bound (before the binding is complete, hence the queued tooltip)
  // and as the last one goes.
  everBound_ = everBound_ || on;
  QMetaObject::invokeMethod(this, &mainWindow::updateTrayToolTip, Qt::QueuedConnection);
}

void mainWindow::StartCloseRequestWatcher() {
  if (!setup_.closeRequests) return;
  closeRequestWatcher_ = new CloseRequestWatcher(bus(), this);
  // Signal to signal: CloseWindow has its own queued connection to onCloseWindow, so the close
  // runs later from the event loop and not inside the watcher's call.
  connect(closeRequestWatcher_, &CloseRequestWatcher::closeRequested, this,
          &mainWindow::CloseWindow);
  connect(closeRequestWatcher_, &CloseRequestWatcher::showRequested, this,
          &mainWindow::RestoreWindow, Qt::QueuedConnection);
  closeRequestWatcher_->start();
}

void mainWindow::StopCloseRequestWatcher() {
  // The pointer is null when the Setup switched close requests off.
  if (closeRequestWatcher_) closeRequestWatcher_->stop();
}

// ---- Tray ----------------------------------------------------------------------------------

void mainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason) {
  // Trays of the StatusNotifierItem kind report a click as one activation and never a double
  // click, so both restore.
  if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger) return;
  // Restore is disabled until a headset is bound, so before that a click on the icon does nothing.
  if (QAction* restore = trayMenu_->defaultAction(); restore && restore->isEnabled()) {
    restore->trigger();
  }
}

void mainWindow::RestoreWindow() {
  // A Wayland client cannot take its window back from minimised (nor learn that it is), so
  // the window it minimised is shown anew.
  if (minimizedByUs_ && QGuiApplication::platformName().startsWith("wayland")) hide();
  minimizedByUs_ = false;
  showNormal();
  raise();
  activateWindow();
}

void mainWindow::MinimizeWindow() {
  if (hidesToTray()) {
    hide();
  } else {
    showMinimized();
    // Remembered for RestoreWindow, which on Wayland has to hide the window before showing it
    // again.
    minimizedByUs_ = true;
  }
}

void mainWindow::ShowAboutDialog() {
  // The widget owns its effect: this call hands the blur over, and passing nullptr afterwards
  // deletes it.
  setGraphicsEffect(new QGraphicsBlurEffect);
  auto* dialog = new AboutDialog(this, device_, boundInstance_);
  dialog->exec();
  delete dialog;
  setGraphicsEffect(nullptr);
}

void mainWindow::onCloseWindow() {
  // The destructor may deliver a queued CloseWindow; closing_ keeps it from starting a close on a
  // window being torn down.
  if (!closing_) close();
}

// ---- Frame ---------------------------------------------------------------------------------

void mainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter(this).drawPixmap(0, 0, QPixmap(":/main"));
  // A window without a headset has nothing to show: it goes back to the tray once painted.
  // Without a tray it stays, as the only way back to the panel.
  if (!isBound() && hidesToTray()) {
    // Queued so that the window is not hidden in the middle of its own painting. The condition is
    // tested again inside because a headset may have been bound, or the tray host lost, in the
    // meantime.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!isBound() && hidesToTray()) topPanel_->ClickMinimize();
        },
        Qt::QueuedConnection);
  }
}

void mainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // childAt() gives the innermost widget, so the top panel and its title label have to be named to
  // count as background; a press on another child starts no drag.
  QWidget* child = childAt(event->position().toPoint());
  const bool background =
      child == nullptr || child == topPanel_ || child == topPanel_->findChild<QLabel*>("title");
  if (background) {
    // A compositor that moves windows itself (Wayland) is asked to; elsewhere the window
    // follows the pointer.
    const bool systemMove = windowHandle() != nullptr && windowHandle()->startSystemMove();
    if (!systemMove) {
      // The distance from the window's corner to the pointer stays fixed during a drag. A press at
      // (510, 320) on a window at (500, 300) stores (10, 20); with the pointer at (530, 340),
      // mouseMoveEvent puts the window at (520, 320).
      dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
      dragging_ = true;
    }
  }
  event->accept();
}

void mainWindow::mouseMoveEvent(QMouseEvent* event) {
  // The button is tested as well as the flag, so a release that never reached this window does not
  // leave it stuck to the pointer.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
  }
}

void mainWindow::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void mainWindow::closeEvent(QCloseEvent* event) {
  // A close is refused and turned into the minimise action, so close() does not end the window,
  // whether it comes from the desktop or from onCloseWindow.
  event->ignore();
  topPanel_->ClickMinimize();
}

void mainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Raises the same signal as a driver's mask event; being queued, its slot runs after the show
  // event is done. Without an open device there is nothing to ask.
  if (device_) emit QuillonEventMaskChanged();
}
