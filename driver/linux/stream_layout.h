// Which of the virtual sink's channels the processing frame reads. The sink has the speaker
// configuration's channels, but the applications playing into it may use fewer (a stereo
// player leaves six of eight silent): the frame then runs on theirs alone, in their layout,
// as it would for a client that opened the device with that layout.
#pragma once

#include <cstdint>

namespace quillon {

// The layout the frame runs on: the channels the streams use (streamsMask, 0 when unknown)
// that the sink has, when the frame has a downmix for that layout; else the sink's own.
uint32_t chainLayout(uint32_t sinkMask, uint32_t streamsMask);

// For each channel of chainMask, in channel order, its index among sinkMask's channels;
// chainMask must be a subset of sinkMask. Returns the channel count written to picks.
uint32_t pickChannels(uint32_t sinkMask, uint32_t chainMask, uint8_t picks[32]);

// Copies the picked channels of frames interleaved frames (inChannels wide, bytesPerSample
// per value) to out, interleaved. Audio thread: no allocation, no lock, no system call.
void copyPickedChannels(const uint8_t* in, uint32_t frames, uint32_t inChannels,
                        uint32_t bytesPerSample, const uint8_t* picks, uint32_t pickCount,
                        uint8_t* out) noexcept;

}  // namespace quillon
