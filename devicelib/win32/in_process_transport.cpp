/*
 * Runs the driver's settings, request handler and event queue in this process behind the
 * DeviceTransport interface. attach() builds a headset and announces it; open() finds it by path
 * and registers a file with its event queue. The file passes control requests to the handler on
 * the calling thread, while a read becomes a queued object that deletes itself once finished.
 * Files and their reads share a registry, through which cancelIo() finds what is still pending.
 * After detach() a flag on the headset turns later requests away, though open files keep the
 * headset alive.
 */
#include "devicelib/win32/in_process_transport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <span>

#include "driver/core/buffered_transfer.h"

namespace quillon::win32 {
namespace {

std::u16string guidText(const GUID& g) {
  // The text takes 38 characters and a terminator, 39 bytes in all.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// "USB\VID_1234&PID_0001\5&1A" -> "USB#VID_1234&PID_0001#5&1A#{class}", the name part of a
// device-interface link.
std::u16string linkName(std::u16string_view instanceId, const GUID& interfaceClass) {
  std::u16string name(instanceId);
  std::replace(name.begin(), name.end(), u'\\', u'#');
  return name + u"#" + guidText(interfaceClass);
}

bool sameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // Folds ASCII letters only; other characters must match exactly.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return lower(x) == lower(y);
         });
}

}  // namespace

// ---- Headset ---------------------------------------------------------------------------------

InProcessHeadset::InProcessHeadset(const SystemClock& clock, std::u16string instanceId,
                                   std::u16string description)
    : events(clock),
      handler(settings, events, streams, *this),
      instanceId_(std::move(instanceId)),
      description_(std::move(description)),
      path_(u"\\\\?\\" + linkName(instanceId_, kControlInterfaceClass)) {}

bool InProcessHeadset::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

NTSTATUS InProcessHeadset::firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) {
  link.clear();
  // The headset exposes its control interface and its audio interface, in the kernel's form.
  if (interfaceClass == kControlInterfaceClass || interfaceClass == KSCATEGORY_AUDIO) {
    link = u"\\??\\" + linkName(instanceId_, interfaceClass);
  }
  // A class the headset does not expose is no error: the call succeeds and link stays empty.
  return STATUS_SUCCESS;
}

// ---- Reads -----------------------------------------------------------------------------------

// The reads a file has handed to the queue and not yet seen finished.
struct ReadRegistry {
  std::mutex mutex;
  std::vector<class InProcessRead*> live;
};

// One read on the queue. It owns itself from submission to its last call (complete, or
// releaseHold when it took a hold), so a completion racing with a close never outlives it.
class InProcessRead final : public PendingRead {
 public:
  InProcessRead(std::shared_ptr<InProcessHeadset> headset,
                std::shared_ptr<ReadRegistry> registry, Originator owner, void* buffer,
                uint32_t length, DeviceFile::ReadDone done)
      : headset_(std::move(headset)),
        registry_(std::move(registry)),
        owner_(owner),
        buffer_(static_cast<uint8_t*>(buffer)),
        length_(length),
        done_(std::move(done)) {
    // Registered before the queue sees the read, so cancelIo() can already mark it while it is
    // being submitted.
    std::lock_guard lock(registry_->mutex);
    registry_->live.push_back(this);
  }

  Originator owner() const override { return owner_; }
  uint32_t length() const override { return length_; }

  NTSTATUS acquireHold() override {
    if (headset_->removed()) return STATUS_DEVICE_REMOVED;
    // From here complete() leaves the object alive, and releaseHold() is the call that deletes it.
    holding_ = true;
    return STATUS_SUCCESS;
  }
  void releaseHold() override {
    holding_ = false;
    finish();
  }
  NTSTATUS prepareBuffer() override { return STATUS_SUCCESS; }
  void releaseBuffer() override {}
  uint8_t* mapBuffer() override { return buffer_; }

  bool installCancel() override {
    // The routine is set before the flag is read, and beginCancel() does the reverse. However the
    // two interleave, at least one side sees the other; reading the flag first would let a cancel
    // slip in between unnoticed by both.
    routine_.store(true);
    return !cancelled_.load();
  }
  // The exchange lets just one of claim() and beginCancel() get true for an installed routine, so
  // a read is not finished by both.
  bool claim() override { return routine_.exchange(false); }
  void complete(NTSTATUS status, uint32_t information) override {
    // Moved to a local so that the callback and its captures go when this call returns, even if a
    // hold keeps the read itself alive.
    DeviceFile::ReadDone done = std::move(done_);
    done(IoStatus{status, information});
    if (!holding_) finish();
  }

  // The host's cancellation: true when this caller now owns the read.
  bool beginCancel() {
    cancelled_.store(true);
    return routine_.exchange(false);
  }

 private:
  void finish() {
    {
      // The lock must end before the delete: this read may hold the last reference to the
      // registry, and so to the mutex being held.
      std::lock_guard lock(registry_->mutex);
      std::erase(registry_->live, this);
    }
    delete this;
  }

  std::shared_ptr<InProcessHeadset> headset_;
  std::shared_ptr<ReadRegistry> registry_;
  Originator owner_;
  uint8_t* buffer_;
  uint32_t length_;
  DeviceFile::ReadDone done_;
  bool holding_ = false;  // touched only by the read's current owner, one call after another
  std::atomic<bool> routine_{false};
  std::atomic<bool> cancelled_{false};
};

// ---- Files -----------------------------------------------------------------------------------

class InProcessFile final : public DeviceFile {
 public:
  explicit InProcessFile(std::shared_ptr<InProcessHeadset> headset)
      : headset_(std::move(headset)), registry_(std::make_shared<ReadRegistry>()) {}

  // The registry's address identifies the file to the event queue. Reads share the registry, so
  // the address cannot be reused by another file while one of them lives.
  Originator owner() const { return registry_.get(); }

  IoStatus deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize) override {
    // Checked per request, because an open file outlives the detach of its headset.
    if (headset_->removed()) return {STATUS_DEVICE_REMOVED, 0};
    if (!isRoutedCode(code)) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    // A null buffer becomes an empty span whatever size came with it, so the handler gets no
    // length without memory behind it.
    TransferResult transfer = bufferedTransfer(
        headset_->handler, code,
        std::span<const uint8_t>(static_cast<const uint8_t*>(in), in ? inSize : 0),
        std::span<uint8_t>(static_cast<uint8_t*>(out), out ? outSize : 0), owner());
    return {transfer.result.status, transfer.copied};
  }

  void read(void* buffer, uint32_t length, ReadDone done) override {
    // The read frees itself in finish(), possibly before events.read() returns, so the pointer
    // must not be used after that call.
    auto* read = new InProcessRead(headset_, registry_, owner(), buffer, length, std::move(done));
    headset_->events.read(*read);
  }

  void cancelIo() override {
    std::vector<InProcessRead*> owned;
    {
      // finish() erases under this same mutex before deleting, so each listed pointer is valid
      // while the lock is held. Reads that beginCancel() does not win are left to whoever claimed
      // them or to installCancel().
      std::lock_guard lock(registry_->mutex);
      for (InProcessRead* read : registry_->live) {
        if (read->beginCancel()) owned.push_back(read);
      }
    }
    // Done without the lock, since completing a read runs finish(), which takes the registry mutex
    // again.
    for (InProcessRead* read : owned) headset_->events.cancelRead(*read);
  }

  void close() override {
    // Reads are cancelled while the queue still knows this owner; the handle is closed last.
    cancelIo();
    headset_->events.cancelAll(owner());
    headset_->events.closeHandle(owner());
  }

 private:
  std::shared_ptr<InProcessHeadset> headset_;
  std::shared_ptr<ReadRegistry> registry_;
};

// ---- Transport -------------------------------------------------------------------------------

InProcessTransport::InProcessTransport(const SystemClock& clock) : clock_(clock) {}

InProcessTransport::~InProcessTransport() = default;

std::shared_ptr<InProcessHeadset> InProcessTransport::attach(std::u16string instanceId,
                                                             std::u16string description) {
  auto headset =
      std::make_shared<InProcessHeadset>(clock_, std::move(instanceId), std::move(description));
  {
    std::lock_guard lock(mutex_);
    headsets_.push_back(headset);
  }
  // Watchers are told after the mutex is released, so a callback may call open() or
  // presentInterfaces(), which both lock it.
  watchers_.notify(kControlInterfaceClass, true, headset->path());
  return headset;
}

void InProcessTransport::detach(const std::shared_ptr<InProcessHeadset>& headset) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(headsets_.begin(), headsets_.end(), headset);
    // A second detach of the same headset ends here, so watchers hear one removal.
    if (it == headsets_.end()) return;
    headsets_.erase(it);
  }
  {
    // The flag is set before the queue is emptied, so a read arriving meanwhile is refused its
    // hold instead of waiting on a removed headset.
    std::lock_guard lock(headset->mutex_);
    headset->removed_ = true;
  }
  // A null owner covers the reads of all files, where close() passes its own.
  headset->events.cancelAll(nullptr);
  watchers_.notify(kControlInterfaceClass, false, headset->path());
}

NTSTATUS InProcessTransport::open(std::u16string_view path, uint32_t, uint32_t,
                                  std::unique_ptr<DeviceFile>& file) {
  std::shared_ptr<InProcessHeadset> headset;
  {
    std::lock_guard lock(mutex_);
    for (auto& candidate : headsets_) {
      // The loop runs on after a match, so of two headsets with the same path the one attached
      // last is opened.
      if (sameIgnoringCase(candidate->path(), path)) headset = candidate;
    }
  }
  if (!headset) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto opened = std::make_unique<InProcessFile>(headset);
  NTSTATUS status = headset->events.createHandle(opened->owner());
  // On failure the caller's file is left as it was, and the unregistered one is simply destroyed.
  if (!NT_SUCCESS(status)) return status;
  file = std::move(opened);
  return STATUS_SUCCESS;
}

std::vector<InterfaceInfo> InProcessTransport::presentInterfaces(const GUID& interfaceClass) {
  std::vector<InterfaceInfo> present;
  // Only control interfaces are listed, although firstInterfaceLink() also answers for the audio
  // class.
  if (!(interfaceClass == kControlInterfaceClass)) return present;
  std::lock_guard lock(mutex_);
  for (auto& headset : headsets_) {
    present.push_back({headset->path(), headset->instanceId(), headset->description()});
  }
  return present;
}

std::unique_ptr<InterfaceWatch> InProcessTransport::watchInterfaces(const GUID& interfaceClass,
                                                                    InterfaceChange onChange) {
  return watchers_.add(interfaceClass, std::move(onChange));
}

}  // namespace quillon::win32
