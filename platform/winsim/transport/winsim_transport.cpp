/*
 * Connects device paths, control requests, reads and interface notifications to the simulated
 * kernel. An opened path becomes a WinsimFile; its control requests block, while reads that do not
 * finish at once queue for a waiter thread. Links leave in Win32 form, in listings and change
 * callbacks alike. A watch and its callback share a mutex and a flag that outlive either one.
 */
#include "platform/winsim/transport/winsim_transport.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"

namespace quillon::win32 {
namespace {

constexpr std::u16string_view kKernelPrefix = u"\\??\\";
constexpr std::u16string_view kWin32Prefix = u"\\\\?\\";

std::u16string win32Form(std::u16string_view link) {
  if (link.substr(0, kKernelPrefix.size()) != kKernelPrefix) return std::u16string(link);
  return std::u16string(kWin32Prefix) + std::u16string(link.substr(kKernelPrefix.size()));
}

IoStatus toIoStatus(const winsim::IO_STATUS_BLOCK& block) {
  return {block.Status, static_cast<uint32_t>(block.Information)};
}

// One open file object. Reads that go pending are handed to a waiter thread of the file,
// which reports each completion in the order the reads were issued.
class WinsimFile final : public DeviceFile {
 public:
  explicit WinsimFile(winsim::FILE_OBJECT* file) : file_(file) {}
  ~WinsimFile() override { close(); }

  IoStatus deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize) override {
    // Blocks the caller until the request completes, even when the driver leaves it pending.
    return toIoStatus(winsim::ioDeviceControl(file_, code, in, inSize, out, outSize)->wait());
  }

  void read(void* buffer, uint32_t length, ReadDone done) override {
    winsim::IoRequestPtr request = winsim::ioRead(file_, buffer, length);
    // A read that is already complete reports on the caller's thread, so done can run before read
    // returns.
    if (request->done()) {
      done(toIoStatus(request->result()));
      return;
    }
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(std::move(request), std::move(done));
    // The thread starts with the first pending read. It shares mutex_, so it cannot look at the
    // queue until this call lets go.
    if (!waiter_.joinable()) waiter_ = std::thread([this] { reportCompletions(); });
    changed_.notify_all();
  }

  void cancelIo() override { winsim::ioCancel(file_); }

  // A second call returns at once, so the destructor may follow an explicit close. The handle is
  // closed before the join because the waiter may be blocked on a pending read. Must not be called
  // from a done callback on the waiter thread, which would then join itself.
  void close() override {
    if (!file_) return;
    winsim::ioCloseHandle(file_);  // cleanup cancels pending reads; close waits for them
    file_ = nullptr;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  void reportCompletions() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      // Stopping alone does not end the loop: reads still queued are reported first.
      if (waiting_.empty()) return;
      auto [request, done] = std::move(waiting_.front());
      waiting_.pop_front();
      // Waiting and reporting happen unlocked, so other reads can be queued meanwhile and done may
      // itself issue the next one.
      lock.unlock();
      done(toIoStatus(request->wait()));
      lock.lock();
    }
  }

  winsim::FILE_OBJECT* file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<winsim::IoRequestPtr, ReadDone>> waiting_;
  bool stopping_ = false;
  std::thread waiter_;
};

// Ends a subscription; a running callback finishes before the destructor returns.
class WinsimWatch final : public InterfaceWatch {
 public:
  struct Shared {
    std::mutex mutex;
    bool alive = true;
  };
  WinsimWatch(winsim::PnpManager& pnp, std::shared_ptr<Shared> shared)
      : pnp_(pnp), shared_(std::move(shared)) {}
  void setId(int id) { id_ = id; }
  // The callback holds this mutex while it runs, so locking here waits for it; a callback that
  // gets the mutex later finds alive false and reports nothing.
  ~WinsimWatch() override {
    pnp_.unsubscribe(id_);
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
  }

 private:
  winsim::PnpManager& pnp_;
  std::shared_ptr<Shared> shared_;
  int id_ = 0;
};

}  // namespace

WinsimTransport::WinsimTransport(winsim::System& system) : system_(system) {}

void WinsimTransport::setDescription(std::u16string instancePath, std::u16string description) {
  std::lock_guard lock(mutex_);
  descriptions_[std::move(instancePath)] = std::move(description);
}

// The access and flags arguments are ignored. On failure file keeps its previous value.
NTSTATUS WinsimTransport::open(std::u16string_view path, uint32_t, uint32_t,
                               std::unique_ptr<DeviceFile>& file) {
  winsim::FILE_OBJECT* opened = nullptr;
  NTSTATUS status = winsim::ioCreateFile(path, &opened);
  if (!NT_SUCCESS(status)) return status;
  file = std::make_unique<WinsimFile>(opened);
  return STATUS_SUCCESS;
}

std::vector<InterfaceInfo> WinsimTransport::presentInterfaces(const GUID& interfaceClass) {
  std::vector<InterfaceInfo> present;
  winsim::PnpManager& pnp = system_.pnp();
  for (const std::u16string& link : pnp.interfaces(interfaceClass)) {
    winsim::DEVICE_OBJECT* physical = nullptr;
    std::u16string remainder;
    // A link that no longer resolves to a device is left out of the listing.
    if (!pnp.resolve(link, &physical, &remainder)) continue;
    InterfaceInfo info{win32Form(link), pnp.instancePath(physical), {}};
    {
      std::lock_guard lock(mutex_);
      auto it = descriptions_.find(info.instanceId);
      info.description = it != descriptions_.end() ? it->second : info.instanceId;
    }
    present.push_back(std::move(info));
  }
  return present;
}

std::unique_ptr<InterfaceWatch> WinsimTransport::watchInterfaces(const GUID& interfaceClass,
                                                                 InterfaceChange onChange) {
  auto shared = std::make_shared<WinsimWatch::Shared>();
  auto watch = std::make_unique<WinsimWatch>(system_.pnp(), shared);
  watch->setId(system_.pnp().subscribe(
      [shared, interfaceClass, onChange = std::move(onChange)](const winsim::InterfaceChange& c) {
        // Other classes are dropped before the lock is taken.
        if (!(c.interfaceClass == interfaceClass)) return;
        std::lock_guard lock(shared->mutex);
        if (shared->alive) onChange(c.arrived, win32Form(c.link));
      }));
  return watch;
}

}  // namespace quillon::win32
