#include "driver/wdm/filter_device.h"

#include <cstring>
#include <new>

#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/kernel/registry.h"

namespace sonavex {

namespace {

constexpr uint32_t kMagic = 0x5A4E4F53;  // "SONZ"

std::u16string wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Opens the "Settings" subkey of the hardware key; false when any key is missing.
bool openSettings(DEVICE_OBJECT* physical, ACCESS_MASK access, bool create, HANDLE* settings) {
  HANDLE hardware = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(physical, PLUGPLAY_REGKEY_DEVICE, access, &hardware)))
    return false;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Settings");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, hardware,
                             nullptr);
  ULONG disposition;
  const NTSTATUS status = create ? ZwCreateKey(settings, access, &attributes, 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, &disposition)
                                 : ZwOpenKey(settings, access, &attributes);
  ZwClose(hardware);
  return NT_SUCCESS(status);
}

void workerTimerLoop(void* context) {
  auto* device = static_cast<FilterDevice*>(context);
  void* objects[2] = {&device->workerStop, &device->workerTimer};
  while (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, false, nullptr,
                                  nullptr) != STATUS_WAIT_0) {
    device->activity.fireTimer();
  }
}

}  // namespace

uint64_t KernelClock::systemTime() const {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

NTSTATUS KernelInterfaceLinks::firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) {
  char16_t* list = nullptr;
  const NTSTATUS status = IoGetDeviceInterfaces(&interfaceClass, physical_, 0, &list);
  if (!NT_SUCCESS(status)) return status;
  link = list;  // the first string of the multi-string; empty when there is none
  ExFreePool(list);
  return STATUS_SUCCESS;
}

bool HardwareKeyStore::readValue(std::string_view name, std::vector<uint8_t>& data) {
  HANDLE settings = nullptr;
  if (!openSettings(physical_, KEY_READ, false, &settings)) return false;
  const std::u16string valueName = wide(name);
  UNICODE_STRING value;
  RtlInitUnicodeString(&value, valueName.c_str());
  ULONG needed = 0;
  bool ok = false;
  NTSTATUS status = ZwQueryValueKey(settings, &value, KeyValueFullInformation, nullptr, 0, &needed);
  if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
    auto* info = static_cast<uint8_t*>(ExAllocatePoolWithTag(PagedPool, needed, poolTag("SvRg")));
    if (info) {
      status = ZwQueryValueKey(settings, &value, KeyValueFullInformation, info, needed, &needed);
      if (NT_SUCCESS(status)) {
        const auto full = loadRecord<KEY_VALUE_FULL_INFORMATION>(info);
        if (full.DataOffset + static_cast<uint64_t>(full.DataLength) <= needed) {
          data.assign(info + full.DataOffset, info + full.DataOffset + full.DataLength);
          ok = true;
        }
      }
      ExFreePool(info);
    }
  }
  ZwClose(settings);
  return ok;
}

bool HardwareKeyStore::writeBinary(std::string_view name, std::span<const uint8_t> data) {
  HANDLE settings = nullptr;
  if (!openSettings(physical_, KEY_READ | KEY_WRITE, true, &settings)) return false;
  const std::u16string valueName = wide(name);
  UNICODE_STRING value;
  RtlInitUnicodeString(&value, valueName.c_str());
  const NTSTATUS status = ZwSetValueKey(settings, &value, 0, REG_BINARY, data.data(),
                                        static_cast<ULONG>(data.size()));
  ZwClose(settings);
  return NT_SUCCESS(status);
}

FilterDevice::FilterDevice(DEVICE_OBJECT* physical, DEVICE_OBJECT* selfDevice)
    : magic(kMagic),
      physicalDevice(physical),
      self(selfDevice),
      links(physical),
      store(physical),
      activity(core.settings, core.streams, core.events, clock,
               quillon::ChannelActivity::Options{.internalTimer = false, .pollWhileIdle = true}) {
  IoInitializeRemoveLock(&removeLock, poolTag("Sonv"), 0, 0);
  ExInitializeNPagedLookasideList(&savedSizes, nullptr, nullptr, 0, kSavedSizesEntryBytes,
                                  poolTag("SvSz"), 32);
  KeInitializeEvent(&workerStop, NotificationEvent, false);
  KeInitializeTimerEx(&workerTimer, SynchronizationTimer);
}

FilterDevice::~FilterDevice() {
  stopWorker();
  ExDeleteNPagedLookasideList(&savedSizes);
  if (interfaceLink.Buffer) RtlFreeUnicodeString(&interfaceLink);
  magic = 0;
}

FilterDevice* FilterDevice::of(DEVICE_OBJECT* device) {
  auto* record = static_cast<FilterDevice*>(device ? device->DeviceExtension : nullptr);
  return record && record->magic == kMagic ? record : nullptr;
}

quillon::StreamHost FilterDevice::streamHost() {
  return quillon::StreamHost{&core.settings, &core.volume.gains, &clock, &activity};
}

void FilterDevice::startWorker() {
  if (workerThread) return;
  activity.startWorker();
  KeResetEvent(&workerStop);
  LARGE_INTEGER due{-30000000};  // first after 3 seconds, then every 3000 ms
  KeSetTimerEx(&workerTimer, due, 3000, nullptr);
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       workerTimerLoop, this)))
    return;
  if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode,
                                            &workerThread, nullptr))) {
    KeSetEvent(&workerStop, 0, false);  // the new thread ends at once
    workerThread = nullptr;
  }
  ZwClose(handle);
}

void FilterDevice::stopWorker() {
  if (workerThread) {
    KeCancelTimer(&workerTimer);
    KeSetEvent(&workerStop, 0, false);
    KeWaitForSingleObject(workerThread, Executive, KernelMode, false, nullptr);
    ObDereferenceObject(workerThread);
    workerThread = nullptr;
  }
  activity.stopWorker();
}

NTSTATUS completeRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

namespace {
NTSTATUS signalDone(DEVICE_OBJECT*, IRP*, void* context) {
  KeSetEvent(static_cast<KEVENT*>(context), 0, false);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
}  // namespace

NTSTATUS forwardAndWait(FilterDevice& device, IRP* irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, false);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, signalDone, &done, true, true, true);
  if (IoCallDriver(device.lowerDevice, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
  return irp->IoStatus.Status;
}

NTSTATUS passDown(FilterDevice& device, IRP* irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(device.lowerDevice, irp);
}

}  // namespace sonavex
