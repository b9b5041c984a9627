/*
 * Builds the "Information" box as a column of text lines above an OK button, with the licence
 * notice placed below by hand. Both constructors end in the one that takes the audio server's
 * text, which stores device, instance and text before it calls setupUi(), because setupUi() reads
 * them through driverVersion() and audioController(). A value that cannot be had becomes an empty
 * string, so its caption stays with nothing after it. The background is a picture painted under
 * the child widgets.
 */
#include "app/about_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/audio_server.h"
#include "app/texts.h"
#include "devicelib/device_detector.h"
#include "devicelib/quillon_device.h"

namespace {

QLabel* infoLine(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setProperty("smallLabel", true);
  label->setMinimumWidth(400);
  label->setWordWrap(true);
  label->adjustSize();
  return label;
}

}  // namespace

// Asks the audio server with the default time limit before the dialog is built, so opening the box
// can block the GUI thread for about a second when no server answers.
AboutDialog::AboutDialog(QWidget* parent, quillon::QuillonDevice* device,
                         quillon::DeviceInstance* instance)
    : AboutDialog(parent, device, instance, audioServerDescription()) {}

AboutDialog::AboutDialog(QWidget* parent, quillon::QuillonDevice* device,
                         quillon::DeviceInstance* instance, const QString& audioServer)
    : SmallDialog(parent), device_(device), instance_(instance), audioServer_(audioServer) {
  addTitle(QObject::tr("Information"));
  setupUi();
}

QString AboutDialog::driverVersion() const {
  if (device_ == nullptr) return {};
  // The device hands over an array that the caller owns: the text is copied into a QString first
  // and then released with FreeArray, the device class's own release function.
  quillon::win32::WCHAR* text = nullptr;
  if (device_->GetDriverVersion(&text) != 0 || text == nullptr) return {};
  const QString version = QString::fromUtf16(text);
  quillon::QuillonDevice::FreeArray(text);
  return version;
}

QString AboutDialog::audioController() const {
  if (instance_ == nullptr || instance_->name == nullptr) return {};
  return QString::fromUtf16(instance_->name);
}

void AboutDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, QPixmap(":/dialog/main"));
}

void AboutDialog::applyMask() { applyMaskFrom(":/dialog/mask"); }

void AboutDialog::setupUi() {
  okButton_ = new QPushButton(QObject::tr("OK"), this);
  okButton_->setObjectName("okButton");
  okButton_->setCursor(Qt::PointingHandCursor);
  okButton_->setDefault(true);
  okButton_->setFocusPolicy(Qt::NoFocus);
  connect(okButton_, &QPushButton::clicked, this, &QWidget::hide);

  auto* layout = new QVBoxLayout(this);
  // The top margin of 55 keeps the lines below the title.
  layout->setContentsMargins(30, 55, 11, 11);
  QList<QLabel*> lines = {
      infoLine(QObject::tr("Quillon Gaming Headset Software Version: %1")
                   .arg(QCoreApplication::applicationVersion()),
               "softwareVersion", this),
      infoLine(QObject::tr("Audio Driver Version: %1").arg(driverVersion()), "driverVersion", this),
      infoLine(QObject::tr("Audio Controller: %1").arg(audioController()), "audioController", this),
  };
#ifdef Q_OS_LINUX
  lines.append(infoLine(QObject::tr("Audio Server: %1").arg(audioServer_), "audioServer", this));
#endif
  for (QLabel* line : lines) {
    // Left-aligned text across the layout's whole width, so that the height the layout gives a
    // wrapped line is the height it needs at the width it gets.
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(line);
    layout->addStretch(1);
  }
  // A stretch of 20 against 1 after each line gathers the lines at the top and pushes the button
  // to the bottom.
  layout->addStretch(20);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(okButton_, 0, Qt::AlignRight);
  layout->addLayout(buttons);

  // The notice is not in the layout, so it needs its own width, height and position.
  auto* notice = new QLabel(QObject::tr(kLicenceNotice), this);
  notice->setObjectName("licenceNotice");
  notice->setWordWrap(true);
  notice->setProperty("smallLabel", true);
  notice->setFixedWidth(390);
  notice->setMinimumHeight(116);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->adjustSize();  // taller than the minimum when a language needs more lines
  notice->move(40, 244);
}
