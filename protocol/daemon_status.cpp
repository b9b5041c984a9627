/*
 * Publishes one status line per daemon process and lists the processes still running. The lock,
 * not the file's presence, marks a daemon as alive, because the kernel drops it however the
 * process ends. DaemonStatusFile takes the lock in open and holds it through its descriptor until
 * destruction; runningDaemons probes each file's lock before reading the line.
 */
#include "protocol/daemon_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillon {
namespace {

std::string statusDirectory(const std::string& socketDir) { return socketDir + "/daemons"; }

}  // namespace

DaemonStatusFile::~DaemonStatusFile() {
  // After a failed open, path_ may name a file that another holder has locked; fd_ at -1 keeps it
  // from being removed here.
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool DaemonStatusFile::open(const std::string& socketDir, std::string& error) {
  const std::string dir = statusDirectory(socketDir);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  path_ = dir + "/" + std::to_string(::getpid());
  // No O_TRUNC: a current holder's line must survive until the lock is won.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error = "cannot take " + path_ + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }
  [[maybe_unused]] int cleared = ::ftruncate(fd_, 0);
  return true;
}

void DaemonStatusFile::write(const std::string& line) {
  if (fd_ < 0 || line == line_) return;
  line_ = line;
  const std::string text = line + "\n";
  // Cut first, or a shorter line would leave the tail of a longer one.
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
  }
}

std::vector<RunningDaemon> runningDaemons(const std::string& socketDir) {
  std::vector<RunningDaemon> out;
  const std::string dir = statusDirectory(socketDir);
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return out;
  while (dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips ".", ".." and names such as "notes" (strtol gives 0) or "12x" (text left over).
    if (pid <= 0 || *end) continue;
    const int fd = ::open((dir + "/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A lock we can take belongs to no running daemon.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      char text[512];
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      std::string status(text, n > 0 ? static_cast<size_t>(n) : 0);
      // Without a newline, find gives npos and the whole text is kept.
      status = status.substr(0, status.find('\n'));
      out.push_back({static_cast<int>(pid), status});
    }
    ::close(fd);
  }
  ::closedir(listing);
  std::sort(out.begin(), out.end(),
            [](const RunningDaemon& a, const RunningDaemon& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace quillon
