/*
 * Reaches the daemon over Unix sockets: each socket in a directory is a device, and each open file
 * is one connection. Requests and reads go out as tagged frames from the calling thread, and a
 * reader thread per connection matches replies to them by tag. deviceControl() blocks until its
 * reply arrives, while a read finishes through its callback. When the connection ends, the reader
 * thread completes everything still waiting. Arrivals and removals come from an inotify thread
 * that starts with the first interface watch.
 */
#include "devicelib/win32/socket_transport.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "protocol/socket_frame.h"
#include "protocol/socket_paths.h"

namespace quillon::win32 {

std::u16string pathToUtf16(const std::string& path) {
  std::u16string out;
  for (size_t i = 0; i < path.size();) {
    // The lead byte gives the sequence length: C3 A9 has a two-byte lead, so (0x03 << 6) | 0x29
    // makes U+00E9. A byte below 0xC0 becomes one unit of the same value.
    const unsigned char c = static_cast<unsigned char>(path[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < path.size()) {
      cp = ((c & 0x07) << 18) | ((path[i + 1] & 0x3F) << 12) | ((path[i + 2] & 0x3F) << 6) |
           (path[i + 3] & 0x3F);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < path.size()) {
      cp = ((c & 0x0F) << 12) | ((path[i + 1] & 0x3F) << 6) | (path[i + 2] & 0x3F);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < path.size()) {
      cp = ((c & 0x1F) << 6) | (path[i + 1] & 0x3F);
      len = 2;
    }
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F3A7 leaves 0xF3A7, whose upper bits give
      // D83C and lower ten DFA7.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string pathFromUtf16(std::u16string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    uint32_t cp = path[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < path.size()) {
      // Joins a surrogate pair: D83C DFA7 gives 0x10000 + 0xF000 + 0x3A7 = U+1F3A7, written below
      // as F0 9F 8E A7. The extra increment skips the second unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace {

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed, which fails the read even when part of the data has arrived. A
    // request for no bytes never gets here and succeeds.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One connection to the daemon: a control handle. A reader thread takes every reply and
// hands it to the request or read that carries its tag.
class SocketFile final : public DeviceFile {
 public:
  // The thread starts in the constructor body because reader_ is declared before the mutex and
  // maps the thread uses; by now they are all built.
  explicit SocketFile(int fd) : fd_(fd) { reader_ = std::thread([this] { readReplies(); }); }
  ~SocketFile() override { close(); }

  IoStatus deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize) override {
    if (inSize > kMaxFrameLength || outSize > kMaxFrameLength) return {STATUS_INVALID_PARAMETER, 0};
    std::unique_lock lock(mutex_);
    if (gone_) return {STATUS_DEVICE_REMOVED, 0};
    const uint32_t tag = nextTag_++;
    // References into a std::map survive other insertions and erasures, so this one stays good
    // while the wait below lets other callers in.
    Control& control = controls_[tag];
    control.out = out;
    control.outSize = out ? outSize : 0;
    std::vector<uint8_t> frame;
    appendRequest(frame,
                  {static_cast<uint32_t>(SocketOp::DeviceControl), tag, code, in ? inSize : 0,
                   out ? outSize : 0},
                  std::span(static_cast<const uint8_t*>(in), in ? inSize : 0));
    // Sent with the mutex held, which keeps frames whole and makes the reader thread wait until
    // the entry is in place.
    if (!send(frame)) {
      controls_.erase(tag);
      return {STATUS_DEVICE_REMOVED, 0};
    }
    // The wait releases the mutex. The reader fills out under that mutex while this call is still
    // blocked, so the caller's buffer is in use only during the call.
    replied_.wait(lock, [&] { return control.done; });
    const IoStatus result = control.result;
    controls_.erase(tag);
    return result;
  }

  void read(void* buffer, uint32_t length, ReadDone done) override {
    std::unique_lock lock(mutex_);
    if (gone_ || length > kMaxFrameLength) {
      lock.unlock();
      done({gone_ ? STATUS_DEVICE_REMOVED : STATUS_INVALID_PARAMETER, 0});
      return;
    }
    const uint32_t tag = nextTag_++;
    // Stored before sending, so even an immediate reply finds its read.
    reads_[tag] = Read{buffer, length, std::move(done)};
    std::vector<uint8_t> frame;
    appendRequest(frame, {static_cast<uint32_t>(SocketOp::Read), tag, 0, 0, length});
    if (!send(frame)) {
      // The reader thread completes it when it sees the connection end.
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    if (std::exchange(readIssued_, true)) return;
    // deviceControl() locks the same non-recursive mutex, so it must be free first.
    lock.unlock();
    // The daemon starts keeping events for a handle at its first read. It handles a
    // connection's frames in order, so once a request sent behind that read is answered the
    // daemon holds the read, as a driver does when the read call returns: no change made
    // after this returns is lost to this handle.
    uint32_t state = 0;
    // Only the fact of an answer matters here; the state and the status are ignored.
    deviceControl(IOCTL_QUILLON_GET_EQ_STATE, nullptr, 0, &state, sizeof state);
  }

  void cancelIo() override {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    for (const auto& [tag, read] : reads_) {
      std::vector<uint8_t> frame;
      appendRequest(frame, {static_cast<uint32_t>(SocketOp::CancelRead), tag, 0, 0, 0});
      // This only asks. The read stays in reads_ and its callback runs when the daemon answers or
      // the connection ends.
      send(frame);
    }
  }

  void close() override {
    // The destructor calls this again after an explicit close, and the exchange makes that a
    // no-op. The flag is set before the shutdown so that the reader thread reports cancellation.
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    // The descriptor is closed only after the join, or the reader could receive on a number
    // already reused. A callback running on the reader thread must not call close(), as the thread
    // would join itself.
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

 private:
  struct Control {
    void* out = nullptr;
    uint32_t outSize = 0;
    bool done = false;
    IoStatus result;
  };
  struct Read {
    void* buffer;
    uint32_t length;
    ReadDone done;
  };

  // Under mutex_: one frame at a time.
  bool send(const std::vector<uint8_t>& frame) { return writeAll(fd_, frame); }

  void readReplies() {
    std::vector<uint8_t> data;
    for (;;) {
      SocketReplyHeader header;
      // An oversized length ends the connection, because without reading that data the start of
      // the next reply is unknown.
      if (!readAll(fd_, &header, sizeof header) || header.dataLength > kMaxFrameLength) break;
      data.resize(header.dataLength);
      if (!readAll(fd_, data.data(), data.size())) break;
      std::unique_lock lock(mutex_);
      // Requests and reads draw tags from one counter, so a tag names one or the other. A reply
      // whose tag is in neither map is dropped.
      if (auto c = controls_.find(header.tag); c != controls_.end()) {
        // The copy is cut to the caller's space: a 16-byte reply to a 4-byte buffer copies 4 and
        // reports 4.
        const uint32_t n = std::min(header.dataLength, c->second.outSize);
        if (n) std::memcpy(c->second.out, data.data(), n);
        c->second.result = {header.status, n};
        c->second.done = true;
        // All waiting callers share one condition variable, so each wakes and checks its own done
        // flag.
        replied_.notify_all();
      } else if (auto r = reads_.find(header.tag); r != reads_.end()) {
        Read read = std::move(r->second);
        reads_.erase(r);
        // The callback runs unlocked, so it may issue the next read on this file.
        lock.unlock();
        const uint32_t n = std::min(header.dataLength, read.length);
        if (n) std::memcpy(read.buffer, data.data(), n);
        // Error statuses report no bytes, while a warning status keeps its count.
        read.done({header.status, NT_ERROR(header.status) ? 0 : n});
      }
    }
    // The connection ended: whatever waits completes, reads as cancelled when we closed it,
    // else the daemon or its headset went away.
    std::map<uint32_t, Read> reads;
    {
      std::lock_guard lock(mutex_);
      // Set under the same lock that empties reads_, so no later read can be added with nobody
      // left to complete it.
      gone_ = true;
      reads.swap(reads_);
      for (auto& [tag, control] : controls_) {
        control.result = {STATUS_DEVICE_REMOVED, 0};
        control.done = true;
      }
      replied_.notify_all();
    }
    const NTSTATUS status = closed_.load() ? STATUS_CANCELLED : STATUS_DEVICE_REMOVED;
    for (auto& [tag, read] : reads) read.done({status, 0});
  }

  int fd_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable replied_;
  std::map<uint32_t, Control> controls_;
  std::map<uint32_t, Read> reads_;
  uint32_t nextTag_ = 1;
  bool gone_ = false;
  bool readIssued_ = false;  // the first read has been sent
  std::atomic<bool> closed_{false};
};

bool isSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::vector<std::string> socketNames(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Hidden names are sockets a daemon is still setting up.
      if (name[0] != '.' && isSocket(directory + "/" + name)) names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir() promises no order; sorting keeps the listing stable between calls.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Watches the socket directory with inotify on a thread of its own.
class SocketTransport::DirectoryWatch {
 public:
  DirectoryWatch(const std::string& directory, InterfaceWatchers& watchers)
      : directory_(directory), watchers_(watchers) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The destructor writes to this descriptor to wake the thread from its endless poll.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    ::mkdir(directory_.c_str(), 0700);
    // The directory was created just above because inotify can watch only one that exists; if it
    // was there already, that mkdir fails without effect.
    if (inotify_ >= 0) {
      ::inotify_add_watch(inotify_, directory_.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~DirectoryWatch() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    // The thread polls both descriptors, so it has to end before they are closed.
    thread_.join();
    if (inotify_ >= 0) ::close(inotify_);
    ::close(stop_);
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
      // Without inotify only the stop descriptor is polled, and the thread just waits to be ended.
      if (::poll(fds, inotify_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      // Non-blocking, so after an interrupted poll this returns -1 at once and the loop below is
      // skipped.
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length, as the name follows the fixed part. Advancing before the checks
        // lets continue move on to the next one.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // A daemon's hidden socket is ignored until it is renamed, when IN_MOVED_TO brings the
        // visible name.
        if (event->len == 0 || event->name[0] == '.') continue;
        const std::string path = directory_ + "/" + event->name;
        const bool arrived = event->mask & (IN_CREATE | IN_MOVED_TO);
        // Only arrivals can be checked, since a removed path has nothing left to stat; a removal
        // is reported for any visible name.
        if (arrived && !isSocket(path)) continue;
        watchers_.notify(kControlInterfaceClass, arrived, pathToUtf16(path));
      }
    }
  }

  std::string directory_;
  InterfaceWatchers& watchers_;
  int inotify_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

SocketTransport::SocketTransport(std::string directory)
    : directory_(directory.empty() ? socketDirectory() : std::move(directory)) {}

// Stops the inotify thread first, because it still notifies through watchers_.
SocketTransport::~SocketTransport() { watch_.reset(); }

NTSTATUS SocketTransport::open(std::u16string_view path, uint32_t, uint32_t,
                               std::unique_ptr<DeviceFile>& file) {
  const std::string target = pathFromUtf16(path);
  sockaddr_un addr{};
  // sun_path must also hold the terminator: with Linux's 108 bytes the longest path is 107.
  if (target.empty() || target.size() >= sizeof addr.sun_path) return STATUS_OBJECT_NAME_NOT_FOUND;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    // A socket file with no listener refuses the connection, so it counts as an absent device.
    return error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK
               ? STATUS_OBJECT_NAME_NOT_FOUND
               : STATUS_UNSUCCESSFUL;
  }
  // The file now owns fd and closes it.
  file = std::make_unique<SocketFile>(fd);
  return STATUS_SUCCESS;
}

std::vector<InterfaceInfo> SocketTransport::presentInterfaces(const GUID& interfaceClass) {
  std::vector<InterfaceInfo> out;
  if (!(interfaceClass == kControlInterfaceClass)) return out;
  for (const std::string& name : socketNames(directory_)) {
    out.push_back({pathToUtf16(directory_ + "/" + name), pathToUtf16(name),
                   pathToUtf16("Quillon Gaming Headset 7.1 (" + name + ")")});
  }
  return out;
}

std::unique_ptr<InterfaceWatch> SocketTransport::watchInterfaces(const GUID& interfaceClass,
                                                                 InterfaceChange onChange) {
  // One directory watch serves all watchers and lasts until the transport is destroyed.
  if (!watch_) watch_ = std::make_unique<DirectoryWatch>(directory_, watchers_);
  return watchers_.add(interfaceClass, std::move(onChange));
}

}  // namespace quillon::win32
