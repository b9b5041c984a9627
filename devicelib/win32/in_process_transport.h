// A transport that hosts the driver's cores in this process: each attached headset has its
// own settings record, request handler and event queue, and a control interface that
// Win32Platform opens, reads and cancels as it would a kernel device. It serves tests, demos
// and tools that need the driver's behaviour without a kernel or a daemon.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/control_requests.h"
#include "driver/core/driver_settings.h"
#include "driver/core/event_queue.h"
#include "driver/core/stream_lists.h"
#include "platform/win32/device_transport.h"
#include "platform/win32/interface_watchers.h"

namespace quillon::win32 {

class InProcessHeadset final : public InterfaceLinkSource {
 public:
  InProcessHeadset(const SystemClock& clock, std::u16string instanceId,
                   std::u16string description);

  // The control interface's symbolic link in its Win32 form.
  const std::u16string& path() const { return path_; }
  const std::u16string& instanceId() const { return instanceId_; }
  const std::u16string& description() const { return description_; }
  bool removed() const;

  DriverSettings settings;
  StreamLists streams;
  EventQueue events;
  ControlRequestHandler handler;

  NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) override;

 private:
  friend class InProcessTransport;
  friend class InProcessFile;
  friend class InProcessRead;
  const std::u16string instanceId_;
  const std::u16string description_;
  const std::u16string path_;
  mutable std::mutex mutex_;
  bool removed_ = false;  // guarded by mutex_
};

class InProcessTransport final : public DeviceTransport {
 public:
  // clock stamps the events of every headset and must outlive the transport.
  explicit InProcessTransport(const SystemClock& clock);
  ~InProcessTransport() override;

  // Attaches a headset; watchers hear its control interface arrive.
  std::shared_ptr<InProcessHeadset> attach(std::u16string instanceId,
                                           std::u16string description);
  // Removes it: its interface goes, pending reads complete as cancelled and later requests
  // fail with STATUS_DEVICE_REMOVED. Watchers hear the removal.
  void detach(const std::shared_ptr<InProcessHeadset>& headset);

  NTSTATUS open(std::u16string_view path, uint32_t desiredAccess, uint32_t flags,
                std::unique_ptr<DeviceFile>& file) override;
  std::vector<InterfaceInfo> presentInterfaces(const GUID& interfaceClass) override;
  std::unique_ptr<InterfaceWatch> watchInterfaces(const GUID& interfaceClass,
                                                  InterfaceChange onChange) override;

 private:
  const SystemClock& clock_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<InProcessHeadset>> headsets_;
  InterfaceWatchers watchers_;
};

}  // namespace quillon::win32
