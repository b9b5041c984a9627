// A failure of the device library in words for people: what a program tells its user when
// a QuillonDevice operation returns an error.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/win32/win32_types.h"

namespace quillon {

// Where a failure happened: opening the headset's control socket, or a request on it.
enum class DeviceErrorStage { Open, Request };

// What a headset's socket path is, seen by one user.
enum class SocketState { Missing, NotASocket, Ours, OtherUsers };

// Looks at path on disk (lstat); never fails (an unreadable path counts as another user's).
SocketState GetSocketState(const std::string& path, uid_t user);

// The failure in plain words, without a leading capital or a full stop ("no headset is
// served at PATH (is sonavexd running?)"). socketPath is the path the program opened (may
// be empty when it opened a handle); state is that path's state for the program's user.
std::string DescribeDeviceError(win32::DWORD error, DeviceErrorStage stage,
                                const std::string& socketPath, SocketState state);

// The same, with the path's state looked up for the calling process's user.
std::string DescribeDeviceError(win32::DWORD error, DeviceErrorStage stage,
                                const std::string& socketPath = {});

}  // namespace quillon
