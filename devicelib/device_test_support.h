// Test helpers shared by the device-library tests: a platform that remembers the threads it
// starts, and a listener that records what it hears and lets a test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devicelib/device_detector.h"
#include "devicelib/quillon_device.h"
#include "platform/win32/win32_platform.h"

namespace quillon::testing {

using namespace win32;

// Remembers the last thread it started, so a test can wait for it to end.
class WatchedPlatform : public Win32Platform {
 public:
  using Win32Platform::Win32Platform;
  HANDLE CreateThread(SECURITY_ATTRIBUTES* security, size_t stackSize,
                      LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                      DWORD* threadId) override {
    HANDLE thread = Win32Platform::CreateThread(security, stackSize, start, parameter, flags,
                                                threadId);
    std::lock_guard lock(mutex);
    ++threadsStarted;
    lastThread = thread;
    return thread;
  }
  std::mutex mutex;
  int threadsStarted = 0;
  HANDLE lastThread = nullptr;
};

// Payload bytes of each event code.
inline size_t payloadSize(QuillonDriverEvents code) {
  constexpr size_t kSizes[kEventCodeCount] = {8, 4, 8, 40, 4, 4, 28, 8, 4};
  return code < kEventCodeCount ? kSizes[code] : 0;
}

struct Delivered {
  SYSTEMTIME time;
  QuillonDriverEvents code;
  const unsigned char* payload;
  std::vector<unsigned char> bytes;
  size_t readsIssuedDuringCall;
};

class RecordingListener : public IQuillonDeviceEventsListener {
 public:
  // Runs on the events thread before a record is kept; may block.
  std::function<void(QuillonDriverEvents)> beforeEach;
  void OnQuillonDeviceEvent(SYSTEMTIME time, QuillonDriverEvents code, void* payload) override {
    if (beforeEach) beforeEach(code);
    size_t readsSoFar = readsIssued ? readsIssued() : 0;
    std::lock_guard lock(mutex_);
    auto* p = static_cast<const unsigned char*>(payload);
    delivered_.push_back({time, code, p, {p, p + payloadSize(code)}, readsSoFar});
    changed_.notify_all();
  }
  std::vector<Delivered> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return delivered_.size() >= count; });
    return delivered_;
  }
  // The same, giving up after timeout with what has arrived by then.
  std::vector<Delivered> waitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return delivered_.size() >= count; });
    return delivered_;
  }
  // Waits until a record with code has arrived.
  std::vector<Delivered> waitForCode(QuillonDriverEvents code) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      for (auto& d : delivered_) {
        if (d.code == code) return true;
      }
      return false;
    });
    return delivered_;
  }
  std::function<size_t()> readsIssued;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
};

// Records a detector's arrivals ('A') and removals ('R'); refuses replacement handles.
class ArrivalRecorder : public DeviceDetectorListener {
 public:
  struct Heard {
    char kind;
    DeviceInstance* device;
    std::u16string name;
  };
  void OnDeviceArrived(DeviceInstance* device) override { add('A', device); }
  void OnDeviceRemoved(DeviceInstance* device) override { add('R', device); }
  bool OnDeviceHandleChanged(DeviceInstance*, HANDLE, HANDLE) override { return false; }

  std::mutex mutex;
  std::vector<Heard> heard;

 private:
  void add(char kind, DeviceInstance* device) {
    std::lock_guard lock(mutex);
    heard.push_back({kind, device, device->name});
  }
};

}  // namespace quillon::testing
