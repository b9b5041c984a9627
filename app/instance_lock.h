// One control panel per user session: an exclusive lock on a file in the user's runtime
// directory, held for the whole run and given up when the process ends, however it ends.
#pragma once

#include <string>

class InstanceLock {
 public:
  enum Result { kAcquired, kHeldElsewhere, kUnavailable };

  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // $XDG_RUNTIME_DIR/tonedeck.lock, or tonedeck-UID.lock in the temporary folder without one.
  static std::string defaultPath();

  // kHeldElsewhere when another process holds the lock; kUnavailable (with a reason) when the
  // file cannot be opened or locked at all.
  Result acquire(const std::string& path, std::string* reason = nullptr);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
