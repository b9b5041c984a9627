// DeviceDetector: follows the headsets (device interfaces of the classes a listener asks for)
// as they come and go, announces them to its listeners from its own thread, and opens handles
// on them. It learns about interfaces through the Win32 seam (the present-interface listing
// and interface notifications), so every platform drives it the same way.
#pragma once

#include <cstdint>

#include "platform/win32/win32_types.h"

namespace quillon {

namespace win32 {
class Win32Api;
}

// One detected device. Listeners keep and compare the pointer and hand it back; the detector
// owns it until it is destroyed, also after the device has gone.
struct DeviceInstance {
  const win32::WCHAR* name;  // NUL-terminated display name
};

// What a listener wants to hear about.
constexpr uint32_t kDeviceFilterInterfaceClass = 0;
struct DeviceFilter {
  uint32_t kind;                // kDeviceFilterInterfaceClass
  win32::GUID interfaceClass;  // devices exposing an interface of this class
};

// Every call comes on the detector's thread, one after the other.
class DeviceDetectorListener {
 public:
  virtual ~DeviceDetectorListener() = default;
  virtual void OnDeviceArrived(DeviceInstance* device) = 0;
  virtual void OnDeviceRemoved(DeviceInstance* device) = 0;
  // The device's interface came back while handles opened on it were out: inUse no longer
  // reaches it, replacement does. Returning true takes the replacement (the detector then
  // closes inUse); false keeps inUse and the detector closes the replacement.
  virtual bool OnDeviceHandleChanged(DeviceInstance* device, win32::HANDLE inUse,
                                     win32::HANDLE replacement) = 0;
  // After a registration has announced the devices already present (count of them).
  virtual void OnDeviceEnumerationComplete(unsigned int /*count*/) {}
};

class DeviceDetector {
 public:
  // Null when the detector cannot start. The first form uses the process's platform.
  static DeviceDetector* Create();
  static DeviceDetector* Create(win32::Win32Api& api);
  // No listener call is made after it returns. Must not be called from a listener.
  static void Destroy(DeviceDetector* detector);

  virtual ~DeviceDetector() = default;
  // Announces every present device matching one of the filters, then every later arrival
  // and removal. Returns a Win32 error: ERROR_INVALID_PARAMETER for a null listener, no
  // filters or a filter of an unknown kind.
  virtual win32::DWORD RegisterListener(DeviceDetectorListener* listener,
                                        const DeviceFilter* filters, unsigned int count) = 0;
  // No call reaches the listener after it returns.
  virtual win32::DWORD UnregisterListener(DeviceDetectorListener* listener) = 0;
  // Opens the device's interface. The detector owns the handle and closes it when the device
  // goes or the detector is destroyed. INVALID_HANDLE_VALUE (with the thread's last error)
  // when it cannot be opened.
  virtual win32::HANDLE OpenDeviceHandle(DeviceInstance* device, win32::DWORD desiredAccess,
                                         win32::DWORD shareMode,
                                         win32::SECURITY_ATTRIBUTES* security,
                                         win32::DWORD flags) = 0;
};

}  // namespace quillon
