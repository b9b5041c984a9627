// The Win32 platform a process of the device library uses, and the transport it falls back to.
#pragma once

#include "platform/win32/device_transport.h"
#include "platform/win32/win32_api.h"

namespace quillon::win32 {

// The platform the process uses. It is chosen at start; until then (or after resetting with
// null) the default platform answers, over defaultTransport().
Win32Api& currentWin32();
void setCurrentWin32(Win32Api* api);

// The transport of the platform a process gets when it chooses none (currentWin32()):
// sonavexd's sockets in a Linux build, no devices in any other.
DeviceTransport& defaultTransport();

}  // namespace quillon::win32
