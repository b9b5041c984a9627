// tonedeck: the headset's tray-resident control panel.
#include <QApplication>
#include <QDBusConnection>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include "app/close_request_watcher.h"
#include "app/device_platform.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "app/simulated_machine.h"
#include "app/start_up.h"

namespace {

// A QCoreApplication is enough for a D-Bus call and needs no display. A refused or failed request
// ends with exit code 1, so a script can tell.
int hideRunningPanel(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString error;
  if (!requestPanelClose(QDBusConnection::sessionBus(), &error)) {
    std::fprintf(stderr, "tonedeck: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}

// A second start: the running panel shows its window. The start ends with 0 either way.
int showRunningPanel(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString error;
  if (!requestPanelShow(QDBusConnection::sessionBus(), &error)) {
    std::fprintf(stderr, "tonedeck: a panel already runs, but cannot be shown: %s\n",
                 qPrintable(error));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  registerPanelTypes();
  const StartOptions options = parseStartOptions(argc, argv);
  // Help and version are answered before the lock is taken or an application object exists, so
  // they work without a display and beside a running panel.
  if (options.help) {
    std::fputs(qPrintable(startUsage()), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tonedeck %s\n", kApplicationVersion);
    return 0;
  }
  if (options.hide) return hideRunningPanel(argc, argv);

  InstanceLock instanceLock;
  std::string reason;
  // The lock is tried before the QApplication is built, so a second start never gets as far as a
  // window. When the lock cannot be tried at all, the panel starts anyway after a line on stderr.
  switch (instanceLock.acquire(InstanceLock::defaultPath(), &reason)) {
    case InstanceLock::kAcquired:
      break;
    case InstanceLock::kHeldElsewhere:
      // A start from the autostart entry leaves the running panel as it is.
      return options.minimized ? 0 : showRunningPanel(argc, argv);
    case InstanceLock::kUnavailable:
      std::fprintf(stderr, "tonedeck: cannot tell whether a panel already runs (%s)\n",
                   reason.c_str());
      break;
  }

  auto app = std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationVersion(kApplicationVersion);
  QApplication::setQuitOnLastWindowClosed(false);  // the panel lives on in the tray
  // Installed before the window is built, because tr() looks a text up at the moment it is called.
  auto translator = std::make_unique<QTranslator>();
  loadTranslator(translator.get());
  QCoreApplication::installTranslator(translator.get());
  QLocale::setDefault(QLocale::system());

  std::unique_ptr<DevicePlatform> platform;
  if (options.simulated) {
    auto machine = std::make_unique<SimulatedMachine>();
    if (!machine->plug()) std::fputs("tonedeck: the simulated headset did not start\n", stderr);
    platform = std::move(machine);
  } else {
    platform = createSocketPlatform();
    if (!platform) {
      std::fputs("tonedeck: this build reaches headsets only with --simulated\n", stderr);
      return 1;
    }
  }
  // The platform is set before the window is constructed and stays owned here, so it must outlive
  // its use through this pointer.
  quillon::win32::setCurrentWin32(&platform->api());

  mainWindow::Setup setup;
  if (options.simulated) setup.settingsFolder = simulatedSettingsFolder();
  auto window = std::make_unique<mainWindow>(setup);
  if (!options.minimized) {
    window->show();
    window->raise();
    window->activateWindow();
  }
  const int exitCode = QApplication::exec();

  // The order matters. The lock goes first, so that a start made during teardown does not find it
  // held by a closing panel. The window goes before the platform pointer is cleared, the
  // translator is removed before it is deleted, and the QApplication goes last because widgets
  // must not outlive it.
  instanceLock.release();
  window.reset();
  quillon::win32::setCurrentWin32(nullptr);
  platform.reset();
  QCoreApplication::removeTranslator(translator.get());
  translator.reset();
  app.reset();
  return exitCode;
}
