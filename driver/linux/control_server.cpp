/*
 * Puts each headset's control socket on the file system, takes in clients of the daemon's own user
 * and ties each connection to a handle in the headset's event queue. serve() builds an endpoint
 * and registers its listening socket with the loop; accept() turns incoming clients into
 * connections, and closeConnection() takes them out of the endpoint's set again. remove() ends
 * service on a path and, if clients remain, parks the endpoint in retired_ until the last one is
 * closed. Loop callbacks hold weak pointers, so a late event finds nothing instead of a freed
 * object.
 */
#include "driver/linux/control_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

// The kernel supplies the peer's user id as it was at connect, so a client cannot state its own. A
// failed lookup counts as a refusal, and root is refused too unless the daemon itself runs as
// root.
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
  // The kernel completes the connect from the listen backlog, before any accept, so this works
  // even when the listener belongs to this same thread.
  const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

}  // namespace

ControlServer::ControlServer(EventLoop& loop, ServerLimits limits) : loop_(loop), limits_(limits) {}

ControlServer::~ControlServer() {
  while (!endpoints_.empty()) remove(endpoints_.back()->path);
  // Connections whose replies were still going out close now.
  while (!retired_.empty()) {
    std::shared_ptr<ControlEndpoint> endpoint = retired_.back();
    // A copy, because closeConnection erases from the set being walked.
    const std::vector<std::shared_ptr<ControlConnection>> conns(
        endpoint->connections.begin(), endpoint->connections.end());
    for (const auto& conn : conns) closeConnection(conn);
    // closeConnection may have dropped the endpoint already, or returned early for a connection
    // closed before; erasing here ends the loop in both cases.
    std::erase(retired_, endpoint);
  }
}

bool ControlServer::serve(const std::string& path, ControlRequestHandler& handler,
                          EventQueue& events, std::string& error,
                          HostRequestHandler hostRequests,
                          SettingsChangedHandler settingsChanged) {
  sockaddr_un addr{};
  // "/a/b/headset" gives "/a/b/". Without a slash, npos + 1 wraps to 0 and the hidden name is
  // relative like path itself. Both names share a directory because a hard link cannot cross file
  // systems.
  const std::string directory = path.substr(0, path.find_last_of('/') + 1);
  // Bound and listening under a hidden name first, then linked into place: a client never
  // finds the socket before it answers, and of two daemons starting together only one wins.
  static std::atomic<unsigned> sequence{0};
  const std::string pending = directory + ".sonavexd-" + std::to_string(::getpid()) + "-" +
                              std::to_string(sequence.fetch_add(1));
  // An equal length is refused too, since sun_path also has to hold the ending zero.
  if (path.size() >= sizeof addr.sun_path || pending.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, pending.c_str(), pending.size() + 1);
  ::unlink(pending.c_str());
  // The directory is 0700, so nobody else can reach the socket before the chmod.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(pending.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // The message is built first because close and unlink can change errno.
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(pending.c_str());
    return false;
  }
  const auto fail = [&](std::string why) {
    error = std::move(why);
    ::close(fd);
    ::unlink(pending.c_str());
    return false;
  };
  // A socket file nobody answers on is a stopped daemon's and is replaced, once.
  for (int attempt = 0;; ++attempt) {
    // link fails with EEXIST where rename would replace the file, which is what settles a race
    // between two daemons. If another one takes the name after the stale file is unlinked, the
    // second attempt ends in an error.
    if (::link(pending.c_str(), path.c_str()) == 0) break;
    if (errno != EEXIST || attempt > 0) {
      return fail("cannot listen on " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link at path is refused as not a socket. If the
    // file has vanished meanwhile, the next attempt just links again.
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
      if (socketIsLive(path)) return fail(path + " is served by another daemon");
      ::unlink(path.c_str());
    }
  }
  ::unlink(pending.c_str());
  auto endpoint = std::make_shared<ControlEndpoint>();
  endpoint->path = path;
  endpoint->listenFd = fd;
  endpoint->handler = &handler;
  endpoint->events = &events;
  endpoint->hostRequests = std::move(hostRequests);
  endpoint->settingsChanged = std::move(settingsChanged);
  std::weak_ptr<ControlEndpoint> weak = endpoint;
  loop_.add(fd, EPOLLIN, [this, weak](uint32_t) {
    if (auto e = weak.lock()) accept(e);
  });
  endpoints_.push_back(std::move(endpoint));
  return true;
}

void ControlServer::accept(const std::shared_ptr<ControlEndpoint>& endpoint) {
  // One wake-up may stand for several clients, so it accepts until the non-blocking listener has
  // no more to give.
  for (;;) {
    const int fd = ::accept4(endpoint->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (endpoint->removed.load() || !uidAllowed(fd) ||
        endpoint->connections.size() >= limits_.maxConnections) {
      ::close(fd);
      continue;
    }
    // The connection owns the socket from here; dropping it closes the socket once.
    auto conn = std::make_shared<ControlConnection>(loop_, fd, endpoint, limits_);
    // The connection's address is its handle in the event queue; remove() closes the handle by the
    // same address.
    if (!NT_SUCCESS(endpoint->events->createHandle(conn.get()))) continue;
    std::weak_ptr<ControlConnection> weak = conn;
    // A strong pointer here would make the connection own itself through its callback, and it
    // would never be freed.
    conn->setOnClose([this, weak] {
      if (auto c = weak.lock()) closeConnection(c);
    });
    endpoint->connections.insert(conn);
    loop_.add(fd, EPOLLIN, [weak](uint32_t events) {
      if (auto c = weak.lock()) c->onEvents(events);
    });
  }
}

void ControlServer::closeConnection(const std::shared_ptr<ControlConnection>& conn) {
  if (conn->closed()) return;
  conn->close();
  ControlEndpoint& endpoint = conn->endpoint();
  endpoint.connections.erase(conn);
  // An endpoint still in service stays when its last client leaves; a removed one has nothing more
  // to wait for.
  if (endpoint.removed.load() && endpoint.connections.empty()) {
    std::erase_if(retired_, [&](const auto& e) { return e.get() == &endpoint; });
  }
}

void ControlServer::remove(const std::string& path) {
  auto it = std::find_if(endpoints_.begin(), endpoints_.end(),
                         [&](const auto& e) { return e->path == path; });
  if (it == endpoints_.end()) return;
  // Keeps the endpoint alive after the erase, and with it the path string that the destructor
  // passes in by reference.
  std::shared_ptr<ControlEndpoint> endpoint = *it;
  endpoints_.erase(it);
  loop_.remove(endpoint->listenFd);
  ::close(endpoint->listenFd);
  ::unlink(endpoint->path.c_str());
  endpoint->removed.store(true);
  // Pending reads complete with the removal status (their replies are posted), then every
  // connection closes after its replies are out.
  endpoint->events->cancelAll(nullptr);
  for (const auto& conn : endpoint->connections) endpoint->events->closeHandle(conn.get());
  // The endpoint can outlive the headset in retired_, so it drops its pointers to it, after the
  // last use of events above.
  endpoint->handler = nullptr;
  endpoint->events = nullptr;
  endpoint->hostRequests = nullptr;
  endpoint->settingsChanged = nullptr;
  if (!endpoint->connections.empty()) retired_.push_back(endpoint);
  const std::vector<std::shared_ptr<ControlConnection>> conns(endpoint->connections.begin(),
                                                              endpoint->connections.end());
  for (const auto& conn : conns) loop_.post([conn] { conn->closeAfterReplies(); });
}

// Retired endpoints do not count: after remove() the answer is 0 even while old clients are still
// being closed.
size_t ControlServer::connectionCount(const std::string& path) const {
  for (const auto& e : endpoints_) {
    if (e->path == path) return e->connections.size();
  }
  return 0;
}

bool makePrivateDirectory(const std::string& dir, std::string& error) {
  // Makes one level only, so a missing parent is an error. A name that already exists passes here
  // and is judged below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    error = dir + " is not a directory of ours";
    return false;
  }
  // Narrows an existing directory, for example from 0755, and restores owner bits that the umask
  // took from a new one.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    error = "cannot make " + dir + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quillon
