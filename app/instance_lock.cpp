/*
 * Takes an exclusive flock on a file and keeps its descriptor in fd_; the lock lasts until that
 * descriptor is closed.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string InstanceLock::defaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path counts; an unset, empty or relative value falls through to the next
  // choice.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tonedeck.lock";
  const char* temporary = std::getenv("TMPDIR");
  const std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  return folder + "/tonedeck-" + std::to_string(getuid()) + ".lock";
}

InstanceLock::Result InstanceLock::acquire(const std::string& path, std::string* reason) {
  release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (reason) *reason = path + ": " + std::strerror(errno);
    return kUnavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The later close() may overwrite errno, so the flock error is saved first.
    const int error = errno;
    ::close(fd);
    // LOCK_NB reports a competing lock as EWOULDBLOCK instead of waiting.
    if (error == EWOULDBLOCK) return kHeldElsewhere;
    if (reason) *reason = path + ": " + std::strerror(error);
    return kUnavailable;
  }
  fd_ = fd;
  return kAcquired;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}
