// File-level entry points of the I/O manager: what a user-mode layer (CreateFile,
// DeviceIoControl, ReadFile, CancelIo, CloseHandle) or a kernel client (opening a pin
// relative to a filter) calls. Each operation builds an IRP, sends it to the top of the
// file's device stack and reports its completion.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/winsim/kernel/io.h"

namespace winsim {

// One submitted request. Completion may happen on any thread; wait() blocks until then.
class IoRequest {
 public:
  ~IoRequest();
  IoRequest(const IoRequest&) = delete;
  IoRequest& operator=(const IoRequest&) = delete;

  IO_STATUS_BLOCK wait();
  bool done() const;
  // Valid once done().
  IO_STATUS_BLOCK result() const;
  // What the dispatch routine returned to the sender (STATUS_PENDING for pended requests).
  NTSTATUS returned() const { return returned_; }
  IRP* irp() const { return irp_; }

 private:
  friend struct IoManagerAccess;
  IoRequest() = default;
  mutable std::mutex mutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
  IO_STATUS_BLOCK result_;
  NTSTATUS returned_ = STATUS_PENDING;
  IRP* irp_ = nullptr;
};
using IoRequestPtr = std::shared_ptr<IoRequest>;

// Opens an interface path ("\??\<link>" or "\\?\<link>", optionally followed by more of the
// name). The create request carries the part from the reference string's backslash on.
// STATUS_OBJECT_NAME_NOT_FOUND when no enabled interface matches.
NTSTATUS ioCreateFile(std::u16string_view path, FILE_OBJECT** file);
// Opens a file on device's stack with a raw name (which may carry binary data), optionally
// relative to another file object; kernel clients use it to open pins.
NTSTATUS ioCreateFileOnDevice(DEVICE_OBJECT* device, std::u16string_view name,
                              FILE_OBJECT* related, FILE_OBJECT** file);

// Sends IRP_MJ_CLEANUP (the last handle went away). Outstanding requests stay outstanding.
NTSTATUS ioCleanup(FILE_OBJECT* file);
// Waits until the file has no outstanding request, sends IRP_MJ_CLOSE and frees the file
// object. Returns the close status.
NTSTATUS ioClose(FILE_OBJECT* file);
// CloseHandle: cleanup, then close.
NTSTATUS ioCloseHandle(FILE_OBJECT* file);

// Device control with the transfer method the code names: buffered codes copy back at most
// outputLength bytes; neither codes hand the caller's buffers to the driver as they are.
IoRequestPtr ioDeviceControl(FILE_OBJECT* file, ULONG code, const void* input, ULONG inputLength,
                             void* output, ULONG outputLength,
                             KPROCESSOR_MODE mode = UserMode);
// Read with the transfer method of the stack's top device (buffered, direct or neither).
IoRequestPtr ioRead(FILE_OBJECT* file, void* buffer, ULONG length);
// Cancels every outstanding request of the file (IoCancelIrp on each).
void ioCancel(FILE_OBJECT* file);
// Outstanding requests of the file.
size_t ioOutstanding(FILE_OBJECT* file);

}  // namespace winsim
