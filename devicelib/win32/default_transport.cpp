/*
 * Supplies the fallback transport, one object per process, picked at build time: sockets when
 * QUILLON_SOCKET_TRANSPORT is set, otherwise a stub without devices.
 */
#include "devicelib/win32/device_transport.h"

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
    // Callers still get a watch object to hold, but onChange is dropped and never called.
    return std::make_unique<InterfaceWatch>();
  }
};

}  // namespace

DeviceTransport& defaultTransport() {
  static NoDevices transport;
  return transport;
}

#endif

}  // namespace quillon::win32
