// The I/O manager: driver, device and file objects, device stacks, IRPs with stack
// locations, completion routines, pending, cancellation and remove locks. The verifier
// checks every completion and every return from a dispatch routine.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "platform/winsim/kernel/sync.h"

namespace winsim {

// ---- Request kinds ---------------------------------------------------------------------------

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG methodFromCode(ULONG code) { return code & 3; }

// Device object flags.
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;
constexpr ULONG DO_POWER_INRUSH = 0x00004000;

// Stack location control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Power.
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
};
enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5
};
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};

// ---- Objects ---------------------------------------------------------------------------------

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct FILE_OBJECT;
struct IRP;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp, void* context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);

struct DRIVER_EXTENSION {
  PDRIVER_ADD_DEVICE AddDevice = nullptr;
};

struct DRIVER_OBJECT {
  std::u16string name;
  DRIVER_EXTENSION extension;
  DRIVER_EXTENSION* DriverExtension = &extension;
  PDRIVER_UNLOAD DriverUnload = nullptr;
  std::array<PDRIVER_DISPATCH, IRP_MJ_MAXIMUM_FUNCTION + 1> MajorFunction{};
  void* context = nullptr;  // for models that keep state per driver
};

// Creates a driver object and runs its entry routine; returns null when entry fails.
std::unique_ptr<DRIVER_OBJECT> loadDriver(std::u16string name, PDRIVER_INITIALIZE entry);

struct DEVICE_OBJECT {
  DRIVER_OBJECT* DriverObject = nullptr;
  DEVICE_OBJECT* AttachedDevice = nullptr;  // the device attached on top of this one
  void* DeviceExtension = nullptr;
  ULONG DeviceType = 0;
  ULONG Characteristics = 0;
  ULONG Flags = 0;
  signed char StackSize = 1;

  // Simulation bookkeeping.
  DEVICE_OBJECT* lowerDevice = nullptr;  // the device this one is attached to
  DEVICE_OBJECT* physicalDevice = nullptr;  // bottom of the stack
  bool deleted = false;
  std::unique_ptr<std::byte[]> extensionStorage;
  size_t extensionSize = 0;
};

// Creates a device object with a zeroed extension of extensionSize bytes (aligned to 16).
// Pool faults make it fail with STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                        ULONG deviceType, ULONG characteristics, bool exclusive,
                        DEVICE_OBJECT** device);
// Deleting a device still attached to a lower device, or whose extension holds a remove lock
// with holds, is a violation.
void IoDeleteDevice(DEVICE_OBJECT* device);
// Attaches source on top of target's stack; returns the device it attached to, or null
// when target's stack is being removed.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
// Detaches whatever is attached on top of target.
void IoDetachDevice(DEVICE_OBJECT* target);
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);

struct FILE_OBJECT {
  DEVICE_OBJECT* DeviceObject = nullptr;
  UNICODE_STRING FileName;  // may carry binary data after a text prefix
  FILE_OBJECT* RelatedFileObject = nullptr;
  void* FsContext = nullptr;
  void* FsContext2 = nullptr;
  ULONG Flags = 0;

  // Simulation bookkeeping.
  std::u16string nameStorage;
  bool cleanedUp = false;
  bool closed = false;
};

// ---- IRPs ------------------------------------------------------------------------------------

struct IO_STATUS_BLOCK {
  NTSTATUS Status = 0;
  ULONG_PTR Information = 0;
};

struct IO_STACK_LOCATION {
  UCHAR MajorFunction = 0;
  UCHAR MinorFunction = 0;
  UCHAR Flags = 0;
  UCHAR Control = 0;
  struct {
    struct {
      ULONG Options = 0;
      USHORT ShareAccess = 0;
    } Create;
    struct {
      ULONG Length = 0;
      ULONG Key = 0;
      int64_t ByteOffset = 0;
    } Read;
    struct {
      ULONG OutputBufferLength = 0;
      ULONG InputBufferLength = 0;
      ULONG IoControlCode = 0;
      void* Type3InputBuffer = nullptr;
    } DeviceIoControl;
    struct {
      ULONG SystemContext = 0;
      POWER_STATE_TYPE Type = SystemPowerState;
      POWER_STATE State{};
      int ShutdownType = 0;
    } Power;
  } Parameters;
  DEVICE_OBJECT* DeviceObject = nullptr;
  FILE_OBJECT* FileObject = nullptr;
  PIO_COMPLETION_ROUTINE CompletionRoutine = nullptr;
  void* Context = nullptr;
};

// IRP flags the I/O manager uses for its copy-back.
constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;

struct IrpTracking;

struct IRP {
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode = KernelMode;
  bool PendingReturned = false;
  bool Cancel = false;
  KIRQL CancelIrql = 0;
  std::atomic<PDRIVER_CANCEL> CancelRoutine{nullptr};
  struct {
    void* SystemBuffer = nullptr;
  } AssociatedIrp;
  void* UserBuffer = nullptr;
  MDL* MdlAddress = nullptr;
  ULONG Flags = 0;
  IO_STATUS_BLOCK* UserIosb = nullptr;
  KEVENT* UserEvent = nullptr;
  struct {
    struct {
      void* DriverContext[4] = {};
    } Overlay;
  } Tail;
  signed char StackCount = 0;
  signed char CurrentLocation = 0;  // 1-based; StackCount + 1 before the first call

  // Simulation bookkeeping (private to the I/O manager).
  std::unique_ptr<IO_STACK_LOCATION[]> stack;
  std::unique_ptr<IrpTracking> tracking;
  IRP();
  ~IRP();
};

// Allocates an IRP with stackSize locations (may fail under the Irp fault).
IRP* IoAllocateIrp(signed char stackSize, bool chargeQuota);
void IoFreeIrp(IRP* irp);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
  return &irp->stack[irp->CurrentLocation - 1];
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
  return &irp->stack[irp->CurrentLocation - 2];
}
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            bool onSuccess, bool onError, bool onCancel);
void IoMarkIrpPending(IRP* irp);

// Sends the IRP to device's driver (next stack location). Checks, when the dispatch
// routine returns, that the returned status and the pending mark agree.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
inline NTSTATUS IofCallDriver(DEVICE_OBJECT* device, IRP* irp) { return IoCallDriver(device, irp); }
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void PoStartNextPowerIrp(IRP* irp);
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state);
// The device power state last reported with PoSetPowerState (the power manager's view).
DEVICE_POWER_STATE reportedDevicePowerState(const DEVICE_OBJECT* device);

// Completes the IRP: runs completion routines from the current location upward, then
// finishes it for its originator (buffered copy-back, MDL release, status block, event).
// Completing twice, completing with a cancel routine set and Information larger than the
// caller's buffer are violations.
void IoCompleteRequest(IRP* irp, char priorityBoost);
inline void IofCompleteRequest(IRP* irp, char boost) { IoCompleteRequest(irp, boost); }
constexpr char IO_NO_INCREMENT = 0;

// Atomic exchange; returns the previous routine.
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
// Sets Cancel and, if a cancel routine was set, calls it with the cancel lock held.
// Returns whether a routine was called.
bool IoCancelIrp(IRP* irp);

// Builds a device-control IRP for a kernel caller: METHOD_NEITHER buffers are used in place,
// buffered ones get a system buffer. When the IRP completes, iosb is filled, event is set and
// the IRP is freed. Returns null when the Irp fault fires.
IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, void* input,
                                   ULONG inputLength, void* output, ULONG outputLength,
                                   bool internal, KEVENT* event, IO_STATUS_BLOCK* iosb);

// ---- Remove locks ----------------------------------------------------------------------------

// Lives in a device extension. Counts holds (plus one bias until removal) and the tags they
// were taken with.
struct IO_REMOVE_LOCK {
  IO_REMOVE_LOCK() = default;
  ~IO_REMOVE_LOCK();
  IO_REMOVE_LOCK(const IO_REMOVE_LOCK&) = delete;
  IO_REMOVE_LOCK& operator=(const IO_REMOVE_LOCK&) = delete;

  std::mutex mutex;
  LONG ioCount = 0;
  bool removed = false;
  bool initialized = false;
  std::multiset<void*> tags;
  KEVENT removeEvent;
};

void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, ULONG tag, ULONG maxMinutes, ULONG highWater);
// STATUS_DELETE_PENDING once removal started.
NTSTATUS IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void* tag);
// Releasing more than was acquired (or with a tag not held) is a violation.
void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void* tag);
// Releases the caller's own hold, refuses new ones and waits until every other hold is gone.
void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void* tag);
// Holds still outstanding (without the lock's own bias).
LONG removeLockHolds(IO_REMOVE_LOCK* lock);

}  // namespace winsim
