// The watchers of interface arrivals and removals that a transport keeps.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/win32/device_transport.h"

namespace quillon::win32 {

class InterfaceWatchers {
 public:
  // The returned watch must be destroyed before this object, and not from inside a callback.
  std::unique_ptr<InterfaceWatch> add(const GUID& interfaceClass,
                                      DeviceTransport::InterfaceChange onChange);
  // Calls every watcher of interfaceClass on the calling thread. Ending a watch waits for a
  // running notify to finish.
  void notify(const GUID& interfaceClass, bool arrived, std::u16string_view path);

 private:
  class Watch;
  struct Watcher {
    GUID interfaceClass;
    DeviceTransport::InterfaceChange onChange;
  };
  std::recursive_mutex mutex_;
  std::map<int, Watcher> watchers_;
  int next_ = 0;
};

}  // namespace quillon::win32
