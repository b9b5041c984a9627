// The per-stream record of the processing frame and the frame itself: a client's
// multichannel frames become the stereo frames the headset plays. The frame knows nothing of
// its host; a host hands it whole frames (the kernel glue its mapped write buffers, in place;
// sonavexd its PipeWire buffers).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/core/driver_settings.h"
#include "driver/core/seams.h"
#include "driver/core/stream_lists.h"
#include "driver/core/volume_law.h"
#include "driver/dsp/decoder_path.h"
#include "driver/dsp/dither.h"
#include "driver/dsp/equalizer_bank.h"
#include "driver/dsp/kernels/dsp_kernels.h"
#include "driver/dsp/stream_format.h"
#include "driver/dsp/virtualizer.h"

namespace quillon {

class ChannelActivity;

// Device-wide things a stream reads while it plays. The pointed-to objects outlive the
// stream; activity may be null (no detection worker), clippedSamples too (nothing counted).
struct StreamHost {
  const DriverSettings* settings = nullptr;
  const OutputGains* volume = nullptr;  // volumeGain[0], volumeGain[1]
  const SystemClock* clock = nullptr;
  ChannelActivity* activity = nullptr;
  // Output samples the conversion back to integers clamped (at or beyond full scale after
  // the equalizer and the volume), added once per block with a relaxed increment.
  std::atomic<uint64_t>* clippedSamples = nullptr;
};

// Samples of interleaved floats that the conversion to integers clamps: 1.0 and above,
// below -1.0, NaN.
uint32_t countClipped(const float* samples, uint32_t count) noexcept;

// The two path gains a stream starts with, from the headset model's gain mode and base gain.
struct PathGains {
  float downmixGain = 1.0f;
  float virtualizerGain = 2.0f;
  static PathGains fromModel(uint32_t gainMode, float baseGain);
};

class StreamContext : public StreamEntry {
 public:
  static constexpr uint32_t kBlockFrames = 500;
  static constexpr uint32_t kMaxChannels = 8;

  // The client's channels as setFormat derived them from its mask.
  struct ChannelMap {
    uint32_t channels = 0;  // client channels the frame processes (0: pass-through)
    uint32_t mask = 0;      // client mask; a plain WAVEFORMATEX counts as 0x3
    std::array<uint32_t, kMaxChannels> bits{};  // speaker-position bit of each channel
    int32_t lfeIndex = -1;
    uint32_t virtualizerChannels = 0;
  };

  // The half-second crossfade of a Dolby switch.
  struct Crossfade {
    uint32_t remaining = 0;  // frames still to run
    uint32_t length = 0;     // half the sample rate
    float step = 0.0f;       // per sample
    float outGain = 0.0f;
    float inGain = 1.0f;
  };

  // Takes its memory here (the equalizer may be missing when memory is short).
  StreamContext(const StreamHost& host, PathGains gains, uint32_t ditherSeed = 1);
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;

  // A new or changed client format; deviceFrameBytes is the device side's frame size.
  // Control thread, never while the stream processes a buffer. Does nothing when the format
  // equals the stored one.
  void setFormat(const WaveFormat& format, uint32_t deviceFrameBytes);

  // A write of the client starts: stamps lastWriteTime, by which the activity worker ages idle
  // streams. Writer's thread.
  void beginWrite() noexcept;

  // Converts the whole client frames of `in` into packed device frames at the start of `out`
  // and returns the bytes written; frames that `out` has no room for are left alone. `out`
  // may be `in` itself (the device frame is never larger than the client's while converting).
  // A format the frame does not convert passes through: its bytes are copied as they are.
  // Without a format nothing is written. Writer's thread; never allocates, locks or blocks.
  uint32_t process(std::span<const std::byte> in, std::span<std::byte> out) noexcept;

  // Replaces the dither table (setFormat draws it); tests use it to convert without dither.
  void setDither(const std::array<float, 10>& values) noexcept;
  // Re-seeds the dither generator (tests and the renderer use it for repeatable output).
  void seedDither(uint32_t seed) noexcept { noise_.reset(seed); }
  // Processes with another kernel set than the chain's own (dspKernels()); the results are
  // identical. Control thread, never while the stream processes a buffer.
  void useKernels(const DspKernels& kernels) noexcept;

  // What the stream holds, for hosts and tests; read on the writer's thread or while it
  // processes nothing.
  bool hasFormat() const { return hasFormat_; }
  const WaveFormat& format() const { return format_; }
  uint32_t clientFrameBytes() const { return clientFrameBytes_; }
  uint32_t deviceFrameBytes() const { return deviceFrameBytes_; }
  const ChannelMap& channelMap() const { return map_; }
  bool rateSupported() const { return rateSupported_; }
  const std::array<float, 10>& dither() const { return dither_; }
  const Crossfade& crossfade() const { return fade_; }
  const EqualizerBank* equalizer() const { return equalizer_.get(); }
  const DecoderPath& decoderPath() const { return decoder_; }
  // The last block's downmix path before the crossfade, the equalizer and the conversion
  // back: a stereo client's samples as floats, times the downmix and volume gains.
  std::span<const float> downmixBlock() const { return bufferB_; }

 private:
  void checkDolbySwitch() noexcept;
  void setupDecoder() noexcept;
  void toFloat(const uint8_t* in, uint32_t frames) noexcept;
  // Returns the samples it clamped.
  uint32_t toDevice(const float* out, uint8_t* dst, uint32_t frames) noexcept;
  void runCrossfade(float* newPath, const float* oldPath, uint32_t frames) noexcept;
  void runEqualizer(float* out, uint32_t frames) noexcept;
  void detectBuffer(const uint8_t* data, uint32_t frames) noexcept;
  uint32_t passThrough(std::span<const std::byte> in, std::span<std::byte> out,
                       uint32_t frames) noexcept;

  // Settings: the host, the client's format and what follows from it.
  StreamHost host_;
  WaveFormat format_{};
  bool hasFormat_ = false;
  uint32_t clientFrameBytes_ = 1;
  uint32_t deviceFrameBytes_ = 1;
  ChannelMap map_;
  bool rateSupported_ = false;
  PathGains gains_;
  std::array<float, 10> dither_{};
  const DspKernels* kernels_ = &dspKernels();

  // State carried from block to block.
  int32_t streamDolbyState_ = 0;
  Crossfade fade_;
  std::unique_ptr<EqualizerBank> equalizer_;
  Virtualizer virtualizer_;
  DecoderPath decoder_;
  DitherNoise noise_;
  float carriedDither_ = 0.0f;  // second half of a pair the previous block did not use
  bool hasCarriedDither_ = false;

  // Work memory of one block.
  alignas(64) std::array<float, kBlockFrames * kMaxChannels> bufferA_{};
  alignas(64) std::array<float, kBlockFrames * kMaxChannels> bufferB_{};
  // Dither is drawn a pair of samples at a time: index p picks dither[p / 10], dither[p % 10].
  alignas(64) std::array<float, 200> ditherPairs_{};
  alignas(64) std::array<uint8_t, kBlockFrames * kMaxChannels / 2 + 16> ditherIndex_{};
};

}  // namespace quillon
