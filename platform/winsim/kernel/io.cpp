/*
 * Plays the I/O manager for simulated drivers: it builds device stacks, sends IRPs down them and
 * completes them back up, and calls reportViolation when a driver breaks a rule. IoCallDriver
 * moves CurrentLocation down one and runs the dispatch routine; IoCompleteRequest walks it up
 * again, running completion routines, and finishIrp then copies output, frees buffers and signals
 * the sender. Each IRP carries an IrpTracking whose state, marks and call count let the two sides
 * check each other, even when completion runs on another thread. Remove locks stand apart and
 * count holds so that removal can wait for them.
 */
#include "platform/winsim/kernel/io.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/winsim/kernel/internal.h"
#include "platform/winsim/kernel/irp_tracking.h"

namespace winsim {

namespace {

std::mutex gDeviceMutex;  // device stacks (attach, detach) and the device list
std::vector<std::unique_ptr<DEVICE_OBJECT>> gDevices;

std::mutex gPowerMutex;
std::map<const DEVICE_OBJECT*, POWER_STATE> gDevicePower;

// An IRP is active while a driver, or a completion routine, owns it; completing while
// IoCompleteRequest walks the stack; done once finishIrp has it. The steps out of active use
// compare-exchange, so two completions can't both go on.
constexpr int kActive = 0;
constexpr int kCompleting = 1;
constexpr int kDone = 2;

}  // namespace

// ---- Drivers and devices ---------------------------------------------------------------------

std::unique_ptr<DRIVER_OBJECT> loadDriver(std::u16string name, PDRIVER_INITIALIZE entry) {
  auto driver = std::make_unique<DRIVER_OBJECT>();
  driver->name = std::move(name);
  std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + driver->name;
  UNICODE_STRING registryPath;
  RtlInitUnicodeString(&registryPath, path.c_str());
  if (!NT_SUCCESS(entry(driver.get(), &registryPath))) return nullptr;
  return driver;
}

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING*,
                        ULONG deviceType, ULONG characteristics, bool, DEVICE_OBJECT** device) {
  *device = nullptr;
  if (System::current().faults().shouldFail(Fault::Pool)) return STATUS_INSUFFICIENT_RESOURCES;
  auto object = std::make_unique<DEVICE_OBJECT>();
  object->DriverObject = driver;
  object->DeviceType = deviceType;
  object->Characteristics = characteristics;
  object->Flags = DO_DEVICE_INITIALIZING;
  if (extensionSize) {
    object->extensionStorage.reset(new std::byte[(extensionSize + 15) & ~15u]());
    object->DeviceExtension = object->extensionStorage.get();
    object->extensionSize = extensionSize;
  }
  *device = object.get();
  std::lock_guard lock(gDeviceMutex);
  // The list owns the object; the driver's raw pointer stays valid because moving the unique_ptr
  // doesn't move the object.
  gDevices.push_back(std::move(object));
  return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
  std::lock_guard lock(gDeviceMutex);
  if (device->deleted) {
    reportViolation("device-deleted-twice", "IoDeleteDevice on a deleted device");
    return;
  }
  if (device->lowerDevice)
    reportViolation("device-deleted-attached", "IoDeleteDevice on a device still attached to a lower one");
  if (device->DeviceExtension) {
    // Remove locks still alive in the extension must have no holds left.
    for (const void* l : System::current().removeLocksIn(device->DeviceExtension, device->extensionSize)) {
      auto* lock = const_cast<IO_REMOVE_LOCK*>(static_cast<const IO_REMOVE_LOCK*>(l));
      // Takes the remove lock's mutex while gDeviceMutex is held, so code holding a remove lock's
      // mutex must not go on to take gDeviceMutex.
      if (removeLockHolds(lock) != 0)
        reportViolation("remove-lock-imbalance", "device deleted while its remove lock has holds");
    }
  }
  // The object itself stays until the System ends: file objects may still point at it.
  device->deleted = true;
}

void shutdownDevices() {
  std::vector<std::unique_ptr<DEVICE_OBJECT>> devices;
  {
    std::lock_guard lock(gDeviceMutex);
    devices.swap(gDevices);
  }
  std::lock_guard lock(gPowerMutex);
  // Keyed by address: a stale entry could be taken for the state of a new device at the same
  // address.
  gDevicePower.clear();
}

// target may be any device in the stack, since source goes on top of the highest one. The return
// value is the device directly below source, the one to send IRPs to and later pass to
// IoDetachDevice. Over a device of StackSize 1, source gets 2, one location for each driver.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
  std::lock_guard lock(gDeviceMutex);
  DEVICE_OBJECT* top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  if (top->deleted) return nullptr;
  top->AttachedDevice = source;
  source->lowerDevice = top;
  source->StackSize = static_cast<signed char>(top->StackSize + 1);
  source->physicalDevice = target->physicalDevice ? target->physicalDevice : target;
  return top;
}

void IoDetachDevice(DEVICE_OBJECT* target) {
  std::lock_guard lock(gDeviceMutex);
  DEVICE_OBJECT* upper = target->AttachedDevice;
  if (!upper) {
    reportViolation("detach-nothing", "IoDetachDevice on a device with nothing attached");
    return;
  }
  upper->lowerDevice = nullptr;
  target->AttachedDevice = nullptr;
}

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
  std::lock_guard lock(gDeviceMutex);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

// ---- IRPs ------------------------------------------------------------------------------------

IRP::IRP() : tracking(std::make_unique<IrpTracking>()) {}
IRP::~IRP() = default;

IRP* allocateIrp(signed char stackSize, IrpKind kind) {
  auto* irp = new IRP;
  irp->stack.reset(new IO_STACK_LOCATION[stackSize > 0 ? stackSize : 1]);
  irp->StackCount = stackSize;
  // Locations count from 1 and are used from the top down. With stackSize 2 the IRP starts at 3,
  // which is the sender's position and not a real location; IoCallDriver then uses 2 and 1.
  irp->CurrentLocation = static_cast<signed char>(stackSize + 1);
  irp->tracking->kind = kind;
  irp->tracking->marked.assign(stackSize + 2, false);
  irp->tracking->passed.assign(stackSize + 2, false);
  return irp;
}

void releaseIrp(IRP* irp) {
  {
    std::lock_guard lock(irp->tracking->mutex);
    // An IoCallDriver further up the call chain will still read the tracking data when its
    // dispatch returns, so the delete is left to the last of them to return.
    if (irp->tracking->inCall > 0) {
      irp->tracking->freePending = true;
      return;
    }
  }
  delete irp;
}

IRP* IoAllocateIrp(signed char stackSize, bool) {
  if (System::current().faults().shouldFail(Fault::Irp)) return nullptr;
  return allocateIrp(stackSize, IrpKind::Driver);
}

void IoFreeIrp(IRP* irp) {
  if (irp->tracking->kind != IrpKind::Driver)
    reportViolation("irp-freed-by-driver", "IoFreeIrp on an IRP the I/O manager owns");
  if (irp->tracking->state.load() == kCompleting)
    reportViolation("irp-freed-while-completing", "IoFreeIrp during completion");
  releaseIrp(irp);
}

// Cancels out the decrement in the next IoCallDriver: from 2 it goes to 3 and back to 2, so the
// lower driver gets this same location, with any completion routine the driver above put there.
void IoSkipCurrentIrpStackLocation(IRP* irp) { ++irp->CurrentLocation; }

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
  IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  // The copied routine and flags belong to the driver above; left in place, its routine would run
  // once for each location.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            bool onSuccess, bool onError, bool onCancel) {
  // The routine goes into the next lower location and runs when completion passes that one, with
  // the caller's own location current again.
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoMarkIrpPending(IRP* irp) {
  if (irp->CurrentLocation < 1 || irp->CurrentLocation > irp->StackCount) {
    reportViolation("mark-pending-outside-stack", "IoMarkIrpPending with no current location");
    return;
  }
  IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
  std::lock_guard lock(irp->tracking->mutex);
  // Kept beside the Control flag because completion clears Control, perhaps before the dispatch
  // routine has returned and IoCallDriver makes its check.
  irp->tracking->marked[irp->CurrentLocation] = true;
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
  IrpTracking* t = irp->tracking.get();
  if (irp->CurrentLocation <= 1) {
    reportViolation("no-more-irp-stack-locations", "IoCallDriver with no stack location left");
    return STATUS_INVALID_PARAMETER;
  }
  if (device->deleted) reportViolation("call-deleted-device", "IoCallDriver to a deleted device");
  --irp->CurrentLocation;
  const int level = irp->CurrentLocation;
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  location->DeviceObject = device;
  bool outer;
  {
    std::lock_guard lock(t->mutex);
    if (t->passed[level]) {  // the IRP is being sent again after it came back
      t->passed[level] = false;
      t->marked[level] = false;
    }
    outer = t->inCall == 0;
    if (outer) t->topReturned = false;
    // While inCall is above 0, releaseIrp defers the delete, so t stays usable after the dispatch.
    ++t->inCall;
  }
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[location->MajorFunction];
  const NTSTATUS status = dispatch ? dispatch(device, irp) : STATUS_INVALID_DEVICE_REQUEST;
  if (!dispatch) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  bool free = false;
  {
    std::lock_guard lock(t->mutex);
    // passed is set once completion has gone through this level, and the mark can be judged then.
    // An IRP still pending here is checked later by finishIrp, against the status of the outermost
    // call.
    if (t->passed[level]) {
      if (t->marked[level] != (status == STATUS_PENDING))
        reportViolation("pending-mismatch",
                        status == STATUS_PENDING
                            ? "dispatch returned STATUS_PENDING without marking the IRP pending"
                            : "dispatch marked the IRP pending but returned another status");
    } else if (status != STATUS_PENDING) {
      reportViolation("returned-without-completing",
                      "dispatch returned a status other than STATUS_PENDING for an IRP it neither "
                      "completed nor pended");
    }
    if (outer) {
      t->topReturned = true;
      t->topStatus = status;
    }
    if (--t->inCall == 0 && t->freePending) free = true;
  }
  if (free) delete irp;
  return status;
}

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) { return IoCallDriver(device, irp); }

void PoStartNextPowerIrp(IRP*) {}


POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state) {
  std::lock_guard lock(gPowerMutex);
  POWER_STATE previous = gDevicePower[device];
  if (type == DevicePowerState) gDevicePower[device] = state;
  return previous;
}

DEVICE_POWER_STATE reportedDevicePowerState(const DEVICE_OBJECT* device) {
  std::lock_guard lock(gPowerMutex);
  auto it = gDevicePower.find(device);
  return it == gDevicePower.end() ? PowerDeviceUnspecified : it->second.DeviceState;
}

void attachMdlToIrp(IRP* irp, MDL* mdl, bool secondary) {
  if (!secondary || !irp->MdlAddress) {
    irp->MdlAddress = mdl;
    return;
  }
  MDL* last = irp->MdlAddress;
  while (last->Next) last = last->Next;
  last->Next = mdl;
}

namespace {

// The I/O manager's part of completion, after the last stack location.
void finishIrp(IRP* irp) {
  IrpTracking* t = irp->tracking.get();
  t->state.store(kDone);
  if (t->kind == IrpKind::Driver) {
    reportViolation("driver-irp-completed-to-io-manager",
                    "an IRP the driver allocated came back without a completion routine "
                    "returning STATUS_MORE_PROCESSING_REQUIRED");
    return;
  }
  const NTSTATUS status = irp->IoStatus.Status;
  if (t->hasOutput) {
    // Buffered output is copied back for warnings too, such as STATUS_BUFFER_OVERFLOW; for the
    // other methods only success counts.
    const bool copies = t->buffered ? !NT_ERROR(status) : NT_SUCCESS(status);
    if (copies && irp->IoStatus.Information > t->outputLength)
      reportViolation("information-exceeds-buffer",
                      "Information " + std::to_string(irp->IoStatus.Information) +
                          " is larger than the caller's buffer of " +
                          std::to_string(t->outputLength) + " bytes");
  }
  if ((irp->Flags & IRP_INPUT_OPERATION) && irp->AssociatedIrp.SystemBuffer && t->userOutput &&
      !NT_ERROR(status)) {
    // Never more than the caller's buffer holds: Information 12 with an outputLength of 8 copies
    // 8. This has to come before the system buffer is freed below.
    const size_t n = std::min<size_t>(irp->IoStatus.Information, t->outputLength);
    std::memcpy(t->userOutput, irp->AssociatedIrp.SystemBuffer, n);
  }
  if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer) {
    ExFreePool(irp->AssociatedIrp.SystemBuffer);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  for (MDL* mdl = irp->MdlAddress; mdl;) {
    MDL* next = mdl->Next;
    if (mdl->locked) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = next;
  }
  irp->MdlAddress = nullptr;
  {
    std::lock_guard lock(t->mutex);
    // If the outermost call has not returned yet, topReturned is false and IoCallDriver makes this
    // comparison itself when it does.
    if (t->topReturned && (t->topStatus == STATUS_PENDING) != irp->PendingReturned)
      reportViolation("pending-mismatch",
                      "the status returned to the sender and the IRP's pending mark disagree");
  }
  // Written before the event is set, so a sender woken by the event finds its status in place.
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  const IrpKind kind = t->kind;
  auto finished = t->finished;  // may release the IRP
  if (irp->UserEvent) KeSetEvent(irp->UserEvent, 0, false);
  if (kind == IrpKind::Built) {
    releaseIrp(irp);
  } else if (finished) {
    finished();
  }
}

}  // namespace

void IoCompleteRequest(IRP* irp, char) {
  IrpTracking* t = irp->tracking.get();
  if (irp->CancelRoutine.load())
    reportViolation("completed-with-cancel-routine", "IoCompleteRequest with a cancel routine set");
  int expected = kActive;
  if (!t->state.compare_exchange_strong(expected, kCompleting)) {
    reportViolation("irp-completed-twice", "IoCompleteRequest on an IRP already completed");
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING)
    reportViolation("completed-with-pending-status", "IoCompleteRequest with STATUS_PENDING");
  // Each pass handles one location and steps up, from 1 to 2 to 3 in a two-level stack; 3 is past
  // the top and ends the walk.
  while (irp->CurrentLocation <= irp->StackCount) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
    {
      std::lock_guard lock(t->mutex);
      t->passed[irp->CurrentLocation] = true;
    }
    const NTSTATUS status = irp->IoStatus.Status;
    const UCHAR control = location->Control;
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    void* context = location->Context;
    const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                    (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                    (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    location->Control = 0;
    location->CompletionRoutine = nullptr;
    location->Context = nullptr;
    // Stepped up before the routine runs, so the routine sees the location of the driver that set
    // it, and marking the IRP pending there marks that driver's location.
    ++irp->CurrentLocation;
    if (invoke) {
      DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                                  ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                  : nullptr;
      t->state.store(kActive);  // the routine owns the IRP while it runs
      // The routine may have freed the IRP or sent it on, so nothing here may touch it after this
      // return value.
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
      expected = kActive;
      if (!t->state.compare_exchange_strong(expected, kCompleting)) {
        reportViolation("irp-completed-twice",
                        "a completion routine completed the IRP and then let completion go on");
        return;
      }
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // With no routine to do it, the pending mark is carried up to the next driver; a routine
      // that runs has to call IoMarkIrpPending itself.
      IoMarkIrpPending(irp);
    }
  }
  finishIrp(irp);
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
  // Atomic with the exchange in IoCancelIrp, so just one side gets the routine: a null result here
  // means none was set or cancellation has already taken it.
  return irp->CancelRoutine.exchange(routine);
}

bool IoCancelIrp(IRP* irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken, so a driver that sets its routine and then tests Cancel will
  // not miss a cancellation.
  irp->Cancel = true;
  PDRIVER_CANCEL routine = irp->CancelRoutine.exchange(nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return false;
  }
  irp->CancelIrql = irql;
  DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                              ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                              : nullptr;
  // May complete and free the IRP, so irp isn't used after this.
  routine(device, irp);
  if (cancelLockHeldByThisThread()) {
    reportViolation("cancel-routine-kept-cancel-lock",
                    "a cancel routine returned without releasing the cancel lock");
    IoReleaseCancelSpinLock(irql);
  }
  return true;
}

// Fills the location the first driver will see. On false the IRP may already hold a buffer or an
// MDL, so the caller hands it to discardUnsentIrp.
bool setUpDeviceControl(IRP* irp, ULONG code, const void* input, ULONG inputLength,
                        void* output, ULONG outputLength, KPROCESSOR_MODE mode) {
  IrpTracking* t = irp->tracking.get();
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  irp->RequestorMode = mode;
  t->hasOutput = true;
  t->outputLength = outputLength;
  const ULONG method = methodFromCode(code);
  if (method == METHOD_NEITHER) {
    next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    irp->UserBuffer = output;
    return true;
  }
  // Buffered: one system buffer for input and output. Direct: the input is buffered and
  // the output is described by a locked MDL.
  const ULONG size = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
  // With 4 bytes in and 16 out, size is 16 for buffered and 4 for direct; with 0 no buffer is
  // allocated.
  if (size) {
    void* buffer = ExAllocatePoolWithTag(NonPagedPoolNx, size, poolTag("IObf"));
    if (!buffer) return false;
    std::memset(buffer, 0, size);
    if (inputLength) std::memcpy(buffer, input, inputLength);
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  }
  if (method == METHOD_BUFFERED) {
    if (outputLength) irp->Flags |= IRP_INPUT_OPERATION;
    t->buffered = true;
    t->userOutput = output;
    return true;
  }
  if (outputLength) {
    MDL* mdl = IoAllocateMdl(output, outputLength, false, false, irp);
    if (!mdl) return false;
    // IoAllocateMdl has linked the MDL to the IRP, so discardUnsentIrp frees it if locking fails.
    // Write access is asked for because the device fills this buffer.
    if (!NT_SUCCESS(MmProbeAndLockPages(mdl, mode, IoWriteAccess))) return false;
  }
  return true;
}

void discardUnsentIrp(IRP* irp) {
  if (irp->Flags & IRP_DEALLOCATE_BUFFER) ExFreePool(irp->AssociatedIrp.SystemBuffer);
  for (MDL* mdl = irp->MdlAddress; mdl;) {
    MDL* next = mdl->Next;
    if (mdl->locked) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = next;
  }
  delete irp;
}

IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, void* input,
                                   ULONG inputLength, void* output, ULONG outputLength,
                                   bool internal, KEVENT* event, IO_STATUS_BLOCK* iosb) {
  if (System::current().faults().shouldFail(Fault::Irp)) return nullptr;
  // Takes its depth from device, so device should be the top of the stack the IRP is sent to.
  IRP* irp = allocateIrp(device->StackSize, IrpKind::Built);
  IoGetNextIrpStackLocation(irp)->MajorFunction =
      internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  if (!setUpDeviceControl(irp, code, input, inputLength, output, outputLength, KernelMode)) {
    discardUnsentIrp(irp);
    return nullptr;
  }
  // Only the pointers are kept: the caller's status block and event must stay alive until the IRP
  // completes.
  irp->UserIosb = iosb;
  irp->UserEvent = event;
  return irp;
}

// ---- Remove locks ----------------------------------------------------------------------------

IO_REMOVE_LOCK::~IO_REMOVE_LOCK() {
  if (!initialized) return;
  const LONG holds = removeLockHolds(this);
  if (holds != 0)
    reportViolation("remove-lock-imbalance",
                    "remove lock destroyed with " + std::to_string(holds) + " hold(s) outstanding");
  System::current().registerRemoveLock(this, false);
}

void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, ULONG, ULONG, ULONG) {
  {
    std::lock_guard guard(lock->mutex);
    // The lock starts with a bias of 1, so ordinary releases alone can't bring the count to 0;
    // IoReleaseRemoveLockAndWait takes the bias away.
    lock->ioCount = 1;
    lock->removed = false;
    lock->tags.clear();
    lock->initialized = true;
  }
  KeInitializeEvent(&lock->removeEvent, NotificationEvent, false);
  System::current().registerRemoveLock(lock, true);
}

NTSTATUS IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void* tag) {
  std::lock_guard guard(lock->mutex);
  if (!lock->initialized) {
    reportViolation("remove-lock-not-initialized", "IoAcquireRemoveLock on an uninitialised lock");
    return STATUS_DELETE_PENDING;
  }
  if (lock->removed) return STATUS_DELETE_PENDING;
  ++lock->ioCount;
  lock->tags.insert(tag);
  return STATUS_SUCCESS;
}

void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void* tag) {
  bool signal = false;
  {
    std::lock_guard guard(lock->mutex);
    auto it = lock->tags.find(tag);
    if (it == lock->tags.end()) {
      reportViolation("remove-lock-imbalance", "IoReleaseRemoveLock with a tag that holds nothing");
      return;
    }
    lock->tags.erase(it);
    if (--lock->ioCount == 0) signal = true;
  }
  if (signal) KeSetEvent(&lock->removeEvent, 0, false);
}

void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void* tag) {
  bool wait = false;
  {
    std::lock_guard guard(lock->mutex);
    auto it = lock->tags.find(tag);
    if (it == lock->tags.end() || lock->removed) {
      reportViolation("remove-lock-imbalance",
                      "IoReleaseRemoveLockAndWait without holding the lock (or twice)");
      return;
    }
    lock->tags.erase(it);
    lock->removed = true;
    // With one other hold the count is 3 (bias, caller, other) and drops to 1, so the caller waits
    // until that release brings it to 0 and sets removeEvent. With none, 2 drops to 0 and there is
    // no wait.
    lock->ioCount -= 2;  // the caller's hold and the bias
    wait = lock->ioCount > 0;
  }
  // If the last release slips in before this wait, the notification event is already set and stays
  // set, so the wait returns at once.
  if (wait) KeWaitForSingleObject(&lock->removeEvent, Executive, KernelMode, false, nullptr);
}

LONG removeLockHolds(IO_REMOVE_LOCK* lock) {
  std::lock_guard guard(lock->mutex);
  // Leaves out the bias, which is gone once removed is set: a count of 3 before removal means 2
  // holds.
  return lock->removed ? lock->ioCount : lock->ioCount - 1;
}

}  // namespace winsim
