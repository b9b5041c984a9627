/*
 * Plays devices from memory. open finds a path among the plugged entries and returns a file that
 * shares ownership of the device, so the device object outlives an unplug while files still hold
 * it. Reads and delivered bytes meet in two queues of the device: whichever comes first waits
 * there for the other. Read completions, onControl and watcher notifications run after the device
 * and transport mutexes are released, so they may call back into either.
 */
#include "platform/win32/scripted_transport.h"

#include <algorithm>
#include <cstring>

namespace quillon::win32 {

class ScriptedFile final : public DeviceFile {
 public:
  explicit ScriptedFile(std::shared_ptr<ScriptedDevice> device) : device_(std::move(device)) {}

  IoStatus deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize) override {
    {
      // The lock covers just this check and ends before onControl runs, because a script that
      // calls deliver or remove takes the same non-recursive mutex.
      std::lock_guard lock(device_->mutex_);
      if (device_->removed_) return {STATUS_DEVICE_REMOVED, 0};
    }
    if (!device_->onControl) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    return device_->onControl(code, in, inSize, out, outSize);
  }

  void read(void* buffer, uint32_t length, ReadDone done) override {
    std::unique_lock lock(device_->mutex_);
    // Counted before the checks below, so refused reads count as issued too.
    ++device_->readsIssued_;
    if (device_->removed_) {
      lock.unlock();
      done({STATUS_DEVICE_REMOVED, 0});
      return;
    }
    if (length < kMinReadLength) {
      lock.unlock();
      done({STATUS_BUFFER_TOO_SMALL, 0});
      return;
    }
    if (!device_->waiting_.empty()) {
      std::vector<unsigned char> bytes = std::move(device_->waiting_.front());
      device_->waiting_.pop_front();
      lock.unlock();
      // One read uses up one whole block: if the block is 36 bytes longer than length, those 36
      // bytes are dropped, not kept for the next read.
      uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
      std::memcpy(buffer, bytes.data(), n);
      done({STATUS_SUCCESS, n});
      return;
    }
    // Still under the lock taken at the top, so no deliver can slip in between finding waiting_
    // empty and queueing the read. That keeps at least one of the two queues empty at any time.
    // The this pointer serves only as a key for takeReads.
    device_->reads_.push_back({this, buffer, length, std::move(done)});
  }

  void cancelIo() override {
    for (auto& read : device_->takeReads(this)) read.done({STATUS_CANCELLED, 0});
  }

  void close() override {
    // Must come before the lock, since takeReads locks the same mutex.
    cancelIo();
    std::lock_guard lock(device_->mutex_);
    --device_->openFiles_;
  }

 private:
  std::shared_ptr<ScriptedDevice> device_;
};

// A null file matches the reads of all files, as remove needs; otherwise only that file's reads
// leave the queue. Both results keep the order of issue.
std::vector<ScriptedDevice::Read> ScriptedDevice::takeReads(const void* file) {
  std::lock_guard lock(mutex_);
  std::vector<Read> taken;
  for (auto it = reads_.begin(); it != reads_.end();) {
    if (!file || it->file == file) {
      taken.push_back(std::move(*it));
      it = reads_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void ScriptedDevice::deliver(std::vector<unsigned char> bytes) {
  std::unique_lock lock(mutex_);
  if (reads_.empty()) {
    waiting_.push_back(std::move(bytes));
    return;
  }
  Read read = std::move(reads_.front());
  reads_.pop_front();
  lock.unlock();
  uint32_t n = std::min<uint32_t>(read.length, static_cast<uint32_t>(bytes.size()));
  std::memcpy(read.buffer, bytes.data(), n);
  read.done({STATUS_SUCCESS, n});
}

void ScriptedDevice::remove() {
  {
    std::lock_guard lock(mutex_);
    // Set before the reads are taken out: a read that gets the lock in between then fails at once
    // instead of joining the queue after it was emptied.
    removed_ = true;
    waiting_.clear();
  }
  for (auto& read : takeReads(nullptr)) read.done({STATUS_CANCELLED, 0});
}

size_t ScriptedDevice::pendingReads() const {
  std::lock_guard lock(mutex_);
  return reads_.size();
}
size_t ScriptedDevice::openFiles() const {
  std::lock_guard lock(mutex_);
  return openFiles_;
}
size_t ScriptedDevice::readsIssued() const {
  std::lock_guard lock(mutex_);
  return readsIssued_;
}

// ---- Transport -------------------------------------------------------------------------------

std::shared_ptr<ScriptedDevice> ScriptedTransport::plug(const GUID& interfaceClass,
                                                        InterfaceInfo info) {
  auto device = std::make_shared<ScriptedDevice>();
  // Copied because info is moved into the entry before notify needs the path.
  std::u16string path = info.path;
  std::shared_ptr<ScriptedDevice> replaced;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.info.path == path; });
    if (it != entries_.end()) {
      // Keeps the old device alive past the overwrite, so its reads can be completed once the lock
      // is released.
      replaced = std::move(it->device);
      *it = {interfaceClass, std::move(info), device};
    } else {
      entries_.push_back({interfaceClass, std::move(info), device});
    }
  }
  if (replaced) replaced->remove();
  watchers_.notify(interfaceClass, true, path);
  return device;
}

void ScriptedTransport::unplug(const std::u16string& path) {
  std::shared_ptr<ScriptedDevice> device;
  GUID interfaceClass{};
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.info.path == path; });
    if (it == entries_.end()) return;
    device = it->device;
    interfaceClass = it->interfaceClass;
    entries_.erase(it);
  }
  // The entry is already gone here, so a callback that lists the present interfaces no longer
  // finds this one.
  device->remove();
  watchers_.notify(interfaceClass, false, path);
}

NTSTATUS ScriptedTransport::open(std::u16string_view path, uint32_t, uint32_t,
                                 std::unique_ptr<DeviceFile>& file) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.info.path == path) {
      // Lock order is transport first, then device; nothing here takes them the other way round.
      std::lock_guard deviceLock(entry.device->mutex_);
      // Taken off again in close, not when the file object is destroyed.
      ++entry.device->openFiles_;
      file = std::make_unique<ScriptedFile>(entry.device);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

std::vector<InterfaceInfo> ScriptedTransport::presentInterfaces(const GUID& interfaceClass) {
  std::lock_guard lock(mutex_);
  std::vector<InterfaceInfo> present;
  for (auto& entry : entries_) {
    if (entry.interfaceClass == interfaceClass) present.push_back(entry.info);
  }
  return present;
}

std::unique_ptr<InterfaceWatch> ScriptedTransport::watchInterfaces(const GUID& interfaceClass,
                                                                   InterfaceChange onChange) {
  return watchers_.add(interfaceClass, std::move(onChange));
}

}  // namespace quillon::win32
