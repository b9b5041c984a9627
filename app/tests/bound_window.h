// The main window over headsets whose driver cores run in this process (no endpoints), with a
// settings folder of its own and no preset file: for tests that look at the window as bound.
#pragma once

#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/main_window.h"
#include "devicelib/win32/in_process_transport.h"
#include "platform/win32/win32_platform.h"

class InProcessWindowRig {
 public:
  std::shared_ptr<quillon::win32::InProcessHeadset> attach(
      const std::u16string& name = u"Headset A") {
    return transport_.attach(u"USB\\VID_6F3D&PID_5E02\\" + name, name);
  }
  void detach(const std::shared_ptr<quillon::win32::InProcessHeadset>& headset) {
    transport_.detach(headset);
  }
  // Neither the close request nor the tray host watch unless a bus is given.
  mainWindow::Setup setup(std::optional<QDBusConnection> bus = std::nullopt) {
    mainWindow::Setup setup;
    setup.platform = &platform_;
    setup.settingsFolder = dir_.filePath("settings");
    setup.presetFile = dir_.filePath("none.ini");
    setup.closeRequests = bus.has_value();
    setup.watchTrayHost = bus.has_value();
    setup.bus = bus;
    return setup;
  }

 private:
  quillon::WallClock clock_;
  quillon::win32::InProcessTransport transport_{clock_};
  quillon::win32::Win32Platform platform_{transport_};
  QTemporaryDir dir_;
};
