/*
 * Turns a device error code into a sentence for the user. Several codes are ambiguous alone, so
 * the text also depends on the stage that failed and on what is found at the socket path. The
 * shorter DescribeDeviceError looks at the path itself through GetSocketState and passes the
 * result on; the longer one takes the state as given and touches no file.
 */
#include "devicelib/error_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/nt_status.h"

namespace quillon {

// lstat does not follow links, so a symbolic link to a socket is reported as NotASocket.
SocketState GetSocketState(const std::string& path, uid_t user) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // EACCES means a directory on the way may not be searched, which is taken as a sign of another
    // user's path. Any other failure counts as missing.
    return errno == EACCES ? SocketState::OtherUsers : SocketState::Missing;
  }
  if (!S_ISSOCK(st.st_mode)) return SocketState::NotASocket;
  return st.st_uid == user ? SocketState::Ours : SocketState::OtherUsers;
}

std::string DescribeDeviceError(win32::DWORD error, DeviceErrorStage stage,
                                const std::string& socketPath, SocketState state) {
  const std::string path = socketPath.empty() ? "the headset's socket" : socketPath;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      // Checked before the socket state, because the same code from a request concerns an
      // interface of the headset and not the path.
      if (stage == DeviceErrorStage::Request) return "the headset has no such interface";
      if (state == SocketState::NotASocket) return path + " is not a headset's socket";
      // An empty path is treated like a missing socket, since the last message would otherwise
      // speak of a leftover file nobody named.
      if (state == SocketState::Missing || socketPath.empty()) {
        return "no headset is served at " + path + " (is sonavexd running?)";
      }
      return "sonavexd is not running (" + path + " is left from one that stopped)";
    case ERROR_DEVICE_REMOVED:
      // The code covers both a vanished headset and a refused connection; a socket file that is
      // gone points to the first.
      if (state == SocketState::Missing) {
        return "the headset is gone (unplugged, or its sonavexd stopped)";
      }
      if (state == SocketState::OtherUsers) {
        return "sonavexd refused the connection: " + path + " belongs to another user";
      }
      return "sonavexd refused the connection: too many clients are connected to the headset";
    case ERROR_GEN_FAILURE:
      // At this stage the failure is about the change asked for, so the socket's owner is not
      // considered.
      if (stage == DeviceErrorStage::Request) return "the audio server did not take the change";
      if (state == SocketState::OtherUsers) {
        return "permission denied: " + path + " belongs to another user";
      }
      return "cannot connect to " + path;
    case win32::ERROR_INVALID_DATA:
      return "the headset is not open";
    case ERROR_INVALID_PARAMETER:
      return "the headset refused the value";
    case ERROR_NO_MATCH:
      return "the headset does not take that speaker configuration";
    case ERROR_BAD_COMMAND:
      return "the headset cannot do that while virtual surround is off";
    case ERROR_NOT_READY:
      return "no audio server answers (is PipeWire running?)";
    case ERROR_NOT_FOUND:
      return "the headset's sink or microphone is not there";
    case ERROR_INVALID_FUNCTION:
      return "sonavexd does not know this request (the device library and sonavexd do not "
             "match)";
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_MORE_DATA:
      return "the reply does not fit (the device library and sonavexd do not match)";
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    case ERROR_OPERATION_ABORTED:
      return "the request was cancelled";
  }
  // Codes without a sentence keep their number, followed by a name when one is known: "(error
  // 1234)" or "(error 1234, NAME)".
  const std::string_view name = win32ErrorName(error);
  return "an unexpected failure (error " + std::to_string(error) +
         (name.empty() ? std::string() : ", " + std::string(name)) + ")";
}

std::string DescribeDeviceError(win32::DWORD error, DeviceErrorStage stage,
                                const std::string& socketPath) {
  // The path is examined now, after the failure, so the answer reflects the present state and may
  // differ from that at the time of the error. With no path, Missing makes a removed device read
  // as gone.
  const SocketState state =
      socketPath.empty() ? SocketState::Missing : GetSocketState(socketPath, ::geteuid());
  return DescribeDeviceError(error, stage, socketPath, state);
}

}  // namespace quillon
