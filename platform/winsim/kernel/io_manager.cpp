/*
 * Turns opens, reads, device controls, cleanups and closes on a file object into IRPs sent to the
 * top of its device stack. A request is built, given its parameters, listed as outstanding under
 * its file and then sent; the IRP's finished callback stores the result, wakes waiters and takes
 * the request off the list. Create, cleanup and close block for that result, while reads and
 * device controls return a shared request without waiting for completion. The global map owns the
 * file objects, and its mutex is not held while a driver runs.
 */
#include "platform/winsim/kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/winsim/kernel/internal.h"
#include "platform/winsim/kernel/irp_tracking.h"
#include "platform/winsim/kernel/pnp.h"

namespace winsim {

namespace {

struct FileState {
  std::unique_ptr<FILE_OBJECT> object;
  // Declared after object so it is destroyed first: the IRPs these requests hold point at the file
  // object.
  std::vector<IoRequestPtr> outstanding;
};

std::mutex gFilesMutex;
std::condition_variable gFilesChanged;
std::map<FILE_OBJECT*, FileState> gFiles;

}  // namespace

struct IoManagerAccess {
  // The constructor is private to IoRequest and this friend, so std::make_shared could not reach
  // it.
  static IoRequestPtr make() { return IoRequestPtr(new IoRequest); }

  // Builds a user IRP for file with its first location set up; the caller fills parameters.
  static IRP* build(FILE_OBJECT* file, const IoRequestPtr& request, UCHAR major,
                    KPROCESSOR_MODE mode) {
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->DeviceObject);
    // One location per device in the stack. With StackSize 3, CurrentLocation starts at 4 and the
    // next location is index 2, the one the top driver will see.
    IRP* irp = allocateIrp(top->StackSize, IrpKind::User);
    irp->RequestorMode = mode;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    request->irp_ = irp;
    // The request owns the IRP and the IRP owns this callback, so a shared pointer here would form
    // a cycle and neither would be freed.
    std::weak_ptr<IoRequest> weak = request;
    irp->tracking->finished = [weak, file] {
      IoRequestPtr r = weak.lock();
      if (!r) return;
      {
        std::lock_guard lock(r->mutex_);
        r->result_ = r->irp_->IoStatus;
        r->done_ = true;
      }
      r->doneChanged_.notify_all();
      // Taken only after the request's mutex is released, so the two are not nested. The file may
      // already be gone, because a waiter woken above can drop it first; hence the lookup.
      std::lock_guard files(gFilesMutex);
      auto it = gFiles.find(file);
      if (it != gFiles.end()) {
        auto& list = it->second.outstanding;
        list.erase(std::remove(list.begin(), list.end(), r), list.end());
      }
      gFilesChanged.notify_all();
    };
    return irp;
  }

  static void send(FILE_OBJECT* file, const IoRequestPtr& request) {
    {
      // Listed before the call, since the driver may complete the IRP inside IoCallDriver; adding
      // it afterwards would leave a finished request listed and ioClose waiting forever.
      std::lock_guard lock(gFilesMutex);
      gFiles[file].outstanding.push_back(request);
    }
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->DeviceObject);
    const NTSTATUS returned = IoCallDriver(top, request->irp_);
    std::lock_guard lock(request->mutex_);
    request->returned_ = returned;
  }
};

IoRequest::~IoRequest() {
  // Completion leaves the IRP in place; it lives until the last reference to the request goes.
  if (irp_) releaseIrp(irp_);
}

IO_STATUS_BLOCK IoRequest::wait() {
  std::unique_lock lock(mutex_);
  doneChanged_.wait(lock, [&] { return done_; });
  return result_;
}

bool IoRequest::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

// Before completion this yields a zero status, which reads as success, so check done() first.
IO_STATUS_BLOCK IoRequest::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

namespace {

FILE_OBJECT* newFile(DEVICE_OBJECT* device, std::u16string_view name, FILE_OBJECT* related) {
  auto object = std::make_unique<FILE_OBJECT>();
  object->DeviceObject = device;
  object->RelatedFileObject = related;
  object->nameStorage.assign(name);
  object->FileName.Buffer = object->nameStorage.data();
  // Length is in bytes: 5 characters give 10. The cap keeps it even and within a USHORT, so 40000
  // characters are reported as 65534 bytes, or 32767 characters.
  object->FileName.Length = static_cast<USHORT>(std::min<size_t>(name.size() * 2, 0xFFFE));
  object->FileName.MaximumLength = object->FileName.Length;
  FILE_OBJECT* raw = object.get();
  std::lock_guard lock(gFilesMutex);
  gFiles[raw].object = std::move(object);
  return raw;
}

void dropFile(FILE_OBJECT* file) {
  // Declared outside the lock's scope so the file object is destroyed after the mutex is released.
  std::unique_ptr<FILE_OBJECT> object;
  {
    std::lock_guard lock(gFilesMutex);
    auto it = gFiles.find(file);
    if (it == gFiles.end()) return;
    object = std::move(it->second.object);
    gFiles.erase(it);
  }
}

// Requests the I/O manager answers itself because the stack is gone.
bool stackGone(DEVICE_OBJECT* device) { return IoGetAttachedDevice(device)->deleted; }
bool stackGone(FILE_OBJECT* file) { return stackGone(file->DeviceObject); }

NTSTATUS createOn(DEVICE_OBJECT* device, std::u16string_view name, FILE_OBJECT* related,
                  KPROCESSOR_MODE mode, FILE_OBJECT** file) {
  *file = nullptr;
  FILE_OBJECT* object = newFile(device, name, related);
  auto request = IoManagerAccess::make();
  IRP* irp = IoManagerAccess::build(object, request, IRP_MJ_CREATE, mode);
  (void)irp;
  IoManagerAccess::send(object, request);
  const IO_STATUS_BLOCK result = request->wait();
  if (!NT_SUCCESS(result.Status)) {
    // A failed create gets no cleanup or close. The request goes before the file because its IRP's
    // stack location points there.
    request.reset();
    dropFile(object);
    return result.Status;
  }
  *file = object;
  return result.Status;
}

}  // namespace

NTSTATUS ioCreateFile(std::u16string_view path, FILE_OBJECT** file) {
  *file = nullptr;
  DEVICE_OBJECT* physical = nullptr;
  std::u16string remainder;
  if (!System::current().pnp().resolve(path, &physical, &remainder))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  if (stackGone(physical)) return STATUS_NO_SUCH_DEVICE;
  return createOn(physical, remainder, nullptr, UserMode, file);
}

NTSTATUS ioCreateFileOnDevice(DEVICE_OBJECT* device, std::u16string_view name,
                              FILE_OBJECT* related, FILE_OBJECT** file) {
  *file = nullptr;
  if (stackGone(device)) return STATUS_NO_SUCH_DEVICE;
  return createOn(device, name, related, KernelMode, file);
}

namespace {

NTSTATUS sendSimple(FILE_OBJECT* file, UCHAR major) {
  // Reporting success without a driver lets cleanup and close still finish and free the file after
  // the stack is deleted.
  if (stackGone(file)) return STATUS_SUCCESS;
  auto request = IoManagerAccess::make();
  IoManagerAccess::build(file, request, major, UserMode);
  IoManagerAccess::send(file, request);
  return request->wait().Status;
}

}  // namespace

NTSTATUS ioCleanup(FILE_OBJECT* file) {
  if (file->cleanedUp) reportViolation("cleanup-twice", "cleanup sent twice for one file");
  file->cleanedUp = true;
  return sendSimple(file, IRP_MJ_CLEANUP);
}

NTSTATUS ioClose(FILE_OBJECT* file) {
  {
    std::unique_lock lock(gFilesMutex);
    // The wait's scope ends before the close is sent, because sending takes the same mutex and
    // completion needs it too.
    gFilesChanged.wait(lock, [&] {
      auto it = gFiles.find(file);
      return it == gFiles.end() || it->second.outstanding.empty();
    });
  }
  file->closed = true;
  const NTSTATUS status = sendSimple(file, IRP_MJ_CLOSE);
  dropFile(file);
  return status;
}

NTSTATUS ioCloseHandle(FILE_OBJECT* file) {
  ioCleanup(file);
  return ioClose(file);
}

namespace {

IoRequestPtr failedRequest(FILE_OBJECT* file, NTSTATUS status) {
  // Answer without a driver: build the IRP but complete it at once.
  auto request = IoManagerAccess::make();
  IRP* irp = IoManagerAccess::build(file, request, IRP_MJ_DEVICE_CONTROL, UserMode);
  {
    std::lock_guard lock(gFilesMutex);
    gFiles[file].outstanding.push_back(request);
  }
  // Places the IRP above its top location, as if never sent (StackCount 3 gives 4), so completion
  // has no driver's routine to run.
  irp->CurrentLocation = static_cast<signed char>(irp->StackCount + 1);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return request;
}

}  // namespace

IoRequestPtr ioDeviceControl(FILE_OBJECT* file, ULONG code, const void* input, ULONG inputLength,
                             void* output, ULONG outputLength, KPROCESSOR_MODE mode) {
  if (stackGone(file)) return failedRequest(file, STATUS_NO_SUCH_DEVICE);
  auto request = IoManagerAccess::make();
  IRP* irp = IoManagerAccess::build(file, request, IRP_MJ_DEVICE_CONTROL, mode);
  {
    FaultSuspension own;  // the I/O manager's buffers are not the driver's to lose
    setUpDeviceControl(irp, code, input, inputLength, output, outputLength, mode);
  }
  // Sent outside the suspension, so injected faults apply again to the driver's own allocations.
  IoManagerAccess::send(file, request);
  return request;
}

IoRequestPtr ioRead(FILE_OBJECT* file, void* buffer, ULONG length) {
  if (stackGone(file)) return failedRequest(file, STATUS_NO_SUCH_DEVICE);
  auto request = IoManagerAccess::make();
  IRP* irp = IoManagerAccess::build(file, request, IRP_MJ_READ, UserMode);
  IrpTracking* t = irp->tracking.get();
  IoGetNextIrpStackLocation(irp)->Parameters.Read.Length = length;
  t->hasOutput = true;
  t->outputLength = length;
  // The top device's flags choose the transfer, with buffered winning if both bits are set. A zero
  // length gets neither a system buffer nor an MDL.
  const ULONG flags = IoGetAttachedDevice(file->DeviceObject)->Flags;
  {
    FaultSuspension own;  // the I/O manager's buffers are not the driver's to lose
    if (flags & DO_BUFFERED_IO) {
      if (length) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, poolTag("IObf"));
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | IRP_INPUT_OPERATION;
      }
      t->buffered = true;
      t->userOutput = buffer;
    } else if (flags & DO_DIRECT_IO) {
      if (length) {
        MDL* mdl = IoAllocateMdl(buffer, length, false, false, irp);
        // Write access, because a read stores data into the caller's pages.
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
      }
    } else {
      irp->UserBuffer = buffer;
    }
  }
  IoManagerAccess::send(file, request);
  return request;
}

void ioCancel(FILE_OBJECT* file) {
  std::vector<IoRequestPtr> requests;
  {
    std::lock_guard lock(gFilesMutex);
    auto it = gFiles.find(file);
    if (it == gFiles.end()) return;
    // Cancelling can complete a request at once, and its callback locks this mutex and edits this
    // list, so work from a copy. The copied references also keep each IRP alive if it completes
    // between the done() check and the cancel.
    requests = it->second.outstanding;
  }
  for (auto& r : requests)
    if (!r->done()) IoCancelIrp(r->irp());
}

size_t ioOutstanding(FILE_OBJECT* file) {
  std::lock_guard lock(gFilesMutex);
  auto it = gFiles.find(file);
  return it == gFiles.end() ? 0 : it->second.outstanding.size();
}

void shutdownIoManager() {
  std::map<FILE_OBJECT*, FileState> files;
  {
    std::lock_guard lock(gFilesMutex);
    // Swapping empties the map under the lock but runs the destructors outside it. Files and their
    // requests go before the devices they point at.
    files.swap(gFiles);
  }
  files.clear();
  shutdownDevices();
}

}  // namespace winsim
