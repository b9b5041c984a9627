// Entry, add device, and the dispatch of every request kind: the control interface's opens,
// reads and requests, pass-through, Plug and Play and power.
#include <cstring>
#include <new>

#include "driver/wdm/filter_device.h"
#include "driver/wdm/stream_interception.h"
#include "platform/winsim/kernel/pnp.h"

namespace sonavex {

namespace {

// AddDevice registers the control interface under this reference string, and isControlOpen looks
// for it in the name of a create to tell control handles from the rest.
constexpr char16_t kControlReference[] = u"{D75CC945-5C6E-4F51-83EB-62FC117D7874}";
// The 36 characters of the identifier and its two braces, without the terminating null.
constexpr size_t kControlReferenceLength = 38;

// ---- Control reads -----------------------------------------------------------------------

void cancelControlRead(DEVICE_OBJECT* device, IRP* irp);

// A read IRP on a control handle as the event queue sees it. Lives from the read's dispatch
// until its last call (releaseHold for a read that went pending).
class IrpRead final : public quillon::PendingRead {
 public:
  // A cancel routine is handed only the device object and the IRP, so the driver context slots
  // carry the way back to this object and its device.
  IrpRead(FilterDevice& device, IRP* irp) : device_(device), irp_(irp) {
    irp->Tail.Overlay.DriverContext[0] = this;
    irp->Tail.Overlay.DriverContext[1] = &device;
  }
  ~IrpRead() override { unmap(); }

  quillon::Originator owner() const override {
    return IoGetCurrentIrpStackLocation(irp_)->FileObject;
  }
  uint32_t length() const override { return length_; }

  // The guard around the dispatch routine drops its own hold when the routine returns. A read that
  // stays pending needs this second one, or removal could free the device under it.
  NTSTATUS acquireHold() override { return IoAcquireRemoveLock(&device_.removeLock, irp_); }
  void releaseHold() override {
    IoReleaseRemoveLock(&device_.removeLock, irp_);
    // The object must not be touched after this call on a pending read. One completed at once is
    // still owned by readControl, which deletes it.
    if (wentPending_) delete this;  // the last call of a pending read
  }
  NTSTATUS prepareBuffer() override {
    if (irp_->AssociatedIrp.SystemBuffer) return STATUS_SUCCESS;  // buffered reads need no mapping
    // The caller's address is valid only in its own process, while a pending read may be completed
    // from any thread; locking the pages and mapping them into system space makes them reachable
    // there.
    mdl_ = IoAllocateMdl(irp_->UserBuffer, length_, false, false, nullptr);
    if (!mdl_) return STATUS_NO_MEMORY;
    // Write access, because a read request has the driver write into the caller's buffer.
    const NTSTATUS status = MmProbeAndLockPages(mdl_, irp_->RequestorMode, IoWriteAccess);
    if (!NT_SUCCESS(status)) {
      IoFreeMdl(mdl_);
      // Cleared so that unmap does not unlock pages that were never locked.
      mdl_ = nullptr;
    }
    return status;
  }
  void releaseBuffer() override { unmap(); }
  uint8_t* mapBuffer() override {
    if (irp_->AssociatedIrp.SystemBuffer) return static_cast<uint8_t*>(irp_->AssociatedIrp.SystemBuffer);
    // Locks the pages here if prepareBuffer has not done so already; null means they could not be
    // locked or mapped.
    if (!mdl_ && !NT_SUCCESS(prepareBuffer())) return nullptr;
    return static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl_, NormalPagePriority));
  }
  bool installCancel() override {
    // From here on releaseHold deletes the object, so the queue must answer STATUS_PENDING for
    // this read; with any other status readControl would delete it too.
    wentPending_ = true;
    IoMarkIrpPending(irp_);
    IoSetCancelRoutine(irp_, cancelControlRead);
    // A cancel that came before the routine was set found nothing to call, so the flag is checked
    // after setting it. False tells the queue that the request is already cancelled.
    return !irp_->Cancel;
  }
  // The exchange is atomic, and cancelling an IRP also takes the routine out. Whoever gets the
  // non-null pointer alone may complete the request, so true means the cancel routine will not
  // run.
  bool claim() override { return IoSetCancelRoutine(irp_, nullptr) != nullptr; }
  void complete(NTSTATUS status, uint32_t information) override {
    completeRequest(irp_, status, information);
  }
  bool wentPending() const { return wentPending_; }

 private:
  void unmap() {
    if (!mdl_) return;
    MmUnlockPages(mdl_);
    IoFreeMdl(mdl_);
    mdl_ = nullptr;
  }

  FilterDevice& device_;
  IRP* irp_;
  // Its initializer reads irp_, so it must stay declared after it.
  uint32_t length_ = IoGetCurrentIrpStackLocation(irp_)->Parameters.Read.Length;
  MDL* mdl_ = nullptr;
  bool wentPending_ = false;
};

void cancelControlRead(DEVICE_OBJECT*, IRP* irp) {
  // The I/O manager calls a cancel routine with the cancel spin lock held, and the routine must
  // release it at the saved IRQL. Doing so first keeps the queue's work out of that system-wide
  // lock.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* read = static_cast<IrpRead*>(irp->Tail.Overlay.DriverContext[0]);
  auto* device = static_cast<FilterDevice*>(irp->Tail.Overlay.DriverContext[1]);
  device->core.events.cancelRead(*read);
}

NTSTATUS readControl(FilterDevice& device, IRP* irp) {
  auto* read = new (std::nothrow) IrpRead(device, irp);
  if (!read) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
  const NTSTATUS status = device.core.events.read(*read);
  // A pending read may have been completed and deleted by another thread already, so after
  // STATUS_PENDING neither read nor irp is touched.
  if (status != STATUS_PENDING) delete read;  // completed at once; nothing refers to it
  return status;
}

// ---- Requests ----------------------------------------------------------------------------

bool isControlOpen(std::u16string_view name) {
  // Needs a backslash and the 38 characters, 39 in all, compared without regard to case. The
  // length test comes first because the name is a counted string and may be empty.
  return name.size() >= 1 + kControlReferenceLength && name[0] == u'\\' &&
         _wcsnicmp(name.data() + 1, kControlReference, kControlReferenceLength) == 0;
}

bool isPinOpen(std::u16string_view name) {
  return name.size() >= kKsStringPinLength &&
         _wcsnicmp(name.data(), KSSTRING_Pin, kKsStringPinLength) == 0;
}

NTSTATUS onCreate(FilterDevice& device, IRP* irp) {
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  const std::u16string_view name = file ? view(file->FileName) : std::u16string_view();
  // Stream pins are tried first, then the control interface. Any other open belongs to the lower
  // driver: it is sent down, and its result completes the request here.
  if (isPinOpen(name)) return openStream(device, irp);
  if (isControlOpen(name)) return completeRequest(irp, device.core.events.createHandle(file));
  const NTSTATUS status = forwardAndWait(device, irp);
  return completeRequest(irp, status, irp->IoStatus.Information);
}

bool isControlHandle(FilterDevice& device, FILE_OBJECT* file) {
  return device.core.events.handleState(file).has_value();
}

NTSTATUS onClose(FilterDevice& device, IRP* irp) {
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // closeHandle doubles as the test for a control handle, which the lower driver has never seen
  // opened; its close therefore ends here instead of going down.
  if (device.core.events.closeHandle(file) == STATUS_SUCCESS)
    return completeRequest(irp, STATUS_SUCCESS);
  closeStream(device, file);
  return passDown(device, irp);
}

NTSTATUS onRead(FilterDevice& device, IRP* irp) {
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // Reads are served on control handles only; on any other file they are refused rather than
  // passed down.
  if (!isControlHandle(device, file)) return completeRequest(irp, STATUS_NOT_FOUND);
  return readControl(device, irp);
}

NTSTATUS onCleanup(FilterDevice& device, IRP* irp) {
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // Cleanup comes when the last handle is closed, while reads may still be pending. They must be
  // finished here, because the close follows only once the file's requests are done.
  if (device.core.events.cancelAll(file) == STATUS_SUCCESS)
    return completeRequest(irp, STATUS_SUCCESS);
  return passDown(device, irp);
}

NTSTATUS onControlRequest(FilterDevice& device, IRP* irp, ULONG code) {
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  const ULONG inputLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
  quillon::ControlResult result = device.core.requests.handleControlRequest(
      code, static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer), inputLength, outputLength,
      location->FileObject);
  // The I/O manager copies Information bytes back for a warning status: a needed size larger
  // than the caller's buffer would run past it, so such a warning carries no bytes.
  if (!NT_ERROR(result.status) && result.information > outputLength) result.information = 0;
  return completeRequest(irp, result.status, result.information);
}

NTSTATUS onDeviceControl(FilterDevice& device, IRP* irp) {
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  // The driver's own control codes are taken first, whatever handle they come on. Of the streaming
  // codes, the handshake is refused without asking the lower driver, and codes not named here go
  // down.
  if (quillon::isRoutedCode(code)) return onControlRequest(device, irp, code);
  switch (code) {
    case IOCTL_KS_PROPERTY:
      return interceptProperty(device, irp);
    case IOCTL_KS_RESET_STATE:
      return interceptReset(device, irp);
    case IOCTL_KS_HANDSHAKE:
      return completeRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
    case IOCTL_KS_WRITE_STREAM:
      return interceptWrite(device, irp);
    default:
      return passDown(device, irp);
  }
}

// The common guard: record, lower device, and a remove-lock hold around the handler.
template <NTSTATUS (*Handler)(FilterDevice&, IRP*)>
NTSTATUS guarded(DEVICE_OBJECT* self, IRP* irp) {
  // Each handler given as the template argument yields a plain function that fits the dispatch
  // table. While the hold lasts, removal waits, so the handler can use the device throughout.
  FilterDevice* device = FilterDevice::of(self);
  if (!device) return completeRequest(irp, STATUS_NOT_FOUND);
  if (!device->lowerDevice) return completeRequest(irp, STATUS_DEVICE_NOT_READY);
  const NTSTATUS hold = IoAcquireRemoveLock(&device->removeLock, irp);
  if (!NT_SUCCESS(hold)) return completeRequest(irp, hold);
  IO_REMOVE_LOCK* lock = &device->removeLock;
  const NTSTATUS status = Handler(*device, irp);
  // The handler may have completed the IRP, so here it serves only as the tag that matches the
  // acquire and is not read.
  IoReleaseRemoveLock(lock, irp);
  return status;
}

NTSTATUS passThrough(FilterDevice& device, IRP* irp) { return passDown(device, irp); }

// ---- Plug and Play -----------------------------------------------------------------------

void disableInterface(FilterDevice& device) {
  // The flag is cleared only on success, so a disable that failed at surprise removal is tried
  // again at removal, and one that worked is not repeated.
  if (device.interfaceEnabled && NT_SUCCESS(IoSetDeviceInterfaceState(&device.interfaceLink, false)))
    device.interfaceEnabled = false;
}

NTSTATUS onPnp(DEVICE_OBJECT* self, IRP* irp) {
  FilterDevice* device = FilterDevice::of(self);
  if (!device) return completeRequest(irp, STATUS_NOT_FOUND);
  NTSTATUS status = IoAcquireRemoveLock(&device->removeLock, irp);
  if (!NT_SUCCESS(status)) return completeRequest(irp, status);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      // A device starts from the bottom up: the lower driver must have finished before this one
      // uses it. forwardAndWait brings the IRP back, so it is completed below, on success and
      // failure alike.
      status = forwardAndWait(*device, irp);
      if (NT_SUCCESS(status)) {
        if (!device->interfaceEnabled &&
            NT_SUCCESS(IoSetDeviceInterfaceState(&device->interfaceLink, true)))
          device->interfaceEnabled = true;
        device->core.loadVolumeLevels();
        device->startWorker();
        device->devicePowerState = PowerDeviceD0;
        POWER_STATE on;
        on.DeviceState = PowerDeviceD0;
        PoSetPowerState(self, DevicePowerState, on);
      }
      completeRequest(irp, status, irp->IoStatus.Information);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      // Plug and Play requests carry their status down the stack, so success is set before passing
      // on. After passDown the IRP is no longer this driver's and serves only as the lock's tag.
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = passDown(*device, irp);
      device->core.events.cancelAll(nullptr);
      disableInterface(*device);
      device->stopWorker();
      break;
    case IRP_MN_REMOVE_DEVICE: {
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = passDown(*device, irp);
      // Each pending read keeps a hold on the remove lock until it is finished. Without this the
      // wait on the next line would not end.
      device->core.events.cancelAll(nullptr);
      // Gives back this request's own hold, waits for all others and makes later acquires fail.
      // From here on no guarded handler runs, so the teardown below has the device to itself.
      IoReleaseRemoveLockAndWait(&device->removeLock, irp);
      disableInterface(*device);
      device->stopWorker();
      IoDetachDevice(device->lowerDevice);
      device->lowerDevice = nullptr;
      destroyStreams(*device);
      // The record was built by placement new in the device extension, so its destructor is called
      // by hand, before IoDeleteDevice lets go of the memory.
      device->~FilterDevice();
      IoDeleteDevice(self);
      // Returns from inside the switch because the release at the end would use a lock that has
      // already been given up and no longer exists.
      return status;
    }
    default:
      status = passDown(*device, irp);
      break;
  }
  IoReleaseRemoveLock(&device->removeLock, irp);
  return status;
}

// ---- Power -------------------------------------------------------------------------------

NTSTATUS onPower(DEVICE_OBJECT* self, IRP* irp) {
  FilterDevice* device = FilterDevice::of(self);
  if (!device) {
    PoStartNextPowerIrp(irp);
    return completeRequest(irp, STATUS_NOT_FOUND);
  }
  PoStartNextPowerIrp(irp);
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  const UCHAR minor = location->MinorFunction;
  if (minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER) PoStartNextPowerIrp(irp);
  const bool deviceState = location->Parameters.Power.Type == DevicePowerState;
  // True for a request to put the device in D3 while the last recorded system state is working.
  // Once a system set-power request has recorded a sleep state, the same D3 request is passed
  // down.
  const bool offWhileWorking = deviceState &&
                               location->Parameters.Power.State.DeviceState == PowerDeviceD3 &&
                               device->systemPowerState == PowerSystemWorking;
  if (minor == IRP_MN_QUERY_POWER && offWhileWorking)
    return completeRequest(irp, STATUS_NOT_SUPPORTED);
  if (minor == IRP_MN_SET_POWER) {
    if (!deviceState) {
      device->systemPowerState = location->Parameters.Power.State.SystemState;
    } else if (offWhileWorking) {
      return completeRequest(irp, STATUS_UNSUCCESSFUL);
    } else {
      device->devicePowerState = location->Parameters.Power.State.DeviceState;
      PoSetPowerState(self, DevicePowerState, location->Parameters.Power.State);
    }
  }
  // The lower driver reuses this stack location, as no completion routine is needed. What location
  // points to must therefore be read before this.
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(device->lowerDevice, irp);
}

// Empty, but it has to exist: Windows does not unload a driver that sets no unload routine. Device
// objects are deleted one by one in the remove request.
void unload(DRIVER_OBJECT*) {}

// Reads the first hardware ID of the physical device: size first, then the string.
NTSTATUS firstHardwareId(DEVICE_OBJECT* physical, std::u16string* id) {
  ULONG needed = 0;
  NTSTATUS status = IoGetDeviceProperty(physical, DevicePropertyHardwareID, 0, nullptr, &needed);
  // With no buffer the size query is expected to fail as too small. Plain success would mean there
  // is nothing to read, so it is turned into an error.
  if (status != STATUS_BUFFER_TOO_SMALL) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  auto* buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, needed, poolTag("HwId")));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  status = IoGetDeviceProperty(physical, DevicePropertyHardwareID, needed, buffer, &needed);
  if (NT_SUCCESS(status)) {
    // The property is a list of null-terminated strings, and the copy stops at the first null.
    // needed is in bytes: 40 bytes are at most 20 characters.
    size_t n = 0;
    while (n < needed / 2 && buffer[n]) ++n;
    id->assign(buffer, n);
  }
  ExFreePool(buffer);
  return status;
}

}  // namespace

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  driver->DriverUnload = unload;
  driver->DriverExtension->AddDevice = AddDevice;
  // Fills the whole table first, so that request kinds without a handler still reach the lower
  // driver; the specific entries must come after this loop.
  for (auto& f : driver->MajorFunction) f = guarded<passThrough>;
  driver->MajorFunction[IRP_MJ_CREATE] = guarded<onCreate>;
  driver->MajorFunction[IRP_MJ_CLOSE] = guarded<onClose>;
  driver->MajorFunction[IRP_MJ_READ] = guarded<onRead>;
  driver->MajorFunction[IRP_MJ_CLEANUP] = guarded<onCleanup>;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = guarded<onDeviceControl>;
  driver->MajorFunction[IRP_MJ_POWER] = onPower;
  // Not wrapped in the guard: removal gives up the lock and destroys the device itself, and the
  // guard's release afterwards would touch freed memory.
  driver->MajorFunction[IRP_MJ_PNP] = onPnp;
  return STATUS_SUCCESS;
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
  DEVICE_OBJECT* self = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(FilterDevice), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                   false, &self);
  if (!NT_SUCCESS(status)) return status;
  DEVICE_OBJECT* lower = IoAttachDeviceToDeviceStack(self, physical);
  if (!lower) {
    IoDeleteDevice(self);
    return STATUS_DEVICE_REMOVED;
  }
  // The extension was created with room for exactly this record. The other dispatch routines find
  // it again through FilterDevice::of.
  auto* device = new (self->DeviceExtension) FilterDevice(physical, self);
  device->lowerDevice = lower;

  UNICODE_STRING reference;
  RtlInitUnicodeString(&reference, kControlReference);
  status = IoRegisterDeviceInterface(physical, &quillon::kControlInterfaceClass, &reference,
                                     &device->interfaceLink);
  if (NT_SUCCESS(status)) {
    std::u16string id;
    // Takes over status, so a failure to register and a failure to read the hardware ID end in the
    // same cleanup below.
    status = firstHardwareId(physical, &id);
    if (NT_SUCCESS(status)) device->core.identify(id);
  }
  device->core.applyInitialVolume();
  if (!NT_SUCCESS(status)) {
    // Undoes the steps above in reverse: leave the stack, destroy the record, then delete the
    // device that holds its memory.
    IoDetachDevice(lower);
    device->lowerDevice = nullptr;
    device->~FilterDevice();
    IoDeleteDevice(self);
    return status;
  }
  constexpr ULONG kCopied = DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_POWER_INRUSH;
  // The I/O manager looks at the top device's flags to decide how to pass buffers, so they must
  // agree with what the lower driver expects.
  self->Flags |= lower->Flags & kCopied;
  self->DeviceType = lower->DeviceType;
  self->Characteristics = lower->Characteristics;
  // Comes last: while this flag is set the I/O manager refuses opens of the device, so none
  // arrives before the setup is done.
  self->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace sonavex
