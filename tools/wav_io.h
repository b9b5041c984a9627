// WAV helpers shared by the command-line tools (libsndfile does the sample I/O).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace quillon::tools {

// The dwChannelMask of a WAVE_FORMAT_EXTENSIBLE fmt chunk, or 0 when the file has none (or
// cannot be read).
uint32_t readWavChannelMask(const std::string& path);

// The usual mask for a channel count without one: 1 -> 0x4, 2 -> 0x3, 4 -> 0x33, 6 -> 0x3F,
// 8 -> 0x63F; 0 for other counts.
uint32_t usualChannelMask(uint32_t channels);

// Stores mask as the dwChannelMask of the WAVE_FORMAT_EXTENSIBLE file at path (libsndfile
// writes its own default masks). Returns false when the file has no extensible fmt chunk.
bool patchWavChannelMask(const std::string& path, uint32_t mask);

// Creates a hidden temporary file beside path (to be renamed over it once complete), with
// the permissions a new file gets. Returns its descriptor and sets tempPath, or -1 (errno).
int createFileBeside(const std::string& path, std::string& tempPath);

// Name of a layout mask ("7.1", "5.1", ...) or its hexadecimal value.
std::string layoutName(uint32_t mask);

}  // namespace quillon::tools
