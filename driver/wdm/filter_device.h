// The driver's per-headset record (the filter device's extension) and the kernel glue's
// services shared by the dispatch routines and the stream interception.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "driver/core/headset_core.h"
#include "driver/dsp/channel_activity.h"
#include "driver/dsp/stream_context.h"
#include "platform/winsim/kernel/io.h"
#include "platform/winsim/ks/ks.h"

namespace sonavex {

using namespace winsim;

// System time from the kernel's clock.
class KernelClock final : public quillon::SystemClock {
 public:
  uint64_t systemTime() const override;
};

// The headset's enabled interfaces, listed by the I/O manager.
class KernelInterfaceLinks final : public quillon::InterfaceLinkSource {
 public:
  explicit KernelInterfaceLinks(DEVICE_OBJECT* physical) : physical_(physical) {}
  NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) override;

 private:
  DEVICE_OBJECT* physical_;
};

// The "Settings" subkey of the headset's hardware key.
class HardwareKeyStore final : public quillon::KeyValueStore {
 public:
  explicit HardwareKeyStore(DEVICE_OBJECT* physical) : physical_(physical) {}
  bool readValue(std::string_view name, std::vector<uint8_t>& data) override;
  bool writeBinary(std::string_view name, std::span<const uint8_t> data) override;

 private:
  DEVICE_OBJECT* physical_;
};

// A stream context with what the interception keeps beside the processing state.
class InterceptedStream final : public quillon::StreamContext {
 public:
  using StreamContext::StreamContext;
  FILE_OBJECT* owner = nullptr;
  std::atomic<bool> resetting{false};
};

// Entries of the savedSizes free list: one write request's saved data sizes.
constexpr size_t kSavedSizesEntryBytes = 64;

constexpr uint32_t kMaxRecycledStreams = 10;

struct FilterDevice {
  explicit FilterDevice(DEVICE_OBJECT* physical, DEVICE_OBJECT* self);
  ~FilterDevice();

  static FilterDevice* of(DEVICE_OBJECT* device);

  uint32_t magic;
  DEVICE_OBJECT* physicalDevice;
  DEVICE_OBJECT* self;
  DEVICE_OBJECT* lowerDevice = nullptr;
  IO_REMOVE_LOCK removeLock;
  UNICODE_STRING interfaceLink{};
  bool interfaceEnabled = false;

  KernelClock clock;
  KernelInterfaceLinks links;
  HardwareKeyStore store;
  // Settings, control handles, stream lists, request handler, model and software volume.
  quillon::HeadsetCore core{clock, links, store};
  NPAGED_LOOKASIDE_LIST savedSizes;

  std::atomic<LONG> supermixNode{-1};
  std::atomic<uint32_t> volumeChannels{1};
  std::array<std::array<std::atomic<LONG>, 2>, 2> deviceBounds{};  // [channel][min, max]
  std::atomic<ULONG> systemPowerState{PowerSystemWorking};
  std::atomic<ULONG> devicePowerState{PowerDeviceD0};

  // Channel activity: the combining worker and the simulated-clock timer that ages streams.
  quillon::ChannelActivity activity;
  KEVENT workerStop;
  KTIMER workerTimer;
  void* workerThread = nullptr;

  void startWorker();
  void stopWorker();
  quillon::StreamHost streamHost();
};

// Entry point: sets the dispatch table and the add-device routine.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical);

// Sends a request down and waits for it; the IRP is the caller's again afterwards.
NTSTATUS forwardAndWait(FilterDevice& device, IRP* irp);
// Skips this location and hands the request to the lower device.
NTSTATUS passDown(FilterDevice& device, IRP* irp);
NTSTATUS completeRequest(IRP* irp, NTSTATUS status, ULONG_PTR information = 0);

}  // namespace sonavex
