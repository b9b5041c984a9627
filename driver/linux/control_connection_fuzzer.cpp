// libFuzzer entry for sonavexd's control socket: the input is what one client sends on its
// connection to a served headset, while a second connection keeps a read for events pending.
// The headset and its socket live across inputs, as in the daemon.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/linux/control_server.h"
#include "driver/linux/headset_device.h"
#include "driver/linux/test_support.h"
#include "protocol/daemon_requests.h"
#include "protocol/socket_frame.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

struct Served {
  Served() {
    char pattern[] = "/tmp/quillon-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
    dir = pattern;
    path = dir + "/headset";
    std::string error;
    FUZZ_CHECK(server.serve(path, device.core.requests, device.core.events, error,
                       [this](uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
                         return device.daemonRequest(code, buffer, in, out);
                       }));
  }
  ~Served() {
    server.remove(path);
    ::rmdir(dir.c_str());
  }

  EventLoop loop;
  testing::FixedClock clock;
  testing::NullStore store;
  HeadsetDevice device{{"fuzz-headset", "fuzz_sink", "", "quillon_sonavex.fuzz", 0, 0, ""}, clock, store};
  ControlServer server{loop};
  std::string dir, path;
};

struct Client {
  explicit Client(Served& served) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, served.path.c_str(), sizeof addr.sun_path - 1);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    served.loop.iterate(0);  // accept
  }
  ~Client() { ::close(fd); }

  // Takes what the daemon has written; true when anything came.
  bool drain() {
    bool any = false;
    uint8_t chunk[4096];
    while (!ended) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        received.insert(received.end(), chunk, chunk + n);
        any = true;
      } else {
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        any = any || ended;
        if (!ended) break;
      }
    }
    return any;
  }

  int fd;
  std::vector<uint8_t> received;
  bool ended = false;  // the daemon closed the connection
};

// Turns the loop until a few turns in a row bring nobody anything.
void settle(Served& served, std::initializer_list<Client*> clients) {
  for (int quiet = 0, turn = 0; quiet < 3 && turn < 10000; ++turn) {
    served.loop.iterate(0);
    bool any = false;
    for (Client* c : clients) any = c->drain() || any;
    quiet = any ? 0 : quiet + 1;
  }
}

struct Reply {
  SocketReplyHeader header;
  std::span<const uint8_t> data;
};

// The reply frames of a stream; every byte belongs to a whole frame.
std::vector<Reply> replies(const std::vector<uint8_t>& bytes) {
  std::vector<Reply> out;
  size_t at = 0;
  while (at < bytes.size()) {
    FUZZ_CHECK(bytes.size() - at >= sizeof(SocketReplyHeader));
    Reply r;
    std::memcpy(&r.header, bytes.data() + at, sizeof r.header);
    at += sizeof r.header;
    FUZZ_CHECK(r.header.dataLength <= bytes.size() - at);
    r.data = std::span(bytes.data() + at, r.header.dataLength);
    at += r.header.dataLength;
    out.push_back(r);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Served served;

  // What the daemon should make of the bytes.
  std::map<uint32_t, uint32_t> largestOutput;  // by tag, over device controls and reads
  size_t controls = 0, reads = 0;
  bool malformed = false;
  for (std::span<const uint8_t> rest(data, size);;) {
    const ParsedRequest p = parseRequest(rest);
    malformed = p.result == ParsedRequest::Result::Malformed;
    if (p.result != ParsedRequest::Result::Complete) break;
    if (p.header.op != static_cast<uint32_t>(SocketOp::CancelRead)) {
      uint32_t& largest = largestOutput[p.header.tag];
      largest = std::max(largest, p.header.outputLength);
    }
    controls += p.header.op == static_cast<uint32_t>(SocketOp::DeviceControl);
    reads += p.header.op == static_cast<uint32_t>(SocketOp::Read);
    rest = rest.subspan(p.frameBytes);
  }

  {
    Client watcher(served);
    std::vector<uint8_t> read;
    appendRequest(read, {static_cast<uint32_t>(SocketOp::Read), 7, 0, 0, 1024});
    FUZZ_CHECK(::send(watcher.fd, read.data(), read.size(), MSG_NOSIGNAL) == ssize_t(read.size()));
    settle(served, {&watcher});
    {
      Client client(served);
      for (size_t sent = 0; sent < size && !client.ended;) {
        const ssize_t n = ::send(client.fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += size_t(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        settle(served, {&client, &watcher});
      }
      settle(served, {&client, &watcher});

      // A malformed frame ends the connection, anything else keeps it; every device control
      // before it is answered, and no reply carries more than its request's buffer took.
      FUZZ_CHECK(client.ended == malformed);
      const std::vector<Reply> answered = replies(client.received);
      FUZZ_CHECK(answered.size() >= controls && answered.size() <= controls + reads);
      for (const Reply& r : answered) {
        const auto it = largestOutput.find(r.header.tag);
        FUZZ_CHECK(it != largestOutput.end() && r.header.dataLength <= it->second);
      }
    }
    settle(served, {&watcher});

    // The watcher's read holds whole event records, or is still waiting.
    const std::vector<Reply> events = replies(watcher.received);
    FUZZ_CHECK(events.size() <= 1);
    for (const Reply& r : events) {
      FUZZ_CHECK(r.header.tag == 7 && r.header.status == STATUS_SUCCESS);
      FUZZ_CHECK(r.header.information == r.header.dataLength && r.header.dataLength <= 1024);
      for (size_t at = 0; at < r.data.size();) {
        FUZZ_CHECK(r.data.size() - at >= sizeof(EventRecordHeader));
        EventRecordHeader record;
        std::memcpy(&record, r.data.data() + at, sizeof record);
        FUZZ_CHECK(record.code <= PL2AutoChanged || record.code == kSonavexdClippingEvent);
        FUZZ_CHECK(record.size <= kMaxEventPayload && record.size <= r.data.size() - at - sizeof record);
        at += sizeof record + record.size;
      }
    }
  }
  settle(served, {});

  // Both connections gone: nothing of them is left in the daemon.
  FUZZ_CHECK(served.server.connectionCount(served.path) == 0);
  FUZZ_CHECK(served.device.core.events.handleCount() == 0);
  FUZZ_CHECK(served.device.core.events.totalPending() == 0);
  for (const auto& band : served.device.core.settings.eqBands)
    FUZZ_CHECK(band.load() >= kEqLevelMin && band.load() <= kEqLevelMax);
  return 0;
}
