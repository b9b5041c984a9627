// The speaker configuration of a headset that sonavexd serves (on Linux no audio client
// property carries it) and its output's clipping: the daemon answers requests of its own for
// them (protocol/daemon_requests.h). The calls keep QuillonDevice's conventions: a Win32 error
// code (0 for success), ERROR_INVALID_DATA without an open handle, the result stored for
// GetError. A driver on the simulated kernel does not know these requests.
#pragma once

#include <span>

#include "devicelib/quillon_device.h"

namespace quillon {

struct ClippingReport;  // the daemon's record (protocol/daemon_requests.h)

// The channel mask in force: the one last set, 0x63F before any.
win32::DWORD GetSpeakerConfig(QuillonDevice& device, win32::DWORD& mask);
// One of the five supported masks or quadraphonic 0x33 (0 changes nothing); any other fails
// with the daemon's no-match error. A change reaches every open handle as SpeakerConfigChanged.
win32::DWORD SetSpeakerConfig(QuillonDevice& device, win32::DWORD mask);
// Samples of the output clamped at full scale so far and in the daemon's last one-second look.
win32::DWORD GetClipping(QuillonDevice& device, ClippingReport& report);
// Plays a short noise burst at each of up to eight positions (speaker-position bits of the
// configuration in force) one after another, through surround, mixed with what plays; an
// empty span plays every position but the low-frequency one. Fails with ERROR_BAD_COMMAND
// while surround is off and ERROR_INVALID_PARAMETER for a position outside the
// configuration or more than eight.
win32::DWORD TestSpeakers(QuillonDevice& device, std::span<const win32::DWORD> positions);

}  // namespace quillon
