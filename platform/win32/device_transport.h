// What a platform's device side supplies to Win32Platform: opening a device path, buffered
// device control, reads that complete later, cancellation, and the list of present device
// interfaces with their arrivals and removals. Results are NT statuses; Win32Platform turns
// them into Win32 errors with the one shared table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/control_protocol.h"
#include "protocol/nt_status.h"

namespace quillon::win32 {

struct IoStatus {
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t information = 0;  // bytes placed in the caller's output buffer
};

// One open of a device (a file object). Calls may come from several threads at once.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;

  // Synchronous buffered device control. Never writes more than outSize bytes to out.
  virtual IoStatus deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                 uint32_t outSize) = 0;

  // Starts a read into buffer. done runs exactly once, on any thread and possibly before read
  // returns, after the data is in buffer; buffer stays valid until then.
  using ReadDone = std::function<void(IoStatus)>;
  virtual void read(void* buffer, uint32_t length, ReadDone done) = 0;

  // Asks every pending read to complete (normally as cancelled). May return before they have.
  virtual void cancelIo() = 0;

  // Cleanup (pending reads complete as cancelled), then close. Nothing is called after it.
  virtual void close() = 0;
};

struct InterfaceInfo {
  std::u16string path;        // symbolic link in its Win32 form ("\\?\...")
  std::u16string instanceId;  // device instance of the interface
  std::u16string description; // the device's display name
};

// Ends a watch when destroyed; destruction waits for a running callback to return.
class InterfaceWatch {
 public:
  virtual ~InterfaceWatch() = default;
};

class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;

  // Opens path (a symbolic link in its Win32 form). On failure returns the status and leaves
  // file empty.
  virtual NTSTATUS open(std::u16string_view path, uint32_t desiredAccess, uint32_t flags,
                        std::unique_ptr<DeviceFile>& file) = 0;

  // The interfaces of the class present now.
  virtual std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass) = 0;

  // Reports each later arrival (arrived = true) and removal of an interface of the class,
  // from any thread; onChange may call presentInterfaces. An arrival is reported while the
  // interface is listed as present.
  using InterfaceChange = std::function<void(bool arrived, std::u16string_view path)>;
  virtual std::unique_ptr<InterfaceWatch> watchInterfaces(const GUID& interfaceClass,
                                                          InterfaceChange onChange) = 0;
};

}  // namespace quillon::win32
