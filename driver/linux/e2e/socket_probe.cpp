// A raw client of sonavexd's control socket for the end-to-end tests: sends what a
// well-behaved client would not, and checks what the daemon does about it.
//   socket_probe malformed PATH unknown-op|op-zero|oversize-input|oversize-output|read-with-input
//       exits 0 when the daemon closes the connection
//   socket_probe flood PATH N        sends N requests, never reads a reply, waits for stdin EOF
//   socket_probe held PATH           one read, then (after a line on stdin) one 64 KiB read:
//                                    prints the records each returned
//   socket_probe silent-sender PATH  keeps a read pending, sets band 5 to 12 after a line on
//                                    stdin, cancels the read after another line: exits 0 when
//                                    the read completes cancelled with no records
//   socket_probe roundtrip PATH N    N GetEQState round trips; prints the median and p99 in us
//   socket_probe churn PATH SECONDS RATE   changes settings RATE times a second
//   socket_probe crowd PATH N        holds N connections (prints "ready") until a line on stdin
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/socket_frame.h"
#include "protocol/control_protocol.h"
#include "protocol/nt_status.h"

namespace quillon {
namespace {

int connectTo(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("socket_probe: connect");
    std::exit(3);
  }
  return fd;
}

void sendFrame(int fd, SocketRequestHeader h, std::vector<uint8_t> input = {}) {
  std::vector<uint8_t> bytes;
  appendRequest(bytes, h, input);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    std::perror("socket_probe: send");
    std::exit(3);
  }
}

bool readAll(int fd, void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

struct Reply {
  SocketReplyHeader header{};
  std::vector<uint8_t> data;
};

Reply receive(int fd) {
  Reply r;
  if (!readAll(fd, &r.header, sizeof r.header)) {
    std::fprintf(stderr, "socket_probe: the daemon closed the connection\n");
    std::exit(4);
  }
  r.data.resize(r.header.dataLength);
  if (!readAll(fd, r.data.data(), r.data.size())) std::exit(4);
  return r;
}

// Records as "code:firstPayloadWord" items.
std::string describeRecords(const std::vector<uint8_t>& data, int& count) {
  std::string out;
  count = 0;
  for (size_t at = 0; at + 16 <= data.size();) {
    EventRecordHeader h;
    std::memcpy(&h, data.data() + at, 16);
    int32_t first[2] = {0, 0};
    std::memcpy(first, data.data() + at + 16, std::min<uint32_t>(h.size, 8));
    out += (count ? " " : "") + std::to_string(h.code) + ":" + std::to_string(first[0]) + "/" +
           std::to_string(first[1]);
    ++count;
    at += 16 + h.size;
  }
  return out;
}

std::vector<uint8_t> i32s(std::initializer_list<int32_t> v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

void waitLine() {
  std::string line;
  std::getline(std::cin, line);
}

int malformed(const char* path, const std::string& kind) {
  const int fd = connectTo(path);
  if (kind == "unknown-op") sendFrame(fd, {7, 1, 0, 0, 0});
  else if (kind == "op-zero") sendFrame(fd, {0, 1, 0, 0, 0});
  else if (kind == "oversize-input") sendFrame(fd, {1, 1, IOCTL_QUILLON_SET_EQ_BANDS, 0x7FFFFFFF, 0});
  else if (kind == "oversize-output") sendFrame(fd, {2, 1, 0, 0, 1u << 20});
  else if (kind == "read-with-input") sendFrame(fd, {2, 1, 0, 4, 1024}, i32s({0}));
  else return 2;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  std::printf("%s: %s\n", kind.c_str(), n == 0 ? "closed by the daemon" : "still open");
  return n == 0 ? 0 : 1;
}

int flood(const char* path, long n) {
  const int fd = connectTo(path);
  int size = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::vector<uint8_t> bytes;
  for (long i = 0; i < n; ++i) {
    appendRequest(bytes, {1, static_cast<uint32_t>(i), IOCTL_QUILLON_GET_EQ_BANDS, 0, 40});
  }
  std::printf("flooding\n");
  std::fflush(stdout);
  // Blocks once the daemon stops taking our requests; the test ends us.
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::printf("sent\n");
  std::fflush(stdout);
  waitLine();
  return 0;
}

int held(const char* path) {
  const int fd = connectTo(path);
  sendFrame(fd, {2, 1, 0, 0, 1024});
  sendFrame(fd, {1, 2, IOCTL_QUILLON_GET_EQ_STATE, 0, 4});
  if (receive(fd).header.tag != 2) return 1;  // our read is in the queue
  std::printf("ready\n");
  std::fflush(stdout);
  const Reply first = receive(fd);
  int count = 0;
  std::printf("first %s\n", describeRecords(first.data, count).c_str());
  std::printf("first-count %d\n", count);
  std::fflush(stdout);
  waitLine();
  sendFrame(fd, {2, 3, 0, 0, kMaxFrameLength});
  const Reply second = receive(fd);
  const std::string records = describeRecords(second.data, count);
  std::printf("second-count %d\nsecond %s\n", count, records.c_str());
  return 0;
}

int silentSender(const char* path) {
  const int fd = connectTo(path);
  uint32_t readTag = 100;
  sendFrame(fd, {2, readTag, 0, 0, 1024});
  sendFrame(fd, {1, 2, IOCTL_QUILLON_GET_EQ_STATE, 0, 4});
  if (receive(fd).header.tag != 2) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  // Keeps one read outstanding and answers stdin: the first line sets the band, the second
  // cancels the read and ends.
  std::vector<uint32_t> codes;
  bool setSent = false, cancelled = false;
  NTSTATUS setStatus = 0xFFFFFFFF;
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    ::poll(fds, cancelled ? 1 : 2, -1);
    if (fds[0].revents) {
      const Reply r = receive(fd);
      if (r.header.tag == 3) {
        setStatus = r.header.status;
        std::printf("set status 0x%08X\n", setStatus);
        std::fflush(stdout);
      } else if (r.header.tag == readTag) {
        for (size_t at = 0; at + 16 <= r.data.size();) {
          EventRecordHeader h;
          std::memcpy(&h, r.data.data() + at, 16);
          codes.push_back(h.code);
          at += 16 + h.size;
        }
        if (cancelled || r.header.status == STATUS_CANCELLED) break;
        sendFrame(fd, {2, ++readTag, 0, 0, 1024});
      }
    } else if (fds[1].revents) {
      std::string line;
      if (!std::getline(std::cin, line)) return 1;
      if (!setSent) {
        sendFrame(fd, {1, 3, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, 8, 0}, i32s({5, 12}));
        setSent = true;
      } else {
        sendFrame(fd, {3, readTag, 0, 0, 0});
        cancelled = true;
      }
    }
  }
  std::string seen;
  bool echoed = false;
  for (uint32_t code : codes) {
    seen += std::to_string(code) + " ";
    echoed = echoed || code == EQBandChanged;
  }
  std::printf("sender heard codes: %s(%s)\n", seen.c_str(), echoed ? "its own change" : "not its own change");
  return setStatus == STATUS_SUCCESS && !echoed ? 0 : 1;
}

int roundtrip(const char* path, long n) {
  const int fd = connectTo(path);
  std::vector<double> us;
  for (long i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sendFrame(fd, {1, static_cast<uint32_t>(i), IOCTL_QUILLON_GET_EQ_STATE, 0, 4});
    receive(fd);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("GetEQState round trip over %ld calls: median %.1f us, p99 %.1f us\n", n,
              us[us.size() / 2], us[us.size() * 99 / 100]);
  return 0;
}

int churn(const char* path, double seconds, double rate) {
  const int fd = connectTo(path);
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto start = std::chrono::steady_clock::now();
  auto due = start;
  long n = 0, failed = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    // Band levels, the equalizer switch and virtual surround in turn.
    switch (n % 4) {
      case 0: sendFrame(fd, {1, 1, IOCTL_QUILLON_SET_EQ_SINGLE_BAND, 8, 0}, i32s({static_cast<int32_t>(n % 10), static_cast<int32_t>(n % 25) - 12})); break;
      case 1: sendFrame(fd, {1, 1, IOCTL_QUILLON_SET_EQ_BANDS, 40, 0}, i32s({1, 2, 3, 4, 5, -5, -4, -3, -2, static_cast<int32_t>(n % 13)})); break;
      case 2: sendFrame(fd, {1, 1, IOCTL_QUILLON_ENABLE_EQ, 4, 0}, i32s({static_cast<int32_t>((n / 4) % 2)})); break;
      case 3: sendFrame(fd, {1, 1, IOCTL_QUILLON_SET_DOLBY_STATE, 4, 0}, i32s({static_cast<int32_t>((n / 40) % 2)})); break;
    }
    if (!NT_SUCCESS(receive(fd).header.status)) ++failed;
    ++n;
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(due);
  }
  std::printf("churn: %ld changes in %.0f s, %ld refused\n", n, seconds, failed);
  return failed == 0 ? 0 : 1;
}

// Holds n connections, each with one answered request, until a line arrives on stdin.
int crowd(const char* path, long n) {
  std::vector<int> fds;
  for (long i = 0; i < n; ++i) {
    const int fd = connectTo(path);
    sendFrame(fd, {1, 1, IOCTL_QUILLON_GET_EQ_STATE, 0, 4});
    receive(fd);
    fds.push_back(fd);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  waitLine();
  for (int fd : fds) ::close(fd);
  return 0;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const char* path = argv[2];
  if (mode == "malformed" && argc == 4) return quillon::malformed(path, argv[3]);
  if (mode == "flood" && argc == 4) return quillon::flood(path, std::atol(argv[3]));
  if (mode == "held") return quillon::held(path);
  if (mode == "silent-sender") return quillon::silentSender(path);
  if (mode == "churn" && argc == 5) return quillon::churn(path, std::atof(argv[3]), std::atof(argv[4]));
  if (mode == "roundtrip" && argc == 4) return quillon::roundtrip(path, std::atol(argv[3]));
  if (mode == "crowd" && argc == 4) return quillon::crowd(path, std::atol(argv[3]));
  return 2;
}
