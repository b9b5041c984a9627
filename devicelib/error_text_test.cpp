/*
 * Checks the sentences a user reads when a device operation fails, and the lookup of the socket's
 * state that some of them depend on. The first test passes the state in by hand, so its table of
 * errors, stages and states runs without touching the disk. The second makes real entries in a
 * temporary directory, checks what GetSocketState says of them, then checks that the short form of
 * DescribeDeviceError does that lookup itself.
 */
#include "devicelib/error_text.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "protocol/nt_status.h"

namespace quillon {
namespace {

// The rows show what picks a sentence. ERROR_FILE_NOT_FOUND reads differently on opening for a
// missing path, the user's own socket and a file that is no socket, and on a request it means an
// unknown interface. An empty path must still give a whole sentence. A code without a sentence of
// its own, such as 4242, falls back to one with its number.
TEST(DeviceErrorText, EachErrorInPlainWords) {
  const std::string p = "/run/q/h";
  using S = SocketState;
  constexpr DeviceErrorStage kOpen = DeviceErrorStage::Open;
  constexpr DeviceErrorStage kRequest = DeviceErrorStage::Request;
  struct Row {
    win32::DWORD error;
    DeviceErrorStage stage;
    // Filled in for Request rows too, though none of their expected texts names the path.
    SocketState state;
    std::string path;
    std::string reason;
  } rows[] = {
      {ERROR_FILE_NOT_FOUND, kOpen, S::Missing, p,
       "no headset is served at /run/q/h (is sonavexd running?)"},
      {ERROR_FILE_NOT_FOUND, kOpen, S::Missing, "",
       "no headset is served at the headset's socket (is sonavexd running?)"},
      {ERROR_FILE_NOT_FOUND, kOpen, S::Ours, p,
       "sonavexd is not running (/run/q/h is left from one that stopped)"},
      {ERROR_FILE_NOT_FOUND, kOpen, S::NotASocket, p, "/run/q/h is not a headset's socket"},
      {ERROR_FILE_NOT_FOUND, kRequest, S::Ours, p, "the headset has no such interface"},
      {ERROR_GEN_FAILURE, kOpen, S::OtherUsers, p,
       "permission denied: /run/q/h belongs to another user"},
      {ERROR_GEN_FAILURE, kOpen, S::Ours, p, "cannot connect to /run/q/h"},
      {ERROR_GEN_FAILURE, kRequest, S::Ours, p, "the audio server did not take the change"},
      {ERROR_DEVICE_REMOVED, kRequest, S::Missing, p,
       "the headset is gone (unplugged, or its sonavexd stopped)"},
      {ERROR_DEVICE_REMOVED, kOpen, S::OtherUsers, p,
       "sonavexd refused the connection: /run/q/h belongs to another user"},
      {ERROR_DEVICE_REMOVED, kOpen, S::Ours, p,
       "sonavexd refused the connection: too many clients are connected to the headset"},
      {win32::ERROR_INVALID_DATA, kRequest, S::Ours, p, "the headset is not open"},
      {ERROR_INVALID_PARAMETER, kRequest, S::Ours, p, "the headset refused the value"},
      {ERROR_NO_MATCH, kRequest, S::Ours, p,
       "the headset does not take that speaker configuration"},
      {ERROR_BAD_COMMAND, kRequest, S::Ours, p,
       "the headset cannot do that while virtual surround is off"},
      {ERROR_NOT_READY, kRequest, S::Ours, p, "no audio server answers (is PipeWire running?)"},
      {ERROR_NOT_FOUND, kRequest, S::Ours, p, "the headset's sink or microphone is not there"},
      {ERROR_INVALID_FUNCTION, kRequest, S::Ours, p,
       "sonavexd does not know this request (the device library and sonavexd do not match)"},
      {ERROR_MORE_DATA, kRequest, S::Ours, p,
       "the reply does not fit (the device library and sonavexd do not match)"},
      {ERROR_OPERATION_ABORTED, kRequest, S::Ours, p, "the request was cancelled"},
      {ERROR_NOT_ENOUGH_MEMORY, kRequest, S::Ours, p, "out of memory"},
      {ERROR_NO_SYSTEM_RESOURCES, kRequest, S::Ours, p, "out of memory"},
      {ERROR_IO_PENDING, kRequest, S::Ours, p,
       "an unexpected failure (error 997, ERROR_IO_PENDING)"},
      {4242, kRequest, S::Ours, p, "an unexpected failure (error 4242)"},
  };
  for (const Row& row : rows) {
    // Several rows share a code, so the trace narrows a failure down and the mismatched text tells
    // which row it was.
    SCOPED_TRACE(row.error);
    EXPECT_EQ(DescribeDeviceError(row.error, row.stage, row.path, row.state), row.reason);
  }
}

// The path's state is read from the disk: a socket, a plain file, nothing, another user's.
TEST(DeviceErrorText, TheSocketsStateSeenByItsUser) {
  // mkdtemp writes the chosen name over the six X's, so this has to be a writable array.
  char tmpl[] = "/tmp/quillon-error-text-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string file = dir + "/file", socket = dir + "/socket";
  std::ofstream(file) << "x";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed first: the copy below stops one byte short of the array, which leaves a terminator in
  // place.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  // bind alone creates the entry on disk. Nothing listens on it, as with a socket left behind by a
  // stopped server.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(GetSocketState(dir + "/missing", ::geteuid()), SocketState::Missing);
  EXPECT_EQ(GetSocketState(file, ::geteuid()), SocketState::NotASocket);
  EXPECT_EQ(GetSocketState(socket, ::geteuid()), SocketState::Ours);
  // The user is a parameter, so a uid one higher plays the other user without a second account.
  EXPECT_EQ(GetSocketState(socket, ::geteuid() + 1), SocketState::OtherUsers);
  // The short form looks the state up itself.
  EXPECT_EQ(DescribeDeviceError(ERROR_FILE_NOT_FOUND, DeviceErrorStage::Open, socket),
            "sonavexd is not running (" + socket + " is left from one that stopped)");
  EXPECT_EQ(DescribeDeviceError(ERROR_FILE_NOT_FOUND, DeviceErrorStage::Open, file),
            file + " is not a headset's socket");
  ::close(fd);
  // Closing the descriptor leaves a bound socket's entry on disk; it goes with the directory here.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillon
