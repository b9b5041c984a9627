/*
 * Runs a real ControlServer over Unix sockets in a temporary directory and checks what clients
 * see: replies, events, limits, removal and takeover of the path. Server and clients share one
 * EventLoop on the test's thread, so nothing is answered until a client method turns the loop;
 * receive(), nothingPending() and closedByServer() do that while they wait. The fixture serves one
 * HeadsetDevice, and start() replaces the server when a test needs other limits. Just the flooding
 * test uses a second thread, to send more than the sockets can hold.
 */
#include "driver/linux/test_support.h"
#include "driver/linux/control_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "protocol/socket_frame.h"
#include "driver/linux/headset_device.h"

namespace quillon {
namespace {

using testing::FixedClock;
using testing::NullStore;

// A default Reply has a zeroed header and no data; call() hands it out when no reply came, after
// recording the failure.
struct Reply {
  SocketReplyHeader header{};
  std::vector<uint8_t> data;
};

// A blocking client; the test turns the server's loop while it waits.
class Client {
 public:
  // The blocking connect returns as soon as the kernel has queued the connection, so it cannot
  // wait on a loop that this same thread has yet to turn. A failed connect is kept for connected()
  // and does not stop the test here.
  Client(const std::string& path, EventLoop& loop) : loop_(loop) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    loop_.iterate(0);  // accept
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  void sendRaw(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that would kill the test program.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  void send(SocketOp op, uint32_t tag, uint32_t code, std::vector<uint8_t> input,
            uint32_t outputLength) {
    std::vector<uint8_t> bytes;
    appendRequest(bytes, {static_cast<uint32_t>(op), tag, code,
                          static_cast<uint32_t>(input.size()), outputLength},
                  input);
    sendRaw(bytes);
  }

  // Turns the loop until a whole reply is here; nullopt when the server closed the connection
  // (or nothing came after many turns).
  std::optional<Reply> receive() {
    // Polls without waiting and lets the loop sleep up to 1 ms when nothing is there, so the
    // server gets its turn between looks. A hang-up also makes poll return 1; the read then gets 0
    // bytes and the result is nullopt.
    for (int turn = 0; turn < 2000; ++turn) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) {
        Reply reply;
        if (!readExactly(&reply.header, sizeof reply.header)) return std::nullopt;
        reply.data.resize(reply.header.dataLength);
        if (!readExactly(reply.data.data(), reply.data.size())) return std::nullopt;
        return reply;
      }
      loop_.iterate(1);
    }
    return std::nullopt;
  }
  // True when nothing is waiting after the loop has had its turns.
  bool nothingPending() {
    // A few turns, so that work posted by one turn can still run in a later one before the socket
    // is judged quiet.
    for (int turn = 0; turn < 5; ++turn) loop_.iterate(0);
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  bool closedByServer() {
    for (int turn = 0; turn < 2000; ++turn) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) {
        char c;
        // recv gives 0 at the end of the stream. A waiting reply makes this false and loses its
        // first byte, so expected replies have to be received before asking.
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
      }
      loop_.iterate(1);
    }
    return false;
  }

  // Takes the next reply on the connection as the answer, whatever its tag. A pending read that
  // completes first would be mistaken for it, which is why tests with open reads compare the tag.
  Reply call(uint32_t code, std::vector<uint8_t> input, uint32_t outputLength, uint32_t tag = 1) {
    send(SocketOp::DeviceControl, tag, code, std::move(input), outputLength);
    auto reply = receive();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
  }

 private:
  bool readExactly(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    // A stream may deliver a frame in pieces, so it reads on until n bytes are in. With n = 0, a
    // reply without data, it succeeds without touching the socket.
    while (n > 0) {
      const ssize_t got = ::recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  EventLoop& loop_;
  int fd_;
  bool connected_ = false;
};

// Packs the values in host byte order, 4 bytes each: {3, -6} becomes 8 bytes with -6 at offset 4.
std::vector<uint8_t> i32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Copies instead of casting because the offset need not be aligned. It checks no bounds: data must
// hold offset + 4 bytes.
int32_t i32At(const std::vector<uint8_t>& data, size_t offset) {
  int32_t v;
  std::memcpy(&v, data.data() + offset, 4);
  return v;
}

// Member order matters here. The device refers to clock_ and store_, and the server to the loop
// and the device's event queue, so each is declared after what it uses and destroyed before it.
class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quillon-server-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/headset";
    start();
  }
  void TearDown() override {
    // The server goes first: its removal still unlinks the socket in the directory deleted next.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  void start(ServerLimits limits = {}) {
    // The old server must be gone before the new one serves, or the new one would find a live
    // socket at path_ and refuse.
    server_.reset();
    server_ = std::make_unique<ControlServer>(loop_, limits);
    std::string error;
    ASSERT_TRUE(server_->serve(path_, device_.core.requests, device_.core.events, error, {},
                               [this] { ++settingsChanged_; }))
        << error;
  }

  EventLoop loop_;
  FixedClock clock_;
  NullStore store_;
  HeadsetDevice device_{{"test-headset", "test_sink", "", "quillon_sonavex.test", 0, 0, "Test Sink"},
                        clock_,
                        store_};
  std::unique_ptr<ControlServer> server_;
  std::string dir_, path_;
  int settingsChanged_ = 0;  // successful set requests seen by the host
};

TEST_F(ControlServerTest, SocketIsPrivateWhateverTheUmask) {
  server_.reset();
  // With a umask of 0 nothing is masked out of the modes, so the 0600 seen below has to come from
  // the server's own chmod.
  const mode_t old = ::umask(0);
  start();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string sub = dir_ + "/quillon";
  // Starts wider than wanted, to show that an existing directory is narrowed from 0755 to 0700.
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  std::string error;
  ASSERT_TRUE(makePrivateDirectory(sub, error)) << error;
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string link = dir_ + "/link";
  // The target is a directory that has just passed, so the link itself is the sole reason for the
  // refusal.
  ASSERT_EQ(::symlink(sub.c_str(), link.c_str()), 0);
  EXPECT_FALSE(makePrivateDirectory(link, error));
}

// Each row is one request on the same connection, in order, and sets take effect: the band set to
// 4 in the table is read back after it. In the short cases STATUS_BUFFER_OVERFLOW is a warning and
// still carries 4 bytes of data, while STATUS_BUFFER_TOO_SMALL is an error, so its information of
// 4 comes with no data.
TEST_F(ControlServerTest, AnswersRequestsThroughTheHandler) {
  Client client(path_, loop_);
  ASSERT_TRUE(client.connected());
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t outputLength;
    NTSTATUS status;
    uint32_t information;
    uint32_t dataLength;
    bool told = false;  // the host hears of a set that succeeded
  } rows[] = {
      {"eq state", IOCTL_QUILLON_GET_EQ_STATE, {}, 4, STATUS_SUCCESS, 4, 4},
      {"version", IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 256, STATUS_SUCCESS, 16, 16},
      {"version short", IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 8, STATUS_BUFFER_OVERFLOW, 4, 4},
      {"bands short", IOCTL_QUILLON_GET_EQ_BANDS, {}, 20, STATUS_BUFFER_TOO_SMALL, 4, 0},
      {"get too small", IOCTL_QUILLON_GET_EQ_STATE, {}, 2, STATUS_BUFFER_TOO_SMALL, 0, 0},
      {"set band", IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({5, 4}), 0, STATUS_SUCCESS, 8, 0, true},
      {"bad band", IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({10, 4}), 0, STATUS_INVALID_PARAMETER, 4, 0},
      {"surround on", IOCTL_QUILLON_SET_DOLBY_STATE, i32s({1}), 0, STATUS_SUCCESS, 4, 0, true},
      {"unrouted code", 0x2F0003, {}, 4, STATUS_INVALID_DEVICE_REQUEST, 0, 0},
      {"unknown routed", IOCTL_QUILLON_SET_DOLBY_PL2_AUTO + 4, i32s({1}), 0, STATUS_NOT_IMPLEMENTED, 4, 0},
  };
  // A fresh tag for each row, from 101 on, so a reply left over from an earlier row cannot pass
  // for this one.
  uint32_t tag = 100;
  for (const Row& row : rows) {
    // Compares counts around the call, so a set that fails, such as band 10, must leave the host
    // untold. The callback has to have run by the time the reply is here.
    const int toldBefore = settingsChanged_;
    const Reply reply = client.call(row.code, row.input, row.outputLength, ++tag);
    EXPECT_EQ(settingsChanged_ - toldBefore, row.told ? 1 : 0) << row.name;
    EXPECT_EQ(reply.header.tag, tag) << row.name;
    EXPECT_EQ(reply.header.status, row.status) << row.name;
    EXPECT_EQ(reply.header.information, row.information) << row.name;
    EXPECT_EQ(reply.header.dataLength, row.dataLength) << row.name;
  }
  const Reply version = client.call(IOCTL_QUILLON_GET_DRIVER_VERSION, {}, 256);
  EXPECT_EQ(std::memcmp(version.data.data(), kDriverVersion, 16), 0);
  const Reply band = client.call(IOCTL_QUILLON_GET_EQ_SINGLE_BAND, i32s({5}), 4);
  EXPECT_EQ(i32At(band.data, 0), 4);
  const Reply link = client.call(IOCTL_QUILLON_GET_INTERFACE_LINK,
                                 std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&KSCATEGORY_AUDIO),
                                                      reinterpret_cast<const uint8_t*>(&KSCATEGORY_AUDIO) + 16),
                                 2048);
  EXPECT_EQ(link.header.status, STATUS_SUCCESS);
  // The link comes back as UTF-16, two bytes to a character, hence half the byte count.
  const std::u16string text(reinterpret_cast<const char16_t*>(link.data.data()), link.data.size() / 2);
  const auto targets = parseAudioInterfaceLink(text);
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(targets->renderSink, "quillon_sonavex.test");
  // A valid 16-byte class that has no link to offer is told apart from a malformed request by its
  // status.
  const Reply other = client.call(IOCTL_QUILLON_GET_INTERFACE_LINK,
                                  std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&kControlInterfaceClass),
                                                       reinterpret_cast<const uint8_t*>(&kControlInterfaceClass) + 16),
                                  2048);
  EXPECT_EQ(other.header.status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ControlServerTest, EventsReachOtherConnectionsButNotTheSender) {
  Client sender(path_, loop_), watcher(path_, loop_);
  sender.send(SocketOp::Read, 1, 0, {}, 1024);
  watcher.send(SocketOp::Read, 2, 0, {}, 1024);
  // Turns the loop so that both reads are waiting in the queue before the set raises its event.
  EXPECT_TRUE(sender.nothingPending());
  const Reply set = sender.call(IOCTL_QUILLON_SET_EQ_SINGLE_BAND, i32s({3, -6}), 0, 10);
  // Tag 10 is the set's own reply. Had the event gone to the sender, its read with tag 1 would
  // have been answered as well.
  EXPECT_EQ(set.header.tag, 10u);
  EXPECT_EQ(set.header.status, STATUS_SUCCESS);

  const auto event = watcher.receive();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->header.tag, 2u);
  EXPECT_EQ(event->header.status, STATUS_SUCCESS);
  // 16 bytes of record header and two 32-bit values: the band at offset 16 and its new level at
  // 20.
  ASSERT_EQ(event->data.size(), 24u);
  EventRecordHeader record;
  std::memcpy(&record, event->data.data(), sizeof record);
  EXPECT_EQ(record.code, EQBandChanged);
  EXPECT_EQ(record.size, 8u);
  EXPECT_EQ(record.time, 133000000000000000ULL);
  EXPECT_EQ(i32At(event->data, 16), 3);
  EXPECT_EQ(i32At(event->data, 20), -6);

  // The sender's read is still pending; its cancel completes it, a second cancel is ignored.
  EXPECT_TRUE(sender.nothingPending());
  sender.send(SocketOp::CancelRead, 1, 0, {}, 0);
  // Tag 1 names no pending read any more. The final check shows that this cancel gets no reply of
  // its own.
  sender.send(SocketOp::CancelRead, 1, 0, {}, 0);
  const auto cancelled = sender.receive();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->header.tag, 1u);
  EXPECT_EQ(cancelled->header.status, STATUS_CANCELLED);
  EXPECT_EQ(cancelled->header.dataLength, 0u);
  EXPECT_TRUE(sender.nothingPending());
}

// Reads 2 and 3 fill the limit of two and read 4 is refused. Read 1, turned down for its size,
// must not use up a place: if it did, the refusal would carry tag 3.
TEST_F(ControlServerTest, ShortReadsAndTooManyReadsAreRefused) {
  ServerLimits limits;
  limits.maxPendingReads = 2;
  start(limits);
  Client client(path_, loop_);
  client.send(SocketOp::Read, 1, 0, {}, 100);
  auto small = client.receive();
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->header.status, STATUS_BUFFER_TOO_SMALL);
  // The refusal also reports a size, 128 bytes, against the 100 that were offered.
  EXPECT_EQ(small->header.information, 128u);
  client.send(SocketOp::Read, 2, 0, {}, 1024);
  client.send(SocketOp::Read, 3, 0, {}, 1024);
  client.send(SocketOp::Read, 4, 0, {}, 1024);
  auto refused = client.receive();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->header.tag, 4u);
  EXPECT_EQ(refused->header.status, STATUS_INSUFFICIENT_RESOURCES);
}

// Header fields are op, tag, code, input length and output length. Just the header is sent, so the
// server has to decide from it without waiting for the input it announces; a connection left open
// would fail closedByServer() after its turns run out.
TEST_F(ControlServerTest, MalformedFramesCloseOnlyTheirConnection) {
  struct Bad {
    const char* name;
    SocketRequestHeader header;
  } cases[] = {
      {"unknown op", {9, 1, 0, 0, 0}},
      {"op zero", {0, 1, 0, 0, 0}},
      {"input over 64 KiB", {1, 1, IOCTL_QUILLON_SET_EQ_BANDS, kMaxFrameLength + 1, 0}},
      {"output over 64 KiB", {1, 1, IOCTL_QUILLON_GET_EQ_BANDS, 0, 0x7FFFFFFF}},
      {"read with input", {2, 1, 0, 4, 1024}},
  };
  Client good(path_, loop_);
  for (const Bad& bad : cases) {
    Client client(path_, loop_);
    std::vector<uint8_t> bytes;
    appendRequest(bytes, bad.header);
    client.sendRaw(bytes);
    EXPECT_TRUE(client.closedByServer()) << bad.name;
    // The well-behaved connection is asked after each bad one, so a failure names the case that
    // disturbed it.
    const Reply reply = good.call(IOCTL_QUILLON_GET_EQ_STATE, {}, 4);
    EXPECT_EQ(reply.header.status, STATUS_SUCCESS) << bad.name;
  }
  // Both counts are down to the good client: each closed connection has left the endpoint's set
  // and given up its handle in the event queue.
  EXPECT_EQ(server_->connectionCount(path_), 1u);
  EXPECT_EQ(device_.core.events.handleCount(), 1u);
}

TEST_F(ControlServerTest, AClientThatDoesNotReadItsRepliesIsHeldBackNotDropped) {
  ServerLimits limits;
  // The requests ask for 20000 times 40 bytes, 800,000 in all, against a queue limit of 1024, so
  // the server has to stop reading this client long before the end.
  limits.maxQueuedOutput = 1024;
  start(limits);
  Client flooder(path_, loop_), other(path_, loop_);
  constexpr int kRequests = 20000;  // far more than the socket buffers hold
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kRequests; ++i) {
    appendRequest(bytes, {1, static_cast<uint32_t>(i), IOCTL_QUILLON_GET_EQ_BANDS, 0, 40});
  }
  // Send from a second thread: the server stops reading, so the send blocks for a while.
  std::thread writer([&] { flooder.sendRaw(bytes); });
  for (int turn = 0; turn < 50; ++turn) loop_.iterate(1);
  // The flooder has read nothing yet, and another client is still answered.
  EXPECT_EQ(other.call(IOCTL_QUILLON_GET_EQ_STATE, {}, 4).header.status, STATUS_SUCCESS);
  for (int i = 0; i < kRequests; ++i) {
    auto reply = flooder.receive();
    ASSERT_TRUE(reply.has_value()) << i;
    // Tags arrive in the order sent, without a gap, so holding the client back neither drops nor
    // reorders a reply.
    ASSERT_EQ(reply->header.tag, static_cast<uint32_t>(i));
  }
  // Joined after the replies are drained: the sender can finish only while this thread turns the
  // loop, so joining earlier could wait forever.
  writer.join();
}

TEST_F(ControlServerTest, RemovalCompletesReadsClosesConnectionsAndRemovesTheSocket) {
  Client client(path_, loop_);
  client.send(SocketOp::Read, 7, 0, {}, 1024);
  // Makes sure that the read is waiting in the queue, so that removal has something to complete.
  EXPECT_TRUE(client.nothingPending());
  server_->remove(path_);
  // remove() has returned by now, but the reply and the close after it are carried out by the loop
  // turns in these two waits.
  const auto reply = client.receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->header.tag, 7u);
  EXPECT_EQ(reply->header.status, STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(client.closedByServer());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(device_.core.events.handleCount(), 0u);

  // Plugged again: served again at the same path.
  std::string error;
  // Uses the same event queue again, so removal must leave it able to take new handles.
  ASSERT_TRUE(server_->serve(path_, device_.core.requests, device_.core.events, error)) << error;
  Client again(path_, loop_);
  EXPECT_EQ(again.call(IOCTL_QUILLON_GET_EQ_STATE, {}, 4).header.status, STATUS_SUCCESS);
}

TEST_F(ControlServerTest, ALiveSocketIsNotTakenOverAStaleOneIs) {
  ControlServer second(loop_);
  std::string error;
  // Both servers live on one loop. The probe connects through the kernel's backlog, so it finds
  // the first server alive without a loop turn.
  EXPECT_FALSE(second.serve(path_, device_.core.requests, device_.core.events, error));
  EXPECT_NE(error.find("another daemon"), std::string::npos);
  server_.reset();
  // A socket file nobody listens on (a crashed daemon's) is replaced.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  // bind creates the file, and closing the socket does not delete it. As nothing ever listened on
  // it, a connect is refused and the path counts as stale.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_TRUE(second.serve(path_, device_.core.requests, device_.core.events, error)) << error;
  Client client(path_, loop_);
  EXPECT_EQ(client.call(IOCTL_QUILLON_GET_EQ_STATE, {}, 4).header.status, STATUS_SUCCESS);

  // Neither the refused nor the accepted start leaves anything else in the directory, and a
  // file that is not a socket is never replaced.
  const std::filesystem::path directory = std::filesystem::path(path_).parent_path();
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  // Comparing the whole list also catches a leftover hidden name from the refused or the accepted
  // start.
  EXPECT_EQ(entries(), std::vector<std::string>{std::filesystem::path(path_).filename().string()});
  const std::string plain = (directory / "plain-file").string();
  std::ofstream(plain) << "keep";
  ControlServer third(loop_);
  // The refusal comes after the hidden socket was made, so the count of 2 below also shows that it
  // was cleaned up.
  EXPECT_FALSE(third.serve(plain, device_.core.requests, device_.core.events, error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_EQ(entries().size(), 2u);
  // Reads the content back, since a file of the same name could still have been emptied or
  // replaced.
  std::ifstream kept(plain);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace quillon
