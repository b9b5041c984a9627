// The per-stream record of the processing frame and the frame itself: a client's
// multichannel writes become, in place, the stereo frames the headset plays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "driver/core/driver_settings.h"
#include "driver/core/seams.h"
#include "driver/core/stream_lists.h"
#include "driver/core/volume_law.h"
#include "driver/dsp/decoder_path.h"
#include "driver/dsp/dither.h"
#include "driver/dsp/equalizer_bank.h"
#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/matrix_decoder.h"
#include "driver/dsp/stream_format.h"
#include "driver/dsp/virtualizer.h"
#include "protocol/nt_status.h"

namespace quillon {

class ChannelActivity;

// Device-wide things a stream reads while it plays. The pointed-to objects outlive the
// stream; activity may be null (no detection worker).
struct StreamHost {
  const DriverSettings* settings = nullptr;
  const OutputGains* volume = nullptr;  // volumeGain[0], volumeGain[1]
  const SystemClock* clock = nullptr;
  ChannelActivity* activity = nullptr;
};

// The two path gains a stream starts with, from the headset model's gain mode and base gain.
struct PathGains {
  float downmixGain = 1.0f;
  float virtualizerGain = 2.0f;
  static PathGains fromModel(uint32_t gainMode, float baseGain);
};

// Maps a write's data buffers for reading and writing and releases them again (the host's
// buffer mapping).
class DataMapper {
 public:
  virtual ~DataMapper() = default;
  // On success *data points at header.DataUsed bytes.
  virtual NTSTATUS map(StreamHeader& header, uint8_t** data) = 0;
  virtual void unmap(StreamHeader& header) = 0;
};

// Headers whose Data already points at mapped memory.
class DirectMapper final : public DataMapper {
 public:
  NTSTATUS map(StreamHeader& header, uint8_t** data) override {
    *data = static_cast<uint8_t*>(header.Data);
    return header.Data ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  }
  void unmap(StreamHeader&) override {}
};

class StreamContext : public StreamEntry {
 public:
  static constexpr uint32_t kBlockFrames = 500;
  static constexpr uint32_t kMaxChannels = 8;

  // Takes its memory here (the equalizer may be missing when memory is short).
  StreamContext(const StreamHost& host, PathGains gains, uint32_t ditherSeed = 1);
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;

  // A new or changed client format; deviceFrameBytes is the device side's frame size.
  // Control thread, never while the stream processes a buffer. Does nothing when the format
  // equals the stored one.
  void setFormat(const WaveFormat& format, uint32_t deviceFrameBytes);

  // Processes every header of one write request in place: `headers` holds headerCount
  // headers within length bytes, walked by their Size. Returns the status of the last
  // header processed. Writer's thread; never allocates, locks or blocks (mapper permitting).
  NTSTATUS processWrite(uint8_t* headers, uint32_t length, uint32_t headerCount,
                        DataMapper& mapper) noexcept;

  // Turns dataUsed bytes of client frames into packed device frames at the start of data and
  // returns the new byte count. Writer's thread; never allocates, locks or blocks.
  uint32_t processBuffer(uint8_t* data, uint32_t dataUsed) noexcept;

  // Starts the half-second crossfade when the Dolby setting changed since the last check.
  void checkDolbySwitch() noexcept;

  // Replaces the dither table (setFormat draws it); tests use it to convert without dither.
  void setDither(const std::array<float, 10>& values) noexcept;

  // Re-seeds the dither generator (tests and the renderer use it for repeatable output).
  void seedDither(uint32_t seed) noexcept { noise.reseed(seed); }

  // Processes with another kernel set than the chain's own (dspKernels()); the results are
  // identical. Control thread, never while the stream processes a buffer.
  void useKernels(const DspKernels& kernels) noexcept;

  // --- state (one stream's record) ---
  StreamHost host;
  WaveFormat format{};
  bool hasFormat = false;
  uint32_t clientFrameBytes = 1;
  uint32_t deviceFrameBytes = 1;
  uint32_t channels = 0;       // client channels the frame processes (0: pass-through)
  uint32_t channelMask = 0;    // client mask; a plain WAVEFORMATEX counts as 0x3
  std::array<uint32_t, kMaxChannels> channelBits{};
  int32_t lfeIndex = -1;
  uint32_t virtualizerChannels = 0;
  std::array<float, 10> dither{};
  bool rateSupported = false;
  int32_t streamDolbyState = 0;
  uint32_t fadeRemaining = 0;
  uint32_t fadeLength = 0;
  float fadeStep = 0.0f;
  float fadeOutGain = 0.0f;
  float fadeInGain = 1.0f;
  PathGains gains;
  std::unique_ptr<EqualizerBank> equalizer;
  Virtualizer virtualizer;
  MatrixDecoder decoder;
  bool decoderReady = false;
  DitherNoise noise;

  alignas(64) std::array<float, kBlockFrames * kMaxChannels> bufferA{};
  alignas(64) std::array<float, kBlockFrames * kMaxChannels> bufferB{};

 private:
  void toFloat(const uint8_t* in, uint32_t frames) noexcept;
  void toDevice(const float* out, uint8_t* dst, uint32_t frames) noexcept;
  void crossfade(float* newPath, const float* oldPath, uint32_t frames) noexcept;
  void runEqualizer(float* out, uint32_t frames) noexcept;
  void detectBuffer(const uint8_t* data, uint32_t frames) noexcept;

  // Dither is drawn a pair of samples at a time: index p picks dither[p / 10], dither[p % 10].
  alignas(64) std::array<float, 200> ditherPairs_{};
  alignas(64) std::array<uint8_t, kBlockFrames * kMaxChannels / 2 + 16> ditherIndex_{};
  const DspKernels* kernels_ = &dspKernels();
  float carriedDither_ = 0.0f;  // second half of a pair the previous block did not use
  bool hasCarriedDither_ = false;
};

}  // namespace quillon
