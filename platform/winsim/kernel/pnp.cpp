/*
 * Keeps the simulated plug and play state: physical devices with their instance paths and hardware
 * IDs, and the device interfaces registered on them. A built-in bus driver sits at the bottom of
 * each stack and completes what reaches it, while start, remove and power requests are sent from
 * the top and waited for. An interface is registered disabled, then enabled by its link, and from
 * then on a path can be resolved to its physical device. The mutex guards the tables but is not
 * held while subscribers are called. The Io functions at the end are thin driver-facing wrappers
 * over the current system's manager.
 */
#include "platform/winsim/kernel/pnp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/winsim/kernel/irp_tracking.h"
#include "platform/winsim/kernel/registry.h"

namespace winsim {

namespace {

// The size test comes first so that the comparison stays inside text. Callers that need full
// equality also compare the lengths.
bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && _wcsnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

NTSTATUS busDispatch(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  // A PnP minor code not handled below keeps the status the IRP arrived with. For requests from
  // sendAndWait that is STATUS_NOT_SUPPORTED, unless a driver above changed it.
  NTSTATUS status = irp->IoStatus.Status;
  switch (location->MajorFunction) {
    case IRP_MJ_PNP:
      if (location->MinorFunction == IRP_MN_START_DEVICE ||
          location->MinorFunction == IRP_MN_REMOVE_DEVICE ||
          location->MinorFunction == IRP_MN_SURPRISE_REMOVAL)
        status = STATUS_SUCCESS;
      break;
    case IRP_MJ_POWER:
      // Has to precede IoCompleteRequest, since the IRP may be gone afterwards.
      PoStartNextPowerIrp(irp);
      status = STATUS_SUCCESS;
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The local copy is returned because completion can free the IRP.
  return status;
}

NTSTATUS busEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  for (auto& f : driver->MajorFunction) f = busDispatch;
  return STATUS_SUCCESS;
}

}  // namespace

std::u16string guidText(const GUID& g) {
  // The text is 2 braces, 32 hex digits and 4 hyphens, 38 characters plus the null, so 40 is
  // enough.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(text, text + std::strlen(text));
}

PnpManager::PnpManager(System& system) : system_(system) {
  busDriver_ = loadDriver(u"simbus", busEntry);
}

PnpManager::~PnpManager() = default;

// Drops the callbacks, so a later interface change calls nobody and whatever they captured is
// released.
void PnpManager::shutdown() {
  std::lock_guard lock(mutex_);
  subscribers_.clear();
}

// Makes the bottom device of a new stack and records its identity. Returns null when the device
// cannot be created, and then nothing is recorded.
DEVICE_OBJECT* PnpManager::createPhysicalDevice(std::u16string instancePath,
                                                std::vector<std::u16string> hardwareIds) {
  DEVICE_OBJECT* device = nullptr;
  NTSTATUS status;
  {
    FaultSuspension bus;  // the bus driver's device is not the driver under test's to lose
    status = IoCreateDevice(busDriver_.get(), 0, nullptr, 0x22, 0, false, &device);
  }
  if (!NT_SUCCESS(status)) return nullptr;
  // The I/O manager clears this flag itself just for devices created during DriverEntry; for later
  // ones it is the creator's job.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  device->physicalDevice = device;
  std::lock_guard lock(mutex_);
  physicals_[device] = {std::move(instancePath), std::move(hardwareIds)};
  return device;
}

NTSTATUS PnpManager::addDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
  if (!driver->DriverExtension->AddDevice) return STATUS_INVALID_DEVICE_REQUEST;
  return driver->DriverExtension->AddDevice(driver, physical);
}

namespace {

// Sends a system request to the top of physical's stack and waits for its completion.
template <class Setup>
NTSTATUS sendAndWait(DEVICE_OBJECT* physical, UCHAR major, UCHAR minor, Setup setup) {
  DEVICE_OBJECT* top = IoGetAttachedDevice(physical);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, false);
  IO_STATUS_BLOCK iosb;
  // A built IRP is freed at completion, so after the wait only iosb may be read. The IRP needs one
  // stack location for each device from the top down, which is what top->StackSize gives.
  IRP* irp = allocateIrp(top->StackSize, IrpKind::Built);
  // If no driver handles the request, this is the status that comes back.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  // The event and the status block live in this stack frame, so the function must not return
  // before the IRP has completed.
  irp->UserEvent = &done;
  irp->UserIosb = &iosb;
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  setup(next);
  // The return value may be STATUS_PENDING, so the result is taken from iosb after the wait.
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
  return iosb.Status;
}

}  // namespace

NTSTATUS PnpManager::sendPnp(DEVICE_OBJECT* physical, UCHAR minor) {
  return sendAndWait(physical, IRP_MJ_PNP, minor, [](IO_STACK_LOCATION*) {});
}

NTSTATUS PnpManager::sendPower(DEVICE_OBJECT* physical, UCHAR minor, POWER_STATE_TYPE type,
                               POWER_STATE state) {
  return sendAndWait(physical, IRP_MJ_POWER, minor, [&](IO_STACK_LOCATION* next) {
    next->Parameters.Power.Type = type;
    next->Parameters.Power.State = state;
  });
}

NTSTATUS PnpManager::startDevice(DEVICE_OBJECT* physical) {
  return sendPnp(physical, IRP_MN_START_DEVICE);
}
NTSTATUS PnpManager::surpriseRemoveDevice(DEVICE_OBJECT* physical) {
  return sendPnp(physical, IRP_MN_SURPRISE_REMOVAL);
}
// Only the request is sent; the entries for the device and its interfaces stay in the tables, with
// their enabled state unchanged.
NTSTATUS PnpManager::removeDevice(DEVICE_OBJECT* physical) {
  return sendPnp(physical, IRP_MN_REMOVE_DEVICE);
}
NTSTATUS PnpManager::queryPower(DEVICE_OBJECT* physical, POWER_STATE_TYPE type, POWER_STATE state) {
  return sendPower(physical, IRP_MN_QUERY_POWER, type, state);
}
NTSTATUS PnpManager::setPower(DEVICE_OBJECT* physical, POWER_STATE_TYPE type, POWER_STATE state) {
  return sendPower(physical, IRP_MN_SET_POWER, type, state);
}

std::u16string PnpManager::instancePath(const DEVICE_OBJECT* physical) const {
  std::lock_guard lock(mutex_);
  auto it = physicals_.find(physical);
  return it == physicals_.end() ? std::u16string() : it->second.instancePath;
}

// An unknown device gives an empty instance path and so a malformed key path, which is why
// IoOpenDeviceRegistryKey checks the device first. The lock is taken inside instancePath.
std::u16string PnpManager::hardwareKeyPath(const DEVICE_OBJECT* physical) const {
  return u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + instancePath(physical) +
         u"\\Device Parameters";
}

// Null means an unknown device, which differs from a known one with an empty list. The pointer
// leads into physicals_ and is used after the lock is released, so the entry must not be replaced
// while a caller reads it.
const std::vector<std::u16string>* PnpManager::hardwareIds(const DEVICE_OBJECT* physical) const {
  std::lock_guard lock(mutex_);
  auto it = physicals_.find(physical);
  return it == physicals_.end() ? nullptr : &it->second.hardwareIds;
}

NTSTATUS PnpManager::registerInterface(DEVICE_OBJECT* physical, const GUID& interfaceClass,
                                       std::u16string_view reference, std::u16string* link) {
  std::lock_guard lock(mutex_);
  auto it = physicals_.find(physical);
  if (it == physicals_.end()) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string base = it->second.instancePath;
  std::replace(base.begin(), base.end(), u'\\', u'#');
  std::u16string name = u"\\??\\" + base + u"#" + guidText(interfaceClass);
  if (!reference.empty()) name += u"\\" + std::u16string(reference);
  *link = name;
  for (auto& i : interfaces_) {
    if (startsWithNoCase(i.link, name) && i.link.size() == name.size()) {
      i.physical = physical;  // the same instance plugged again keeps its interface
      return STATUS_SUCCESS;
    }
  }
  // New interfaces start disabled, so they cannot be opened until setInterfaceState enables them.
  interfaces_.push_back({interfaceClass, physical, name, false});
  return STATUS_SUCCESS;
}

NTSTATUS PnpManager::setInterfaceState(std::u16string_view link, bool enable) {
  InterfaceChange change;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface& i) {
      return i.link.size() == link.size() && startsWithNoCase(i.link, link);
    });
    if (it == interfaces_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Setting the current state again is reported and not announced. STATUS_OBJECT_NAME_EXISTS
    // passes NT_SUCCESS, so a repeated enable does not look like a failure, whereas a repeated
    // disable does.
    if (it->enabled == enable) return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
    it->enabled = enable;
    change = {it->interfaceClass, it->link, enable};
  }
  // Called after the lock is released, because announce takes the same mutex. The change was
  // copied under the lock for that reason.
  announce(change);
  return STATUS_SUCCESS;
}

// The callbacks are copied so that they run without the mutex and may call back into the manager.
// One that is unsubscribed after the copy can still be called this once.
void PnpManager::announce(const InterfaceChange& change) {
  std::vector<std::function<void(const InterfaceChange&)>> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, cb] : subscribers_) callbacks.push_back(cb);
  }
  for (auto& cb : callbacks) cb(change);
}

// A null physical matches every device.
std::vector<std::u16string> PnpManager::interfaces(const GUID& interfaceClass,
                                                   const DEVICE_OBJECT* physical,
                                                   bool includeDisabled) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> links;
  for (auto& i : interfaces_) {
    if (!(i.interfaceClass == interfaceClass)) continue;
    if (physical && i.physical != physical) continue;
    if (!i.enabled && !includeDisabled) continue;
    links.push_back(i.link);
  }
  return links;
}

int PnpManager::subscribe(std::function<void(const InterfaceChange&)> callback) {
  std::lock_guard lock(mutex_);
  const int id = nextSubscriber_++;
  subscribers_[id] = std::move(callback);
  return id;
}

void PnpManager::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

// Finds the enabled interface a path names and splits off the file name. Both accepted prefixes
// are four characters long, as is the one stored in the link. On false the outputs are left
// untouched.
bool PnpManager::resolve(std::u16string_view path, DEVICE_OBJECT** physical,
                         std::u16string* remainder) const {
  std::u16string_view body;
  if (startsWithNoCase(path, u"\\??\\") || startsWithNoCase(path, u"\\\\?\\"))
    body = path.substr(4);
  else
    return false;
  std::lock_guard lock(mutex_);
  for (auto& i : interfaces_) {
    if (!i.enabled) continue;
    // The part of the link without its reference string names the device; the rest of the
    // path (from the reference string's backslash) is the file name.
    std::u16string_view link = std::u16string_view(i.link).substr(4);
    // The GUID's closing brace ends the device part. For a link ending in }\ref the remainder is
    // \ref, so the driver sees its reference string as the start of the file name.
    const size_t guidEnd = link.find(u'}');
    const std::u16string_view device = link.substr(0, guidEnd + 1);
    if (!startsWithNoCase(body, link)) continue;
    // The link must end at a path separator, so an interface with the reference ref does not match
    // a path ending in \reference.
    if (body.size() > link.size() && body[link.size()] != u'\\') continue;
    *physical = i.physical;
    *remainder = std::u16string(body.substr(device.size()));
    return true;
  }
  return false;
}

// ---- Free functions --------------------------------------------------------------------------

NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* physical, DEVICE_REGISTRY_PROPERTY property,
                             ULONG bufferLength, void* buffer, ULONG* resultLength) {
  if (property != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER;
  const auto* ids = System::current().pnp().hardwareIds(physical);
  if (!ids) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string multi;
  for (auto& id : *ids) {
    multi += id;
    multi.push_back(0);
  }
  // Each ID already has its null; this one ends the list, and is all there is when the list is
  // empty.
  multi.push_back(0);
  const ULONG bytes = static_cast<ULONG>(multi.size() * 2);
  *resultLength = bytes;
  // The length was stored first, so a caller can pass a zero length, read the size and call again.
  if (bufferLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, multi.data(), bytes);
  return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physical, ULONG keyType, ACCESS_MASK access,
                                 HANDLE* key) {
  if (keyType != PLUGPLAY_REGKEY_DEVICE) return STATUS_INVALID_PARAMETER;
  System& sys = System::current();
  if (!sys.pnp().hardwareIds(physical)) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string path = sys.pnp().hardwareKeyPath(physical);
  UNICODE_STRING name;
  // name points into path, which must therefore live until ZwCreateKey returns.
  RtlInitUnicodeString(&name, path.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr,
                             nullptr);
  ULONG disposition;
  // Creates the key when it does not exist yet, so a first open succeeds; the disposition is of no
  // interest here.
  return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
}

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physical, const GUID* interfaceClass,
                                   UNICODE_STRING* referenceString, UNICODE_STRING* link) {
  std::u16string name;
  const NTSTATUS status = System::current().pnp().registerInterface(
      physical, *interfaceClass, referenceString ? view(*referenceString) : u"", &name);
  if (!NT_SUCCESS(status)) return status;
  // The string made here is the caller's to free. The interface is registered by now, and
  // registering it again finds the same entry.
  return makePoolString(name, link);
}

NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* link, bool enable) {
  return System::current().pnp().setInterfaceState(view(*link), enable);
}

// Returns the links as one pool block that the caller frees with ExFreePool. With no match the
// block still holds a single null, so the caller can walk the list without a special case.
NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClass, DEVICE_OBJECT* physical, ULONG flags,
                               char16_t** list) {
  auto links = System::current().pnp().interfaces(*interfaceClass, physical,
                                                  flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE);
  std::u16string multi;
  for (auto& l : links) {
    multi += l;
    multi.push_back(0);
  }
  multi.push_back(0);
  auto* buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, multi.size() * 2, poolTag("IoIl")));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, multi.data(), multi.size() * 2);
  *list = buffer;
  return STATUS_SUCCESS;
}

}  // namespace winsim
