/*
 * Puts two methods on the session bus and, for the other side, calls them on a running panel.
 * Incoming calls become Qt signals, and the callers get a bool and a message. Both sides use the
 * same name, path and interface constants.
 */
#include "app/close_request_watcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

CloseRequestWatcher::CloseRequestWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

CloseRequestWatcher::~CloseRequestWatcher() { stop(); }

bool CloseRequestWatcher::start() {
  if (serving_) return true;
  if (!bus_.isConnected()) return false;
  // The object goes up before the name, so whoever sees the name finds the object. If the name is
  // refused, the object is taken down again.
  if (!bus_.registerObject(kPanelBusPath, this, QDBusConnection::ExportScriptableSlots)) {
    return false;
  }
  if (!bus_.registerService(kPanelBusService)) {
    bus_.unregisterObject(kPanelBusPath);
    return false;
  }
  serving_ = true;
  return true;
}

void CloseRequestWatcher::stop() {
  if (!serving_) return;
  bus_.unregisterService(kPanelBusService);
  bus_.unregisterObject(kPanelBusPath);
  serving_ = false;
}

void CloseRequestWatcher::Hide() {
  if (served_) return;
  // Set before the signal, so a Hide arriving during its handlers is ignored; stop() and start()
  // do not reset it.
  served_ = true;
  emit closeRequested();
}

void CloseRequestWatcher::Show() { emit showRequested(); }

namespace {

bool callPanel(const QDBusConnection& bus, const char* method, QString* error) {
  if (!bus.isConnected()) {
    *error = "cannot reach the session bus: " + bus.lastError().message();
    return false;
  }
  QDBusConnectionInterface* names = bus.interface();
  // A failed query yields false here and is reported as no panel running.
  if (names == nullptr || !names->isServiceRegistered(kPanelBusService).value()) {
    *error = "no control panel is running in this session";
    return false;
  }
  // The caller's own events keep running while it waits (the panel may live in this process).
  const QDBusMessage reply = bus.call(
      QDBusMessage::createMethodCall(kPanelBusService, kPanelBusPath, kPanelBusInterface, method),
      QDBus::BlockWithGui);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    *error = "the control panel did not take the request: " + reply.errorMessage();
    return false;
  }
  return true;
}

}  // namespace

bool requestPanelClose(const QDBusConnection& bus, QString* error) {
  return callPanel(bus, "Hide", error);
}

bool requestPanelShow(const QDBusConnection& bus, QString* error) {
  return callPanel(bus, "Show", error);
}
