// The "Information" box: the software version, the driver version, the audio controller's
// name and, on Linux, the audio server, over the licence notice. Opened modally by the main
// window, which deletes it afterwards. GUI thread only.
#pragma once

#include <QString>

#include "app/profile_dialogs.h"

namespace quillon {
class QuillonDevice;
struct DeviceInstance;
}  // namespace quillon

class AboutDialog : public SmallDialog {
  Q_OBJECT

 public:
  // device and instance may be null and are borrowed for the dialog's lifetime. The audio
  // server is asked for its name and version.
  AboutDialog(QWidget* parent, quillon::QuillonDevice* device, quillon::DeviceInstance* instance);
  // The same with the audio server's description given.
  AboutDialog(QWidget* parent, quillon::QuillonDevice* device, quillon::DeviceInstance* instance,
              const QString& audioServer);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void applyMask() override;
  void setupUi() override;

 private:
  QString driverVersion() const;
  QString audioController() const;

  quillon::QuillonDevice* device_ = nullptr;
  quillon::DeviceInstance* instance_ = nullptr;
  QString audioServer_;
  QPushButton* okButton_ = nullptr;
};
