/*
 * Decides which Win32 platform the process talks to. An atomic pointer holds the chosen one; while
 * it is null, a Win32Platform built on first use over the default transport answers. The pointer
 * is borrowed, so a chosen platform must outlive its use here.
 */
#include "devicelib/win32/process_platform.h"

#include <atomic>

#include "platform/win32/win32_platform.h"

#if QUILLON_SOCKET_TRANSPORT
#include "devicelib/win32/socket_transport.h"
#endif

namespace quillon::win32 {

#if QUILLON_SOCKET_TRANSPORT

DeviceTransport& defaultTransport() {
  static SocketTransport transport;
  return transport;
}

#else

namespace {

// No device is present and nothing can be opened.
class NoDevices final : public DeviceTransport {
 public:
  NTSTATUS open(std::u16string_view, uint32_t, uint32_t, std::unique_ptr<DeviceFile>&) override {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::vector<InterfaceInfo> presentInterfaces(const GUID&) override { return {}; }
  std::unique_ptr<InterfaceWatch> watchInterfaces(const GUID&, InterfaceChange) override {
    return std::make_unique<InterfaceWatch>();
  }
};

}  // namespace

DeviceTransport& defaultTransport() {
  static NoDevices transport;
  return transport;
}

#endif

// ---- The process's platform ------------------------------------------------------------------

namespace {

std::atomic<Win32Api*> chosenPlatform{nullptr};

Win32Api& fallbackPlatform() {
  static Win32Platform platform(defaultTransport());
  return platform;
}

}  // namespace

Win32Api& currentWin32() {
  // Acquire pairs with the release in setCurrentWin32(), so a thread that sees the pointer also
  // sees the platform behind it fully built.
  Win32Api* chosen = chosenPlatform.load(std::memory_order_acquire);
  return chosen ? *chosen : fallbackPlatform();
}

void setCurrentWin32(Win32Api* api) { chosenPlatform.store(api, std::memory_order_release); }

}  // namespace quillon::win32
