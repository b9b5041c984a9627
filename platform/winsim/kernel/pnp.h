// Plug and Play: physical devices with their hardware IDs and registry keys, device stacks
// built from drivers' add-device routines, the start and removal requests, and device
// interfaces with their symbolic links.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsim/kernel/io.h"
#include "protocol/control_protocol.h"

namespace winsim {

using quillon::GUID;

// Lower-case registry form: {d75cc945-5c6e-4f51-83eb-62fc117d7874}.
std::u16string guidText(const GUID& guid);

enum DEVICE_REGISTRY_PROPERTY { DevicePropertyHardwareID = 1 };
constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG DEVICE_INTERFACE_INCLUDE_NONACTIVE = 1;

// The hardware IDs as a multi-string (each ID null-terminated, then one more null).
NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* physical, DEVICE_REGISTRY_PROPERTY property,
                             ULONG bufferLength, void* buffer, ULONG* resultLength);
// The device's hardware key: ...\Enum\<instance path>\Device Parameters.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physical, ULONG keyType, ACCESS_MASK access,
                                 HANDLE* key);
// The link is "\??\<instance path with # for \>#{class}\<reference>"; its buffer is pool
// memory the caller frees with RtlFreeUnicodeString. Registering again returns the same link.
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physical, const GUID* interfaceClass,
                                   UNICODE_STRING* referenceString, UNICODE_STRING* link);
// Enabling an enabled interface gives STATUS_OBJECT_NAME_EXISTS; disabling a disabled one
// STATUS_OBJECT_NAME_NOT_FOUND. Arrival and removal are announced to subscribers.
NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* link, bool enable);
// Multi-string of links in pool memory (free with ExFreePool).
NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClass, DEVICE_OBJECT* physical, ULONG flags,
                               char16_t** list);

struct InterfaceChange {
  GUID interfaceClass;
  std::u16string link;  // "\??\..." form
  bool arrived;         // false: removed
};

class PnpManager {
 public:
  explicit PnpManager(System& system);
  ~PnpManager();

  // A new device on the bus: its bottom device object, owned by a bus driver that answers
  // Plug and Play and power requests with success.
  DEVICE_OBJECT* createPhysicalDevice(std::u16string instancePath,
                                      std::vector<std::u16string> hardwareIds);
  // Runs the driver's add-device routine on the physical device (function driver first,
  // then upper filters, in calling order).
  NTSTATUS addDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical);
  // Send a Plug and Play request to the top of the stack and wait for it.
  NTSTATUS startDevice(DEVICE_OBJECT* physical);
  NTSTATUS surpriseRemoveDevice(DEVICE_OBJECT* physical);
  NTSTATUS removeDevice(DEVICE_OBJECT* physical);
  // Power requests to the top of the stack; returns the final status.
  NTSTATUS queryPower(DEVICE_OBJECT* physical, POWER_STATE_TYPE type, POWER_STATE state);
  NTSTATUS setPower(DEVICE_OBJECT* physical, POWER_STATE_TYPE type, POWER_STATE state);

  std::u16string instancePath(const DEVICE_OBJECT* physical) const;
  std::u16string hardwareKeyPath(const DEVICE_OBJECT* physical) const;

  // Interfaces, as user mode lists them: enabled links of a class ("\??\" form), optionally
  // of one physical device.
  std::vector<std::u16string> interfaces(const GUID& interfaceClass,
                                         const DEVICE_OBJECT* physical = nullptr,
                                         bool includeDisabled = false) const;
  // Called on the thread that changed the state, outside every lock. Returns an id.
  int subscribe(std::function<void(const InterfaceChange&)> callback);
  void unsubscribe(int id);
  // Resolves an interface path ("\??\link" or "\\?\link", case-insensitive, with an optional
  // remainder) to its enabled physical device and the remainder ("\reference...").
  bool resolve(std::u16string_view path, DEVICE_OBJECT** physical, std::u16string* remainder) const;

  // Used by the free functions above.
  NTSTATUS registerInterface(DEVICE_OBJECT* physical, const GUID& interfaceClass,
                             std::u16string_view reference, std::u16string* link);
  NTSTATUS setInterfaceState(std::u16string_view link, bool enable);
  const std::vector<std::u16string>* hardwareIds(const DEVICE_OBJECT* physical) const;
  void shutdown();

 private:
  struct Interface {
    GUID interfaceClass;
    DEVICE_OBJECT* physical;
    std::u16string link;
    bool enabled = false;
  };
  struct Physical {
    std::u16string instancePath;
    std::vector<std::u16string> hardwareIds;
  };
  NTSTATUS sendPnp(DEVICE_OBJECT* physical, UCHAR minor);
  NTSTATUS sendPower(DEVICE_OBJECT* physical, UCHAR minor, POWER_STATE_TYPE type,
                     POWER_STATE state);
  void announce(const InterfaceChange& change);

  System& system_;
  mutable std::mutex mutex_;
  std::unique_ptr<DRIVER_OBJECT> busDriver_;
  std::map<const DEVICE_OBJECT*, Physical> physicals_;
  std::vector<Interface> interfaces_;
  std::map<int, std::function<void(const InterfaceChange&)>> subscribers_;
  int nextSubscriber_ = 1;
};

}  // namespace winsim
