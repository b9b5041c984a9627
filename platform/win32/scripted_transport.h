// A transport for tests whose devices answer as the test scripts them: device control through
// a function, reads completed when the test delivers bytes, plugging and unplugging of
// interfaces on demand. Everything runs on the test's threads; nothing waits on a clock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/device_transport.h"
#include "platform/win32/interface_watchers.h"

namespace quillon::win32 {

class ScriptedDevice {
 public:
  using ControlFn =
      std::function<IoStatus(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize)>;
  ControlFn onControl;

  // Completes the oldest pending read with bytes (cut to its length), or keeps them for the
  // next read when none is pending.
  void deliver(std::vector<unsigned char> bytes);
  // Completes every pending read as cancelled and fails later requests and reads with
  // STATUS_DEVICE_REMOVED, as a device taken away.
  void remove();

  size_t pendingReads() const;
  size_t openFiles() const;
  size_t readsIssued() const;

 private:
  friend class ScriptedTransport;
  friend class ScriptedFile;
  struct Read {
    const void* file;
    void* buffer;
    uint32_t length;
    DeviceFile::ReadDone done;
  };
  // Takes reads out under the lock; the caller completes them after releasing it.
  std::vector<Read> takeReads(const void* file);

  mutable std::mutex mutex_;
  std::deque<Read> reads_;
  std::deque<std::vector<unsigned char>> waiting_;
  bool removed_ = false;
  size_t openFiles_ = 0;
  size_t readsIssued_ = 0;
};

class ScriptedTransport final : public DeviceTransport {
 public:
  // Adds a device reachable at info.path, listed as an interface of interfaceClass. Watchers
  // hear the arrival. A device already at that path is replaced in place: it acts removed,
  // and watchers hear only the new arrival.
  std::shared_ptr<ScriptedDevice> plug(const GUID& interfaceClass, InterfaceInfo info);
  // Takes the interface away: watchers hear the removal and the device acts removed.
  void unplug(const std::u16string& path);

  NTSTATUS open(std::u16string_view path, uint32_t desiredAccess, uint32_t flags,
                std::unique_ptr<DeviceFile>& file) override;
  std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass) override;
  std::unique_ptr<InterfaceWatch> watchInterfaces(const GUID& interfaceClass,
                                                  InterfaceChange onChange) override;

 private:
  struct Entry {
    GUID interfaceClass;
    InterfaceInfo info;
    std::shared_ptr<ScriptedDevice> device;
  };

  std::mutex mutex_;
  std::vector<Entry> entries_;
  InterfaceWatchers watchers_;
};

}  // namespace quillon::win32
