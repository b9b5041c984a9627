#include "driver/linux/control_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>

#include "driver/core/buffered_transfer.h"
#include "protocol/socket_frame.h"

namespace quillon {

struct ControlServer::Endpoint {
  std::string path;
  int listenFd = -1;
  ControlRequestHandler* handler = nullptr;  // null once the headset is removed
  EventQueue* events = nullptr;
  HostRequestHandler hostRequests;
  std::atomic<bool> removed{false};
  std::set<std::shared_ptr<Connection>> connections;
};

namespace {

class SocketRead;

}  // namespace

struct ControlServer::Connection : std::enable_shared_from_this<Connection> {
  Connection(EventLoop& l, int f, std::shared_ptr<Endpoint> e, const ServerLimits& lim)
      : loop(l), fd(f), endpoint(std::move(e)), limits(lim) {}

  EventLoop& loop;
  int fd;
  std::shared_ptr<Endpoint> endpoint;
  const ServerLimits& limits;
  std::vector<uint8_t> in;
  size_t inOffset = 0;
  std::vector<uint8_t> out;
  size_t outOffset = 0;
  std::list<std::weak_ptr<SocketRead>> reads;  // each read keeps itself alive until done
  uint32_t interest = EPOLLIN;
  bool closing = false;  // close once the replies are out
  bool closed = false;
  std::function<void()> close;  // set by the server

  size_t queuedOutput() const { return out.size() - outOffset; }

  void send(std::vector<uint8_t> reply) {
    if (closed) return;
    out.insert(out.end(), reply.begin(), reply.end());
    flush();
  }

  void flush() {
    while (!closed && outOffset < out.size()) {
      const ssize_t n = ::send(fd, out.data() + outOffset, out.size() - outOffset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        close();
        return;
      }
      outOffset += static_cast<size_t>(n);
    }
    if (closed) return;
    if (outOffset == out.size()) {
      out.clear();
      outOffset = 0;
      if (closing) {
        close();
        return;
      }
    }
    uint32_t want = queuedOutput() > 0 ? uint32_t{EPOLLOUT} : 0u;
    if (!closing && queuedOutput() < limits.maxQueuedOutput) want |= EPOLLIN;
    if (want != interest) {
      interest = want;
      loop.modify(fd, want);
    }
  }

  ~Connection() {
    if (!closed) ::close(fd);
  }

  void forget(const SocketRead* read);
};

namespace {

// A pending read of event records on one connection, as the event queue sees it.
class SocketRead final : public PendingRead, public std::enable_shared_from_this<SocketRead> {
 public:
  SocketRead(std::shared_ptr<ControlServer::Connection> conn, uint32_t tag, uint32_t length)
      : conn_(std::move(conn)), tag_(tag), length_(length) {}

  uint32_t tag() const { return tag_; }
  // The read owns itself from here until its last call from the queue.
  void start() { self_ = shared_from_this(); }

  Originator owner() const override { return conn_.get(); }
  uint32_t length() const override { return length_; }

  NTSTATUS acquireHold() override {
    if (conn_->endpoint->removed.load()) return STATUS_DEVICE_REMOVED;
    held_ = true;
    return STATUS_SUCCESS;
  }
  void releaseHold() override { forgetLater(); }

  NTSTATUS prepareBuffer() override {
    if (buffer_.size() != length_) buffer_.assign(length_, 0);
    return STATUS_SUCCESS;
  }
  void releaseBuffer() override {}
  uint8_t* mapBuffer() override {
    if (buffer_.size() != length_) buffer_.assign(length_, 0);
    return buffer_.data();
  }

  bool installCancel() override {
    cancelInstalled_.store(true);
    return true;
  }
  bool claim() override { return cancelInstalled_.exchange(false); }

  void complete(NTSTATUS status, uint32_t information) override {
    if (status == STATUS_CANCELLED && conn_->endpoint->removed.load()) {
      status = STATUS_DEVICE_REMOVED;
    }
    const uint32_t bytes =
        NT_ERROR(status) ? 0 : std::min<uint32_t>(information, static_cast<uint32_t>(buffer_.size()));
    std::vector<uint8_t> reply;
    appendReply(reply, tag_, status, information, std::span(buffer_.data(), bytes));
    auto conn = conn_;
    conn->loop.post([conn, reply = std::move(reply)]() mutable { conn->send(std::move(reply)); });
    if (!held_) forgetLater();
  }

 private:
  void forgetLater() {
    std::shared_ptr<SocketRead> self = std::move(self_);
    conn_->loop.post([self] { self->conn_->forget(self.get()); });
  }

  std::shared_ptr<ControlServer::Connection> conn_;
  uint32_t tag_;
  uint32_t length_;
  std::vector<uint8_t> buffer_;
  bool held_ = false;
  std::atomic<bool> cancelInstalled_{false};
  std::shared_ptr<SocketRead> self_;
};

bool uidAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// True when something answers on path.
bool socketIsLive(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

}  // namespace

void ControlServer::Connection::forget(const SocketRead* read) {
  reads.remove_if([read](const std::weak_ptr<SocketRead>& weak) {
    auto r = weak.lock();
    return !r || r.get() == read;
  });
}

ControlServer::ControlServer(EventLoop& loop, ServerLimits limits) : loop_(loop), limits_(limits) {}

ControlServer::~ControlServer() {
  while (!endpoints_.empty()) remove(endpoints_.back()->path);
  // Connections whose replies were still going out close now.
  while (!retired_.empty()) {
    std::shared_ptr<Endpoint> endpoint = retired_.back();
    const std::vector<std::shared_ptr<Connection>> conns(endpoint->connections.begin(),
                                                         endpoint->connections.end());
    for (const auto& conn : conns) closeConnection(conn);
    std::erase(retired_, endpoint);
  }
}

bool ControlServer::serve(const std::string& path, ControlRequestHandler& handler,
                          EventQueue& events, std::string& error,
                          HostRequestHandler hostRequests) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " exists and is not a socket";
      return false;
    }
    if (socketIsLive(path)) {
      error = path + " is served by another daemon";
      return false;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The directory is 0700, so nobody else can reach the socket before the chmod.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  auto endpoint = std::make_shared<Endpoint>();
  endpoint->path = path;
  endpoint->listenFd = fd;
  endpoint->handler = &handler;
  endpoint->events = &events;
  endpoint->hostRequests = std::move(hostRequests);
  std::weak_ptr<Endpoint> weak = endpoint;
  loop_.add(fd, EPOLLIN, [this, weak](uint32_t) {
    if (auto e = weak.lock()) accept(e);
  });
  endpoints_.push_back(std::move(endpoint));
  return true;
}

void ControlServer::accept(const std::shared_ptr<Endpoint>& endpoint) {
  for (;;) {
    const int fd = ::accept4(endpoint->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (endpoint->removed.load() || !uidAllowed(fd) ||
        endpoint->connections.size() >= limits_.maxConnections) {
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<Connection>(loop_, fd, endpoint, limits_);
    if (!NT_SUCCESS(endpoint->events->createHandle(conn.get()))) {
      ::close(fd);
      continue;
    }
    std::weak_ptr<Connection> weak = conn;
    conn->close = [this, weak] {
      if (auto c = weak.lock()) closeConnection(c);
    };
    endpoint->connections.insert(conn);
    loop_.add(fd, EPOLLIN, [this, weak](uint32_t events) {
      if (auto c = weak.lock()) onConnection(c, events);
    });
  }
}

namespace {

std::vector<uint8_t> replyFrame(uint32_t tag, NTSTATUS status, uint32_t information,
                                std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> reply;
  appendReply(reply, tag, status, information, data);
  return reply;
}

}  // namespace

// Handles the complete frames at the front of the input while the client keeps up with its
// replies. Returns false when a frame was malformed.
static bool dispatchFrames(ControlServer::Connection& conn, EventLoop& loop) {
  ControlServer::Endpoint& endpoint = *conn.endpoint;
  while (!conn.closed && conn.queuedOutput() < conn.limits.maxQueuedOutput) {
    const ParsedRequest request =
        parseRequest(std::span(conn.in.data() + conn.inOffset, conn.in.size() - conn.inOffset));
    if (request.result == ParsedRequest::Result::Malformed) return false;
    if (request.result == ParsedRequest::Result::Incomplete) break;
    const SocketRequestHeader& h = request.header;
    const bool removed = endpoint.removed.load();
    switch (static_cast<SocketOp>(h.op)) {
      case SocketOp::DeviceControl: {
        if (removed) {
          conn.send(replyFrame(h.tag, STATUS_DEVICE_REMOVED, 0));
        } else if (!isRoutedCode(h.code)) {
          std::vector<uint8_t> output(h.outputLength);
          bool known = true;
          const TransferResult t = bufferedTransfer(
              request.input, output, [&](uint8_t* buffer, uint32_t in, uint32_t out) {
                std::optional<ControlResult> result;
                if (endpoint.hostRequests) result = endpoint.hostRequests(h.code, buffer, in, out);
                known = result.has_value();
                return result.value_or(ControlResult{STATUS_INVALID_DEVICE_REQUEST, 0});
              });
          conn.send(replyFrame(h.tag, t.result.status, known ? t.result.information : 0,
                               std::span(output.data(), t.copied)));
        } else {
          std::vector<uint8_t> output(h.outputLength);
          const TransferResult t = bufferedTransfer(*endpoint.handler, h.code, request.input,
                                                    output, &conn);
          conn.send(replyFrame(h.tag, t.result.status, t.result.information,
                               std::span(output.data(), t.copied)));
        }
        break;
      }
      case SocketOp::Read: {
        if (removed) {
          conn.send(replyFrame(h.tag, STATUS_DEVICE_REMOVED, 0));
        } else if (conn.reads.size() >= conn.limits.maxPendingReads) {
          conn.send(replyFrame(h.tag, STATUS_INSUFFICIENT_RESOURCES, 0));
        } else {
          auto read = std::make_shared<SocketRead>(conn.shared_from_this(), h.tag, h.outputLength);
          read->start();
          conn.reads.push_back(read);
          endpoint.events->read(*read);
        }
        break;
      }
      case SocketOp::CancelRead: {
        // The first read with that tag that is still pending; none: ignored.
        for (const auto& weak : conn.reads) {
          auto read = weak.lock();
          if (read && read->tag() == h.tag && read->claim()) {
            if (!removed) endpoint.events->cancelRead(*read);
            break;
          }
        }
        break;
      }
    }
    conn.inOffset += request.frameBytes;
  }
  if (conn.inOffset == conn.in.size()) {
    conn.in.clear();
    conn.inOffset = 0;
  }
  (void)loop;
  return true;
}

void ControlServer::onConnection(const std::shared_ptr<Connection>& conn, uint32_t events) {
  if (events & EPOLLOUT) conn->flush();
  if (conn->closed) return;
  bool peerGone = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if (events & EPOLLIN) {
    // Keep at most one largest frame plus one read's worth of input.
    constexpr size_t kChunk = 16 * 1024;
    const size_t cap = sizeof(SocketRequestHeader) + kMaxFrameLength + kChunk;
    while (conn->in.size() - conn->inOffset < cap) {
      if (conn->inOffset > 0 && conn->inOffset == conn->in.size()) {
        conn->in.clear();
        conn->inOffset = 0;
      }
      const size_t old = conn->in.size();
      conn->in.resize(old + kChunk);
      const ssize_t n = ::recv(conn->fd, conn->in.data() + old, kChunk, MSG_DONTWAIT);
      conn->in.resize(old + std::max<ssize_t>(n, 0));
      if (n > 0) {
        if (!dispatchFrames(*conn, loop_)) {
          closeConnection(conn);
          return;
        }
        if (conn->closed) return;
        if (conn->queuedOutput() >= limits_.maxQueuedOutput) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      peerGone = true;  // end of stream or error
      break;
    }
  } else if (!conn->closed && conn->queuedOutput() < limits_.maxQueuedOutput &&
             conn->inOffset < conn->in.size()) {
    // Output drained: go on with the frames that waited for it.
    if (!dispatchFrames(*conn, loop_)) {
      closeConnection(conn);
      return;
    }
  }
  if (peerGone && !conn->closed) closeConnection(conn);
  if (!conn->closed) conn->flush();
}

void ControlServer::closeConnection(const std::shared_ptr<Connection>& conn) {
  if (conn->closed) return;
  conn->closed = true;
  Endpoint& endpoint = *conn->endpoint;
  if (!endpoint.removed.load()) {
    endpoint.events->cancelAll(conn.get());
    endpoint.events->closeHandle(conn.get());
  }
  loop_.remove(conn->fd);
  ::close(conn->fd);
  endpoint.connections.erase(conn);
  if (endpoint.removed.load() && endpoint.connections.empty()) {
    std::erase_if(retired_, [&](const auto& e) { return e.get() == &endpoint; });
  }
}

void ControlServer::remove(const std::string& path) {
  auto it = std::find_if(endpoints_.begin(), endpoints_.end(),
                         [&](const auto& e) { return e->path == path; });
  if (it == endpoints_.end()) return;
  std::shared_ptr<Endpoint> endpoint = *it;
  endpoints_.erase(it);
  loop_.remove(endpoint->listenFd);
  ::close(endpoint->listenFd);
  ::unlink(endpoint->path.c_str());
  endpoint->removed.store(true);
  // Pending reads complete with the removal status (their replies are posted), then every
  // connection closes after its replies are out.
  endpoint->events->cancelAll(nullptr);
  for (const auto& conn : endpoint->connections) endpoint->events->closeHandle(conn.get());
  endpoint->handler = nullptr;
  endpoint->events = nullptr;
  endpoint->hostRequests = nullptr;
  if (!endpoint->connections.empty()) retired_.push_back(endpoint);
  const std::vector<std::shared_ptr<Connection>> conns(endpoint->connections.begin(),
                                                       endpoint->connections.end());
  for (const auto& conn : conns) {
    loop_.post([conn] {
      conn->closing = true;
      conn->flush();
    });
  }
}

size_t ControlServer::connectionCount(const std::string& path) const {
  for (const auto& e : endpoints_) {
    if (e->path == path) return e->connections.size();
  }
  return 0;
}

bool makePrivateDirectory(const std::string& dir, std::string& error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    error = dir + " is not a directory of ours";
    return false;
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    error = "cannot make " + dir + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quillon
