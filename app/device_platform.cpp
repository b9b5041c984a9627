/*
 * Joins a socket transport and the platform working over it into one DevicePlatform. The class and
 * its headers are compiled in just for builds with TONEDECK_SOCKET_TRANSPORT.
 */
#include "app/device_platform.h"

#ifdef TONEDECK_SOCKET_TRANSPORT
#include "devicelib/win32/socket_transport.h"
#include "platform/win32/win32_platform.h"
#endif

namespace {

#ifdef TONEDECK_SOCKET_TRANSPORT
class SocketPlatform final : public DevicePlatform {
 public:
  explicit SocketPlatform(const std::string& directory) : transport_(directory) {}
  quillon::win32::Win32Api& api() override { return platform_; }

 private:
  quillon::win32::SocketTransport transport_;
  // Built from transport_, so it must stay declared after it; it is also destroyed first.
  quillon::win32::Win32Platform platform_{transport_};
};
#endif

}  // namespace

std::unique_ptr<DevicePlatform> createSocketPlatform(const std::string& directory) {
#ifdef TONEDECK_SOCKET_TRANSPORT
  return std::make_unique<SocketPlatform>(directory);
#else
  (void)directory;
  return nullptr;
#endif
}
