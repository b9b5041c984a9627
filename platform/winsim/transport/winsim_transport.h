// The simulated kernel behind the Win32 seam: CreateFileW reaches the driver's create
// dispatch through the simulated I/O manager, device control and reads travel as IRPs, and
// the interface listing and notifications come from the simulated Plug and Play manager.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/win32/device_transport.h"

namespace winsim {
class System;
}

namespace quillon::win32 {

class WinsimTransport final : public DeviceTransport {
 public:
  // system must outlive the transport and every file opened through it.
  explicit WinsimTransport(winsim::System& system);

  // The display name listed for a device instance; its instance path when none is set.
  void setDescription(std::u16string instancePath, std::u16string description);

  NTSTATUS open(std::u16string_view path, uint32_t desiredAccess, uint32_t flags,
                std::unique_ptr<DeviceFile>& file) override;
  std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass) override;
  std::unique_ptr<InterfaceWatch> watchInterfaces(const GUID& interfaceClass,
                                                  InterfaceChange onChange) override;

 private:
  winsim::System& system_;
  std::mutex mutex_;
  std::map<std::u16string, std::u16string> descriptions_;
};

}  // namespace quillon::win32
