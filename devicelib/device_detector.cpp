/*
 * Tracks device interfaces by combining a one-time listing per class with system notifications,
 * and tells listeners about them from a single worker thread. Notification callbacks only gather
 * data and post a task; the worker runs the tasks in the order they were queued, and registering
 * or unregistering goes through the same queue. That order lets the list of registrations do
 * without a lock, while one mutex guards the queue, the device list and the handles, which other
 * threads also reach. The mutex is released before a listener is called, so a listener can call
 * back into the detector. Device entries are marked as gone rather than erased, and a device that
 * returns after a removal gets a new entry.
 */
#include "devicelib/device_detector.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/win32/process_platform.h"
#include "platform/win32/win32_api.h"

namespace quillon {

using namespace win32;

namespace {

// Keeps the arguments of the open beside the handle, so replaceHandles() can repeat it with the
// same access, sharing and flags. Security attributes are not kept; a replacement is opened
// without them.
struct OpenHandle {
  HANDLE handle;
  DWORD access;
  DWORD shareMode;
  DWORD flags;
};

// One appearance of an interface. The inherited name points into displayName, so that string must
// not change once addDevice() has set it. Listeners hold the address of the entry, which is why it
// lives on the heap and is not moved.
struct DetectedDevice : DeviceInstance {
  std::u16string displayName;
  std::u16string path;
  GUID interfaceClass{};
  // The last notification that may describe the appearance this entry stands for; a later
  // arrival of the same interface is a new appearance.
  uint64_t knownSince = 0;
  // Goes from true to false once, in onRemoval(), and never back; it is written under the
  // detector's mutex together with emptying handles.
  bool present = true;
  std::vector<OpenHandle> handles;  // guarded by the detector's mutex
};

struct Registration {
  DeviceDetectorListener* listener;
  std::vector<GUID> classes;

  bool wants(const GUID& interfaceClass) const {
    return std::find(classes.begin(), classes.end(), interfaceClass) != classes.end();
  }
};

class Detector final : public DeviceDetector {
 public:
  // The worker starts before workerId_ is assigned. That is harmless because it reads the id only
  // inside a task, and no task can be posted until the constructor has returned the object.
  explicit Detector(Win32Api& api) : api_(api), worker_([this] { run(); }) {
    workerId_ = worker_.get_id();
  }

  ~Detector() override {
    // Notifications first (unregistering waits for a running callback), then the thread.
    std::vector<HCMNOTIFICATION> notifications;
    {
      // The notifications are moved out so that they are unregistered with the mutex free: a
      // running callback needs the mutex in post(), and unregistering waits for that callback, so
      // holding it here would deadlock.
      std::lock_guard lock(mutex_);
      for (auto& [interfaceClass, notification] : notifications_) {
        notifications.push_back(notification);
      }
      notifications_.clear();
    }
    for (HCMNOTIFICATION notification : notifications) {
      api_.CM_Unregister_Notification(notification);
    }
    {
      std::lock_guard lock(mutex_);
      // Set only after the notifications are gone, so nothing more is queued by them; tasks
      // already queued still run, and may still call listeners, before join() returns.
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // The worker has ended, so no lock is needed. Removed devices have had their handle lists
    // emptied by onRemoval(), which leaves the handles of devices still present.
    for (auto& device : devices_) {
      for (const OpenHandle& open : device->handles) api_.CloseHandle(open.handle);
    }
  }

  // Checks the filters before anything is queued, so a bad one leaves no trace. The call then
  // blocks until the worker has announced the present devices, which means those callbacks have
  // finished when it returns.
  DWORD RegisterListener(DeviceDetectorListener* listener, const DeviceFilter* filters,
                         unsigned int count) override {
    if (!listener || !filters || count == 0) return ERROR_INVALID_PARAMETER;
    Registration registration{listener, {}};
    for (unsigned int i = 0; i < count; ++i) {
      if (filters[i].kind != kDeviceFilterInterfaceClass) return ERROR_INVALID_PARAMETER;
      if (!registration.wants(filters[i].interfaceClass)) {
        registration.classes.push_back(filters[i].interfaceClass);
      }
    }
    return runOnWorker([this, registration] { return registerOnWorker(registration); });
  }

  // Erasing on the worker queues it behind any listener call in progress, so a caller on another
  // thread gets its result only after that call has ended.
  DWORD UnregisterListener(DeviceDetectorListener* listener) override {
    return runOnWorker([this, listener] {
      auto it = std::find_if(registrations_.begin(), registrations_.end(),
                             [&](const Registration& r) { return r.listener == listener; });
      if (it == registrations_.end()) return ERROR_NOT_FOUND;
      registrations_.erase(it);
      return ERROR_SUCCESS;
    });
  }

  HANDLE OpenDeviceHandle(DeviceInstance* instance, DWORD desiredAccess, DWORD shareMode,
                          SECURITY_ATTRIBUTES* security, DWORD flags) override {
    // find() compares addresses without reading through the pointer, so an unknown instance ends
    // in an error rather than an invalid access.
    DetectedDevice* device = find(instance);
    if (!device) {
      api_.SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    std::u16string path;
    {
      std::lock_guard lock(mutex_);
      if (!device->present) {
        api_.SetLastError(ERROR_DEVICE_REMOVED);
        return INVALID_HANDLE_VALUE;
      }
      path = device->path;
    }
    HANDLE handle = api_.CreateFileW(path.c_str(), desiredAccess, shareMode, security,
                                     OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    // The open ran without the mutex, so the device may have been removed meanwhile. onRemoval()
    // would then have taken the handle list already, and a handle added now would miss that
    // closing.
    std::lock_guard lock(mutex_);
    if (!device->present) {
      // Gone while it was being opened: its handles are already closed.
      api_.CloseHandle(handle);
      // Set after CloseHandle(), which could otherwise overwrite the error the caller is meant to
      // read.
      api_.SetLastError(ERROR_DEVICE_REMOVED);
      return INVALID_HANDLE_VALUE;
    }
    device->handles.push_back({handle, desiredAccess, shareMode, flags});
    return handle;
  }

 private:
  // ---- The detector's thread -----------------------------------------------------------------

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Stopping alone does not end the loop; the queue must be empty too.
      if (tasks_.empty()) return;  // stopping, and nothing left to do
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // Released while the task runs, because tasks lock the mutex themselves and it is not
      // recursive.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }

  // Runs work on the detector's thread and returns its result; runs it at once when called
  // from that thread (from a listener).
  DWORD runOnWorker(std::function<DWORD()> work) {
    // Waiting on the queue from the worker itself would never end, since the waiting thread is the
    // one that has to run the task.
    if (std::this_thread::get_id() == workerId_) return work();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<DWORD>>();
    std::future<DWORD> result = done->get_future();
    post([work = std::move(work), done] { done->set_value(work()); });
    return result.get();
  }

  // Runs on the worker, so an arrival cannot be handled between adding the registration and
  // announcing the present devices; it waits in the queue and is announced afterwards. If a class
  // cannot be watched the listener is not added, though classes watched before the failure stay
  // watched.
  DWORD registerOnWorker(const Registration& registration) {
    for (const GUID& interfaceClass : registration.classes) {
      DWORD error = watchClass(interfaceClass);
      if (error != ERROR_SUCCESS) return error;
    }
    registrations_.push_back(registration);
    std::vector<DetectedDevice*> present;
    {
      std::lock_guard lock(mutex_);
      for (auto& device : devices_) {
        if (device->present && registration.wants(device->interfaceClass)) {
          present.push_back(device.get());
        }
      }
    }
    for (DetectedDevice* device : present) registration.listener->OnDeviceArrived(device);
    registration.listener->OnDeviceEnumerationComplete(static_cast<unsigned int>(present.size()));
    return ERROR_SUCCESS;
  }

  // Starts following a class: notifications first, so no arrival falls between them and the
  // listing of what is present.
  DWORD watchClass(const GUID& interfaceClass) {
    {
      std::lock_guard lock(mutex_);
      for (auto& watched : notifications_) {
        // A watched class needs no new listing, because its notifications keep devices_ up to
        // date.
        if (watched.first == interfaceClass) return ERROR_SUCCESS;
      }
    }
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = interfaceClass;
    HCMNOTIFICATION notification = nullptr;
    if (api_.CM_Register_Notification(&filter, this, &Detector::onNotification, &notification) !=
        CR_SUCCESS) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    {
      std::lock_guard lock(mutex_);
      notifications_.emplace_back(interfaceClass, notification);
    }
    auto listed = listPresent(interfaceClass);
    // Read after the listing, so arrivals counted up to here are taken as describing what was
    // listed. If a headset arrives as notification 1 during the listing, listedAt is 1 and its
    // queued onArrival() finds 1 > 1 false and does nothing; a later arrival numbered 2 counts as
    // a return.
    const uint64_t listedAt = notificationCount_.load();
    for (auto& [path, name] : listed) {
      if (findPresent(interfaceClass, path)) continue;
      // Not announced here: a class is listed when it is first watched, so no earlier registration
      // wants it, and registerOnWorker() announces the entry to the new one.
      addDevice(interfaceClass, path, name)->knownSince = listedAt;
    }
    return ERROR_SUCCESS;
  }

  // Runs on the notifying thread, not the worker. The event data is valid only during the
  // callback, so the class and path are copied before a task is posted.
  static DWORD onNotification(HCMNOTIFICATION, void* context, CM_NOTIFY_ACTION action,
                              const CM_NOTIFY_EVENT_DATA* data, DWORD) {
    auto* self = static_cast<Detector*>(context);
    // Numbered before the slower name lookup; the count is shared by all watched classes.
    const uint64_t sequence = ++self->notificationCount_;
    const GUID interfaceClass = data->u.DeviceInterface.ClassGuid;
    std::u16string path(data->u.DeviceInterface.SymbolicLink);
    if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) {
      self->post([self, interfaceClass, path = std::move(path)] {
        self->onRemoval(interfaceClass, path);
      });
      return ERROR_SUCCESS;
    }
    // The name is read now, while the interface is surely present.
    std::u16string name;
    // If the path is not in the listing the name stays empty, and addDevice() falls back to the
    // path.
    for (auto& [listedPath, listedName] : self->listPresent(interfaceClass)) {
      if (listedPath == path) name = listedName;
    }
    self->post([self, interfaceClass, path = std::move(path), name = std::move(name), sequence] {
      self->onArrival(interfaceClass, path, name, sequence);
    });
    return ERROR_SUCCESS;
  }

  // Sorts an arrival into three cases: already covered by the listing (sequence not above
  // knownSince, ignored), back in place (higher sequence, handles replaced, no new announcement),
  // or unknown, which gets a new entry and an OnDeviceArrived() call.
  void onArrival(const GUID& interfaceClass, const std::u16string& path,
                 const std::u16string& name, uint64_t sequence) {
    if (DetectedDevice* known = findPresent(interfaceClass, path)) {
      // Seen already by the listing; later, it came back in place.
      if (sequence > known->knownSince) {
        known->knownSince = sequence;
        replaceHandles(*known);
      }
      return;
    }
    DetectedDevice* device = addDevice(interfaceClass, path, name);
    device->knownSince = sequence;
    for (auto& registration : snapshot(interfaceClass)) {
      registration.listener->OnDeviceArrived(device);
    }
  }

  void onRemoval(const GUID& interfaceClass, const std::u16string& path) {
    DetectedDevice* device = findPresent(interfaceClass, path);
    if (!device) return;
    // Listeners are told first, while their handles are still open, so they can stop using them
    // before they are closed below.
    for (auto& registration : snapshot(interfaceClass)) {
      registration.listener->OnDeviceRemoved(device);
    }
    std::vector<OpenHandle> handles;
    {
      std::lock_guard lock(mutex_);
      // Clearing present and taking the handles under one lock pairs with the second check in
      // OpenDeviceHandle(): a handle opened at the same time is either in this list or refused
      // there.
      device->present = false;
      handles.swap(device->handles);
    }
    for (const OpenHandle& open : handles) api_.CloseHandle(open.handle);
  }

  // The interface came back without going away first: the handles out on it are stale.
  void replaceHandles(DetectedDevice& device) {
    std::vector<OpenHandle> handles;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the mutex is free during the opens and the listener calls.
      handles = device.handles;
    }
    for (const OpenHandle& old : handles) {
      HANDLE replacement = api_.CreateFileW(device.path.c_str(), old.access, old.shareMode,
                                            nullptr, OPEN_EXISTING, old.flags, nullptr);
      // When the reopen fails no listener is asked, and the old handle stays listed until the
      // device goes or the detector is destroyed.
      if (replacement == INVALID_HANDLE_VALUE) continue;
      bool taken = false;
      for (auto& registration : snapshot(device.interfaceClass)) {
        // Each interested listener is asked, and one acceptance is enough to take the replacement.
        if (registration.listener->OnDeviceHandleChanged(&device, old.handle, replacement)) {
          taken = true;
        }
      }
      {
        std::lock_guard lock(mutex_);
        for (OpenHandle& open : device.handles) {
          // Matched by value because the list may have grown while the listeners ran.
          if (taken && open.handle == old.handle) open.handle = replacement;
        }
      }
      // Closes the one of the pair that is not in the list, so a listed handle is never a closed
      // one.
      api_.CloseHandle(taken ? old.handle : replacement);
    }
  }

  // ---- Devices -------------------------------------------------------------------------------

  std::vector<std::pair<std::u16string, std::u16string>> listPresent(const GUID& interfaceClass) {
    std::vector<std::pair<std::u16string, std::u16string>> present;
    HDEVINFO set = api_.SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return present;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0; api_.SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index,
                                                           &data);
         ++index) {
      DWORD required = 0;
      // Called without a buffer just to learn the size; its failure is expected, and required
      // stays 0 if no size was given.
      api_.SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
      if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      // Built from 64-bit units to align the structure, rounding the size up: 90 bytes become (90
      // + 7) / 8 = 12 units, or 96 bytes.
      std::vector<uint64_t> block((required + sizeof(uint64_t) - 1) / sizeof(uint64_t));
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
      // The size of the fixed structure, as the API demands, not the size of the whole block.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      SP_DEVINFO_DATA info{};
      info.cbSize = sizeof info;
      if (!api_.SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &info)) {
        continue;
      }
      std::u16string path(detail->DevicePath);
      std::u16string name;
      DWORD nameBytes = 0;
      api_.SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0,
                                             &nameBytes);
      if (nameBytes >= sizeof(WCHAR)) {
        // One extra zero unit ends the text even if the stored value has no terminator: 16 bytes
        // give 8 characters plus 1, of which the last is not written.
        std::vector<WCHAR> text(nameBytes / sizeof(WCHAR) + 1, 0);
        if (api_.SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                                   reinterpret_cast<BYTE*>(text.data()),
                                                   nameBytes, nullptr)) {
          name = text.data();
        }
      }
      present.emplace_back(std::move(path), std::move(name));
    }
    api_.SetupDiDestroyDeviceInfoList(set);
    return present;
  }

  DetectedDevice* addDevice(const GUID& interfaceClass, const std::u16string& path,
                            const std::u16string& name) {
    auto device = std::make_unique<DetectedDevice>();
    device->displayName = name.empty() ? path : name;
    // Points into the entry's own string, so it lives as long as the entry does.
    device->name = device->displayName.c_str();
    device->path = path;
    device->interfaceClass = interfaceClass;
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
    return devices_.back().get();
  }

  // Skips entries that are gone, so a returning path does not match its earlier appearance. The
  // pointer stays usable after the lock is released because entries are not erased.
  DetectedDevice* findPresent(const GUID& interfaceClass, const std::u16string& path) {
    std::lock_guard lock(mutex_);
    for (auto& device : devices_) {
      if (device->present && device->interfaceClass == interfaceClass && device->path == path) {
        return device.get();
      }
    }
    return nullptr;
  }

  DetectedDevice* find(DeviceInstance* instance) {
    std::lock_guard lock(mutex_);
    for (auto& device : devices_) {
      if (device.get() == instance) return device.get();
    }
    return nullptr;
  }

  // Registrations are touched only on the detector's thread.
  std::vector<Registration> snapshot(const GUID& interfaceClass) const {
    // Returns copies, so a listener that registers or unregisters during its callback does not
    // disturb the loop calling it.
    std::vector<Registration> wanting;
    for (auto& registration : registrations_) {
      if (registration.wants(interfaceClass)) wanting.push_back(registration);
    }
    return wanting;
  }

  Win32Api& api_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                     // guarded by mutex_
  std::vector<std::pair<GUID, HCMNOTIFICATION>> notifications_;  // guarded by mutex_
  // Every device ever seen; removed ones stay so listeners' pointers stay valid.
  std::vector<std::unique_ptr<DetectedDevice>> devices_;  // guarded by mutex_
  std::vector<Registration> registrations_;               // detector's thread only
  // Atomic because notification callbacks raise it while the worker reads it in watchClass().
  std::atomic<uint64_t> notificationCount_{0};
  std::thread worker_;  // after everything it uses, so it starts once they exist
  std::thread::id workerId_;
};

}  // namespace

DeviceDetector* DeviceDetector::Create() { return Create(currentWin32()); }

DeviceDetector* DeviceDetector::Create(Win32Api& api) {
  // Starting the thread or allocating memory can throw; callers get null instead of an exception.
  try {
    return new Detector(api);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Deleting joins the worker, which that thread cannot do to itself; this is why a listener must
// not call it. Null is accepted.
void DeviceDetector::Destroy(DeviceDetector* detector) { delete detector; }

}  // namespace quillon
