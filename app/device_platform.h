// Where the panel finds its headsets and their endpoints: sonavexd's control sockets on this
// machine, or the simulated Windows machine with a plugged headset. The program builds one at
// start and makes it the process's platform for the device library.
#pragma once

#include <memory>
#include <string>

#include "devicelib/win32/process_platform.h"

class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;
  virtual quillon::win32::Win32Api& api() = 0;
};

// sonavexd's sockets in directory (empty: the daemon's own, $XDG_RUNTIME_DIR/quillon). Null
// when this build has no socket transport.
std::unique_ptr<DevicePlatform> createSocketPlatform(const std::string& directory = {});
