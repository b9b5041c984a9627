// The Pro Logic II decoder path of a stream: picks the pair to decode, runs the matrix engine
// over it in chunks, delays and rearranges the outputs into 8-value frames for the
// virtualizer (seven engine channels, mask 0xFF).
//
// All memory (work frames, engine state, eight delay lines) lives in the object; nothing is
// allocated after construction. Only the stream's processing thread calls it.
#pragma once

#include <array>
#include <cstdint>

#include "driver/dsp/matrix_decoder_engine.h"
#include "protocol/control_protocol.h"

namespace quillon {

struct DecoderWords {
  uint32_t first = 0;
  uint32_t second = 0;
};

// The two configuration words for a stream rate and the Pro Logic II settings. Returns false
// when the rate or the mode leaves the decoder unconfigured.
bool buildDecoderWords(uint32_t sampleRate, const _QuillonPL2Settings& settings,
                       DecoderWords& words) noexcept;

// First channel of the pair a source decodes (0, 2 or 4), or -1 for a layout not decoded.
int decodedPairStart(uint32_t channels, uint32_t channelMask, uint32_t detectedMask,
                     bool pl2Auto) noexcept;

class MatrixDecoder {
 public:
  static constexpr uint32_t kChunkFrames = 500;
  static constexpr uint32_t kDelayCapacity = 1920;  // the largest rate / 100
  static constexpr uint32_t kOutputChannels = 7;    // as the virtualizer takes them
  static constexpr uint32_t kOutputMask = 0xFF;
  static constexpr float kSurroundGain = 1.41f;

  // Builds the words, clears the delay lines and marks the engine for a reset at its next
  // chunk. Returns decoderReady.
  bool setup(uint32_t sampleRate, const _QuillonPL2Settings& settings) noexcept;

  // Decodes `frames` interleaved frames of `channels` values. For each chunk of at most
  // kChunkFrames frames it calls renderChunk(const float* frames8, uint32_t count,
  // uint32_t firstFrame) with 8-value frames that stay valid during the call; the chunk's input
  // has been read by then, so the callback may write over it as far as 2 values per frame.
  // Returns `frames`, or -1 (and calls nothing) for a layout it does not decode or when it is
  // not configured.
  template <class RenderChunk>
  int32_t render(const float* input, uint32_t frames, uint32_t channels, uint32_t channelMask,
                 uint32_t detectedMask, bool pl2Auto, RenderChunk&& renderChunk) noexcept {
    const int pair = decodedPairStart(channels, channelMask, detectedMask, pl2Auto);
    if (!ready_ || pair < 0 || !engine_.configure(words_.first, words_.second)) return -1;
    for (uint32_t done = 0; done < frames;) {
      const uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
      if (done != 0) engine_.configure(words_.first, words_.second);
      decodeChunk(input + size_t(done) * channels, n, channels, pair, channelMask);
      renderChunk(static_cast<const float*>(frames_.data()), n, done);
      done += n;
    }
    return int32_t(frames);
  }

  // Decodes with another kernel set than the chain's own; the results are the same.
  void useKernels(const DspKernels& kernels) noexcept { engine_.useKernels(kernels); }

  bool ready() const noexcept { return ready_; }
  const DecoderWords& words() const noexcept { return words_; }
  const MatrixDecoderEngine& engine() const noexcept { return engine_; }

 private:
  void decodeChunk(const float* input, uint32_t frames, uint32_t channels, int pair,
                   uint32_t channelMask) noexcept;

  // Four delay lines of `length` frames sharing a position, one row of four values per frame.
  struct DelayLines {
    std::array<std::array<float, 4>, kDelayCapacity> line;
    uint32_t length = 0;
    uint32_t position = 0;
    void clear(uint32_t newLength) noexcept;
  };

  bool ready_ = false;
  DecoderWords words_;
  MatrixDecoderEngine engine_;
  std::array<float, kChunkFrames * 8> frames_{};
  DelayLines surroundDelay_{};  // slots 4 to 7 in mode 1, 10 ms
  DelayLines frontDelay_{};     // a multichannel source's fronts, 5 ms
};

}  // namespace quillon
