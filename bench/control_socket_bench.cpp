// Control round trip over sonavexd's socket: a headset served from a loop thread as the
// daemon serves it, and GetEQState sent by a raw client and by QuillonDevice.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "devicelib/quillon_device.h"
#include "devicelib/win32/socket_transport.h"
#include "driver/linux/control_server.h"
#include "driver/linux/headset_device.h"
#include "driver/linux/test_support.h"
#include "platform/win32/win32_platform.h"
#include "protocol/socket_frame.h"

namespace quillon {
namespace {

using testing::FixedClock;
using testing::NullStore;

// Runs the control server on a loop thread of its own, in a fresh temporary directory. The
// constructor returns only after serve() has run on that thread, so a client does not try to
// connect too early.
class Served {
 public:
  Served() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/quillon-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/headset";
    thread_ = std::thread([this] { loop_.run(); });
    std::promise<void> ready;
    // The lambda refers to locals of the constructor, which is sound only because the wait below
    // outlasts it.
    loop_.post([&] {
      std::string error;
      server_.serve(path_, device_.core.requests, device_.core.events, error);
      ready.set_value();
    });
    ready.get_future().wait();
  }
  // The socket is removed on the loop thread while the loop still runs; only then can the loop
  // quit and the thread be joined. Destroying a joinable std::thread would end the process.
  ~Served() {
    std::promise<void> done;
    loop_.post([&] {
      server_.remove(path_);
      done.set_value();
    });
    done.get_future().wait();
    loop_.quit();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  // Declaration order counts: clock_ and store_ are constructed before device_, which is given
  // them, and loop_ before server_.
  WallClock clock_;
  NullStore store_;
  HeadsetDevice device_{{"bench", "bench", "", "quillon_sonavex.bench", 0, 0, "Bench"}, clock_, store_};
  EventLoop loop_;
  ControlServer server_{loop_};
  std::string dir_, path_;
  std::thread thread_;
};

void BM_GetEQStateRawSocket(benchmark::State& state) {
  Served served;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, served.path().c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<uint8_t> request;
  // Encoded once and resent, so the loop times the round trip and not the encoding.
  appendRequest(request, {1, 1, IOCTL_QUILLON_GET_EQ_STATE, 0, 4});
  uint8_t reply[sizeof(SocketReplyHeader) + 4];
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    // A stream socket may deliver the reply in pieces. Bytes left unread would be taken for the
    // start of the next reply.
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}
// Wall time, because the answer is made on another thread while this one sleeps in recv; its own
// CPU time would leave that out.
BENCHMARK(BM_GetEQStateRawSocket)->UseRealTime();

void BM_GetEQStateQuillonDevice(benchmark::State& state) {
  Served served;
  // The transport is given the directory and the device opens the full path within it. Transport,
  // platform and device are declared in order of dependence, so they are destroyed in reverse.
  win32::SocketTransport transport(served.dir());
  win32::Win32Platform platform(transport);
  QuillonDevice device(platform);
  const std::u16string path = win32::pathToUtf16(served.path());
  if (device.Open(path.c_str(), nullptr) != ERROR_SUCCESS) {
    state.SkipWithError("open failed");
    return;
  }
  win32::BOOL on = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(device.GetEQState(on));
  }
}
BENCHMARK(BM_GetEQStateQuillonDevice)->UseRealTime();

}  // namespace
}  // namespace quillon
