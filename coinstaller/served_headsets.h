// The headsets sonavexd serves, as quillon-setup reaches them: through their control sockets
// and the device library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coinstaller/largest_format.h"
#include "devicelib/win32/socket_transport.h"
#include "platform/win32/win32_platform.h"

namespace quillon::setup {

struct Headset {
  std::string name;
  std::string path;
};

class HeadsetAccess {
 public:
  explicit HeadsetAccess(const std::string& socketDirectory)
      : transport_(socketDirectory), api_(transport_) {}

  // The headsets whose socket answers now.
  std::vector<Headset> served();

  // Waits up to seconds for at least one headset to answer; says once that it waits.
  std::vector<Headset> waitForServed(int seconds);

  win32::Win32Api& api() { return api_; }

 private:
  win32::SocketTransport transport_;
  win32::Win32Platform api_;
};

// One served headset as setup sees it: its largest format and its speaker configuration.
struct HeadsetState {
  Headset headset;
  std::optional<SpeakerFormat> best;
  uint32_t speakers = 0;
};

// False with "headset NAME: REASON" in error.
bool readHeadset(HeadsetAccess& access, const Headset& headset, HeadsetState& state,
                 std::string& error);
bool setSpeakers(HeadsetAccess& access, const Headset& headset, uint32_t mask,
                 std::string& error);

// "7.1 (0x63F)", or the mask alone for one without a name.
std::string layoutName(uint32_t mask);

}  // namespace quillon::setup
