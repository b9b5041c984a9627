/*
 * Keeps a table of interface-change callbacks and runs the matching ones under one recursive lock.
 * add stores a callback and returns a watch whose destructor erases it, so that erase waits while
 * notify runs on another thread.
 */
#include "platform/win32/interface_watchers.h"

namespace quillon::win32 {

class InterfaceWatchers::Watch final : public InterfaceWatch {
 public:
  Watch(InterfaceWatchers& owner, int id) : owner_(owner), id_(id) {}
  ~Watch() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.watchers_.erase(id_);
  }

 private:
  InterfaceWatchers& owner_;
  int id_;
};

std::unique_ptr<InterfaceWatch> InterfaceWatchers::add(const GUID& interfaceClass,
                                                       DeviceTransport::InterfaceChange onChange) {
  std::lock_guard lock(mutex_);
  int id = next_++;
  watchers_.emplace(id, Watcher{interfaceClass, std::move(onChange)});
  return std::make_unique<Watch>(*this, id);
}

void InterfaceWatchers::notify(const GUID& interfaceClass, bool arrived,
                               std::u16string_view path) {
  std::lock_guard lock(mutex_);
  // Ids grow, so a watcher added from inside a callback lands behind the current entry and this
  // same loop still reaches it.
  for (auto& [id, watcher] : watchers_) {
    if (watcher.interfaceClass == interfaceClass) watcher.onChange(arrived, path);
  }
}

}  // namespace quillon::win32
