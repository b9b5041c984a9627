// The device side on Linux: each headset sonavexd serves is a Unix socket in its socket
// directory; a device path is that socket's file path. Opening connects, device control and
// reads travel as the daemon's frames, and the directory is watched for arrivals and
// removals. A connection's first read returns once the daemon holds it, as a driver holds a
// read when the read call returns.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/device_transport.h"
#include "platform/win32/interface_watchers.h"

namespace quillon::win32 {

class SocketTransport final : public DeviceTransport {
 public:
  // directory: where the sockets are; empty means the daemon's own choice
  // ($XDG_RUNTIME_DIR/quillon).
  explicit SocketTransport(std::string directory = {});
  ~SocketTransport() override;

  const std::string& directory() const { return directory_; }

  NTSTATUS open(std::u16string_view path, uint32_t desiredAccess, uint32_t flags,
                std::unique_ptr<DeviceFile>& file) override;
  // The sockets present now, as control interfaces (other classes have none).
  std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass) override;
  std::unique_ptr<InterfaceWatch> watchInterfaces(const GUID& interfaceClass,
                                                  InterfaceChange onChange) override;

 private:
  class DirectoryWatch;
  std::string directory_;
  InterfaceWatchers watchers_;
  std::unique_ptr<DirectoryWatch> watch_;  // started with the first watcher
};

// UTF-8 <-> UTF-16 for file paths.
std::u16string pathToUtf16(const std::string& path);
std::string pathFromUtf16(std::u16string_view path);

}  // namespace quillon::win32
