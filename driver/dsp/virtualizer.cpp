#include "driver/dsp/virtualizer.h"

// Eight-lane vectors are passed between inline helpers only; their ABI never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quillon {

namespace {

using virtualizer::kEarFilterCount;
using virtualizer::kLineCount;
using virtualizer::kRateTables;
using virtualizer::RateTable;

using V4 = float __attribute__((vector_size(16)));
using V8 = float __attribute__((vector_size(32)));
using V16 = float __attribute__((vector_size(64)));

// Feed weights: feed1 from FR and RS, feed2 from FL and LS, feed3 from SL and C, feed4 from
// SR and C.
constexpr float kFeedFront = 0.5517f;
constexpr float kFeedSurround = 0.61895f;
constexpr float kFeedSide = 0.56515f;
constexpr float kFeedCentre = 0.32965f;

// Input weights of the ear filter inputs.
constexpr float kInCentre = 1.0f;
constexpr float kInFront = 1.0f;
constexpr float kInFrontLine = 0.84066f;
constexpr float kInSide = 0.82001f;
constexpr float kInSurround = 0.90997f;
constexpr float kInSurroundLine = 1.0f;

constexpr float kPair = 0.5f;

constexpr float kSmooth[3] = {0.5f, 1.0f, 0.5f};

// Feedback rows; the matrix is orthogonal.
constexpr float kFeedback[kLineCount][kLineCount] = {
    {-0.1525f, -0.1003f, 0.2981f, 0.9369f},
    {-0.9058f, 0.2111f, -0.3674f, -0.0079f},
    {0.0163f, 0.8822f, 0.4677f, -0.0517f},
    {-0.3951f, -0.4088f, 0.7466f, -0.3456f},
};

constexpr float kClipAt = 0.9999847f;
constexpr float kClipHigh = 0.99996948f;
constexpr float kClipLow = -1.0f;

// While it lives, subnormal results and operands count as zero. A decaying room and the
// feed sections would otherwise end in subnormal values that never reach zero (the
// sections' rounding holds them), slow on many processors and never silent.
class FlushSubnormals {
 public:
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kOperandsAreZero); }
  ~FlushSubnormals() { _mm_setcsr(saved_); }
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kOperandsAreZero = 0x0040;
  const unsigned saved_;
};

const RateTable* findTable(uint32_t code) {
  for (const RateTable& t : kRateTables) {
    if (t.rateCode == code) return &t;
  }
  return nullptr;
}

// Where an engine input comes from: a channel of the client frame, optionally mixed with the
// low-frequency channel (x + lfe - x * lfe), optionally scaled.
struct Source {
  int8_t channel = -1;  // -1: silent
  int8_t lfe = -1;
  float scale = 1.0f;
};

struct MaskRow {
  uint32_t mask;
  uint32_t engineChannels;  // 0: the caller's count
  Source inputs[7];
};

constexpr MaskRow kMaskRows[] = {
    {0x3, 0, {{0}, {1}}},
    {0x33, 5, {{0}, {}, {1}, {2}, {3}}},
    {0x3F, 0, {{0, 3}, {2}, {1, 3}, {4}, {5}}},
    {0x60F, 0, {{0, 3}, {2}, {1, 3}, {4}, {5}}},
    {0xFF, 0, {{0, 3}, {2}, {1, 3}, {6}, {7}, {4, -1, 0.75f}, {5, -1, 0.75f}}},
    {0x63F, 0, {{0, 3}, {2}, {1, 3}, {6}, {7}, {4, -1, 0.75f}, {5, -1, 0.75f}}},
    {0x107, 0, {{0}, {2}, {1}, {3}}},
};

// Pointers of one chunk; index 0 is the chunk's first frame and the histories lie before
// it. Buffers hold n rounded up to a whole vector.
struct ChunkWork {
  const float* named[7];  // FL, FR, C, LS, RS, SL, SR
  const float* lineOut[kLineCount];
  float (*lineIn)[kLineCount];  // per frame, the four line inputs
  float (*highPass)[4];         // x1, x2, y1, y2 of the four feed sections
  float* primed[7];
  float* earIn[kEarFilterCount];
  float* earSum[2];
  const RateTable* table;
  float* output;  // interleaved L R
  float gainLeft;
  float gainRight;
};

template <class V>
[[gnu::always_inline]] inline V loadV(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline void storeV(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Writes `count` frames of left and right interleaved.
template <class V>
[[gnu::always_inline]] inline void storeInterleaved(float* out, V left, V right, uint32_t count) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
  if (count == kLanes) {
    if constexpr (kLanes == 4) {
      storeV(out, __builtin_shufflevector(left, right, 0, 4, 1, 5));
      storeV(out + 4, __builtin_shufflevector(left, right, 2, 6, 3, 7));
    } else if constexpr (kLanes == 8) {
      storeV(out, __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11));
      storeV(out + 8, __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15));
    } else {
      storeV(out, __builtin_shufflevector(left, right, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                          22, 7, 23));
      storeV(out + 16, __builtin_shufflevector(left, right, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                               13, 29, 14, 30, 15, 31));
    }
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

// One chunk in vectors of V frames. Per vector of frames: the feeds through their
// high-pass sections into the line inputs (the four sections side by side, frame after
// frame), then the ear stage: filter inputs, ear filters, smoothing, three-tap filters and
// saturation. The recursive feed sections are latency-bound and the ear stage is not, so
// doing both per vector lets the processor overlap them. Every lane computes its frame as a
// lone frame would be computed: the result depends neither on V nor on the chunking.
template <class V>
[[gnu::always_inline]] inline void chunkStage(const ChunkWork& w, uint32_t n) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
  enum { FL, FR, C, LS, RS, SL, SR };
  const RateTable& t = *w.table;

  // y = 2 (c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2), the doubling distributed over the sum
  // (exact in binary floating point) so that the chain from y1 is one multiply and two adds.
  const float* hp = t.highPass;
  const V4 c0 = V4{} + hp[0];
  const V4 c1 = V4{} + hp[1];
  const V4 c2 = V4{} + hp[2];
  const V4 c3 = V4{} + 2.0f * hp[3];
  const V4 c4 = V4{} + 2.0f * hp[4];
  V4 column[kLineCount];
  for (int j = 0; j < kLineCount; ++j) {
    column[j] = V4{kFeedback[0][j], kFeedback[1][j], kFeedback[2][j], kFeedback[3][j]};
  }
  V4 x1 = loadV<V4>(w.highPass[0]);
  V4 x2 = loadV<V4>(w.highPass[1]);
  V4 y1 = loadV<V4>(w.highPass[2]);
  V4 y2 = loadV<V4>(w.highPass[3]);

  const auto& tl = t.threeTap[0];
  const auto& tr = t.threeTap[1];
  auto tap3 = [](const float(&k)[3], const float* x) {
    return k[0] * loadV<V>(x) + k[1] * loadV<V>(x - 1) + k[2] * loadV<V>(x - 2);
  };
  auto smooth = [](const float* x) {
    return kSmooth[0] * loadV<V>(x) + kSmooth[1] * loadV<V>(x - 1) + kSmooth[2] * loadV<V>(x - 2);
  };
  auto saturate = [](V v) {
    v = v >= kClipAt ? V{} + kClipHigh : v;
    return v < -kClipAt ? V{} + kClipLow : v;
  };

  for (uint32_t i = 0; i < n; i += kLanes) {
    const uint32_t end = std::min(n, i + kLanes);
    for (uint32_t f = i; f < end; ++f) {
      const V4 x = {-kFeedFront * w.named[FR][f] + kFeedSurround * w.named[RS][f],
                    kFeedFront * w.named[FL][f] + kFeedSurround * w.named[LS][f],
                    kFeedSide * w.named[SL][f] + kFeedCentre * w.named[C][f],
                    kFeedSide * w.named[SR][f] + kFeedCentre * w.named[C][f]};
      const V4 y = (2.0f * (c0 * x + c1 * x1 + c2 * x2) + c3 * y1) + c4 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      const V4 feed = y + V4{w.lineOut[0][f], w.lineOut[1][f], w.lineOut[2][f], w.lineOut[3][f]};
      const V4 next =
          column[0] * feed[0] + column[1] * feed[1] + column[2] * feed[2] + column[3] * feed[3];
      storeV(w.lineIn[f], next);
    }

    const V cP = kInCentre * loadV<V>(w.named[C] + i);
    const V flP = kInFront * loadV<V>(w.named[FL] + i) + kInFrontLine * loadV<V>(w.lineOut[3] + i);
    const V frP = kInFront * loadV<V>(w.named[FR] + i) + kInFrontLine * loadV<V>(w.lineOut[0] + i);
    const V slP = kInSide * loadV<V>(w.named[SL] + i);
    const V srP = kInSide * loadV<V>(w.named[SR] + i);
    const V lsP =
        kInSurround * loadV<V>(w.named[LS] + i) + kInSurroundLine * loadV<V>(w.lineOut[1] + i);
    const V rsP =
        kInSurround * loadV<V>(w.named[RS] + i) + kInSurroundLine * loadV<V>(w.lineOut[2] + i);
    storeV(w.primed[C] + i, cP);
    storeV(w.primed[FL] + i, flP);
    storeV(w.primed[FR] + i, frP);
    storeV(w.primed[SL] + i, slP);
    storeV(w.primed[SR] + i, srP);
    storeV(w.primed[LS] + i, lsP);
    storeV(w.primed[RS] + i, rsP);
    storeV(w.earIn[0] + i, cP);
    storeV(w.earIn[1] + i, kPair * flP + kPair * frP);
    storeV(w.earIn[2] + i, kPair * flP - kPair * frP);
    storeV(w.earIn[3] + i, kPair * slP + kPair * srP);
    storeV(w.earIn[4] + i, kPair * slP - kPair * srP);
    storeV(w.earIn[5] + i, kPair * lsP + kPair * rsP);
    storeV(w.earIn[6] + i, kPair * lsP - kPair * rsP);

    // Ear filters; the tap lists are zero-padded to an even count. Sum filters go to the
    // common part of both ears, difference filters to the part the right ear subtracts.
    V common = {};
    V difference = {};
    for (int f = 0; f < kEarFilterCount; ++f) {
      const float* taps = t.earTaps[f];
      const uint32_t count = (t.earTapCount[f] + 1) & ~1u;
      const float* x = w.earIn[f] + i;
      V a0 = {};
      V a1 = {};
#pragma GCC unroll 4
      for (uint32_t k = 0; k < count; k += 2) {
        a0 += taps[k] * loadV<V>(x - k);
        a1 += taps[k + 1] * loadV<V>(x - k - 1);
      }
      if (f == 0 || f % 2 == 1) {
        common += a0 + a1;
      } else {
        difference += a0 + a1;
      }
    }
    storeV(w.earSum[0] + i, common + difference);
    storeV(w.earSum[1] + i, common - difference);

    V left = smooth(w.earSum[0] + i);
    V right = smooth(w.earSum[1] + i);
    left += tap3(tl[0], w.primed[C] + i) + tap3(tl[1], w.primed[FL] + i) +
            tap3(tl[2], w.primed[SL] + i) + tap3(tl[3], w.primed[LS] + i);
    right += tap3(tr[0], w.primed[C] + i) + tap3(tr[1], w.primed[FR] + i) +
             tap3(tr[2], w.primed[SR] + i) + tap3(tr[3], w.primed[RS] + i);
    storeInterleaved(w.output + 2 * i, saturate(left) * w.gainLeft, saturate(right) * w.gainRight,
                     end - i);
  }

  storeV(w.highPass[0], x1);
  storeV(w.highPass[1], x2);
  storeV(w.highPass[2], y1);
  storeV(w.highPass[3], y2);
}

void chunkNarrow(const ChunkWork& w, uint32_t n) { chunkStage<V4>(w, n); }

// The same arithmetic in eight and sixteen lanes; no fused multiply-add, so the results
// are identical.
[[gnu::target("avx2")]] void chunkWide(const ChunkWork& w, uint32_t n) { chunkStage<V8>(w, n); }
[[gnu::target("avx512f")]] void chunkWidest(const ChunkWork& w, uint32_t n) {
  chunkStage<V16>(w, n);
}

// Frames of up to eight channels, eight frames at a time: eight values from the start of
// each frame go through a transpose into channel vectors, from which the named inputs are
// formed as the scalar mapping forms them. `frames` is a multiple of eight, and eight values
// from the start of each of them may be read.
[[gnu::target("avx2")]] void mapByTranspose(const float* input, uint32_t frames, uint32_t step,
                                            const Source* named, float* const* outs) {
  // FL, FR, C, LS, RS, SL, SR of the 7.1 layouts, formed without looking at each source.
  static constexpr Source kSevenOne[7] = {{0, 3},         {1, 3}, {2}, {4, -1, 0.75f},
                                          {5, -1, 0.75f}, {6},    {7}};
  bool sevenOne = step == 8;
  for (int name = 0; name < 7; ++name) {
    sevenOne = sevenOne && named[name].channel == kSevenOne[name].channel &&
               named[name].lfe == kSevenOne[name].lfe && named[name].scale == kSevenOne[name].scale;
  }
  for (uint32_t i = 0; i < frames; i += 8) {
    const float* frame = input + size_t(i) * step;
    const V8 r0 = loadV<V8>(frame);
    const V8 r1 = loadV<V8>(frame + step);
    const V8 r2 = loadV<V8>(frame + 2 * step);
    const V8 r3 = loadV<V8>(frame + 3 * step);
    const V8 r4 = loadV<V8>(frame + 4 * step);
    const V8 r5 = loadV<V8>(frame + 5 * step);
    const V8 r6 = loadV<V8>(frame + 6 * step);
    const V8 r7 = loadV<V8>(frame + 7 * step);
    // Pairs of frames interleaved, then fours, then the two halves of eight.
    const V8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 t4 = __builtin_shufflevector(r4, r5, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t5 = __builtin_shufflevector(r4, r5, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 t6 = __builtin_shufflevector(r6, r7, 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 t7 = __builtin_shufflevector(r6, r7, 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const V8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    const V8 channel[8] = {
        __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11),
        __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15),
        __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15),
        __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15),
        __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15),
    };
    if (sevenOne) {
      const V8 lfe = channel[3];
      storeV(outs[0] + i, channel[0] + lfe - channel[0] * lfe);
      storeV(outs[1] + i, channel[1] + lfe - channel[1] * lfe);
      storeV(outs[2] + i, channel[2]);
      storeV(outs[3] + i, 0.75f * channel[4]);
      storeV(outs[4] + i, 0.75f * channel[5]);
      storeV(outs[5] + i, channel[6]);
      storeV(outs[6] + i, channel[7]);
      continue;
    }
    for (int name = 0; name < 7; ++name) {
      const Source& s = named[name];
      V8 x = {};
      if (s.channel >= 0) {
        x = channel[s.channel];
        if (s.lfe >= 0) {
          const V8 l = channel[s.lfe];
          x = x + l - x * l;
        } else if (s.scale != 1.0f) {
          x = s.scale * x;
        }
      }
      storeV(outs[name] + i, x);
    }
  }
}

}  // namespace

uint32_t Virtualizer::widestVectors() noexcept {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
  return 4;
}

void Virtualizer::setVectorLanes(uint32_t lanes) noexcept {
  lanes_ = std::min(widestVectors(), lanes >= 16 ? 16u : lanes >= 8 ? 8u : 4u);
}

Virtualizer::Virtualizer() noexcept : table_(findTable(0)), lanes_(widestVectors()) { configure(); }

uint32_t Virtualizer::rateCode(uint32_t sampleRate) {
  switch (sampleRate) {
    case 48000:
      return 0;
    case 44100:
      return 1;
    case 32000:
      return 2;
    case 96000:
      return 16;
    case 88200:
      return 17;
    default:
      return 0;
  }
}

bool Virtualizer::rateSupported(uint32_t sampleRate) {
  return sampleRate == 32000 || sampleRate == 44100 || sampleRate == 48000 || sampleRate == 88200;
}

void Virtualizer::setup(uint32_t sampleRate, uint32_t channelsWithoutLfe) noexcept {
  requestedRate_ = rateCode(sampleRate);
  requestedChannels_ = channelsWithoutLfe;
}

void Virtualizer::configure() noexcept {
  memoryLength_ = table_->memoryLength;
  position_ = 0;
  std::fill_n(memory_.begin(), memoryLength_, 0.0f);
  uint32_t start = 0;
  uint32_t shortest = kChunk;
  for (int k = 0; k < kLineCount; ++k) {
    lineStart_[k] = start;
    start += table_->lines[k].delay + table_->lines[k].weightCount;
    shortest = std::min(shortest, table_->lines[k].delay);
  }
  chunkLimit_ = shortest;
  std::memset(highPass_, 0, sizeof highPass_);
  std::memset(earIn_, 0, sizeof earIn_);
  std::memset(primed_, 0, sizeof primed_);
  std::memset(earSum_, 0, sizeof earSum_);
}

void Virtualizer::render(const float* input, float* output, uint32_t frames, uint32_t step,
                         uint32_t channels, uint32_t mask, float gainLeft,
                         float gainRight) noexcept {
  const FlushSubnormals flush;
  frames = std::min(frames, kMaxFrames);
  mapInputs(input, frames, step, channels, mask);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(chunkLimit_, frames - done);
    renderChunk(done, n, output, gainLeft, gainRight);
    done += n;
  }
}

void Virtualizer::mapInputs(const float* input, uint32_t frames, uint32_t step, uint32_t channels,
                            uint32_t mask) noexcept {
  const MaskRow* row = nullptr;
  for (const MaskRow& r : kMaskRows) {
    if (r.mask == mask) row = &r;
  }
  requestedChannels_ = row && row->engineChannels ? row->engineChannels : channels;

  if (requestedRate_ != activeRate_ || requestedChannels_ != activeChannels_) {
    const RateTable* table = findTable(requestedRate_);
    if (table && requestedChannels_ <= 7) {
      activeRate_ = requestedRate_;
      activeChannels_ = requestedChannels_;
      table_ = table;
      configure();
    } else {
      requestedRate_ = activeRate_;
      requestedChannels_ = activeChannels_;
    }
  }

  // Engine inputs by position, then named by the engine's channel count.
  static constexpr int8_t kNames[8][7] = {
      {},
      {kC},
      {kFL, kFR},
      {kFL, kC, kFR},
      {kFL, kC, kFR, kLS},
      {kFL, kC, kFR, kLS, kRS},
      {kFL, kC, kFR, kSL, kSR, kLS},
      {kFL, kC, kFR, kSL, kSR, kLS, kRS},
  };
  Source named[kInputCount];
  if (row) {
    const uint32_t count = std::min<uint32_t>(activeChannels_, 7);
    for (uint32_t e = 0; e < count; ++e) named[kNames[count][e]] = row->inputs[e];
    if (count == 4) named[kRS] = named[kLS];
    if (count == 6) named[kRS] = named[kLS];
  }

  for (Source& s : named) {
    if (s.channel < 0 || uint32_t(s.channel) >= step || (s.lfe >= 0 && uint32_t(s.lfe) >= step)) {
      s = Source{};
    }
  }
  float* outs[kInputCount];
  for (int name = 0; name < kInputCount; ++name) outs[name] = named_[name];
  uint32_t first = 0;
  if (step >= 4 && step <= 8 && lanes_ >= 8 && frames >= 8) {
    // Whole groups of eight frames from whose last frame eight values can be read.
    first = std::min(frames, (frames * step - 8) / step + 1) & ~7u;
    mapByTranspose(input, first, step, named, outs);
  }

  for (int name = 0; name < kInputCount; ++name) {
    const Source& s = named[name];
    float* out = outs[name];
    if (s.channel < 0) {
      std::fill(out + first, out + frames, 0.0f);
      continue;
    }
    const float* in = input + s.channel;
    if (s.lfe >= 0) {
      const float* lfe = input + s.lfe;
      for (uint32_t i = first; i < frames; ++i) {
        const float x = in[size_t(i) * step];
        const float l = lfe[size_t(i) * step];
        out[i] = x + l - x * l;
      }
    } else if (s.scale != 1.0f) {
      for (uint32_t i = first; i < frames; ++i) out[i] = s.scale * in[size_t(i) * step];
    } else {
      for (uint32_t i = first; i < frames; ++i) out[i] = in[size_t(i) * step];
    }
  }
}

void Virtualizer::renderChunk(uint32_t offset, uint32_t n, float* output, float gainLeft,
                              float gainRight) noexcept {
  readLines(n);

  ChunkWork w;
  for (int k = 0; k < kInputCount; ++k) {
    w.named[k] = named_[k] + offset;
    w.primed[k] = primed_[k] + kShortHistory;
  }
  for (int k = 0; k < kLineCount; ++k) {
    w.lineOut[k] = lineOut_[k];
  }
  w.lineIn = lineIn_;
  w.highPass = highPass_;
  for (int f = 0; f < kEarFilterCount; ++f) w.earIn[f] = earIn_[f] + kEarHistory;
  w.earSum[0] = earSum_[0] + kShortHistory;
  w.earSum[1] = earSum_[1] + kShortHistory;
  w.table = table_;
  w.output = output + 2 * size_t(offset);
  w.gainLeft = gainLeft;
  w.gainRight = gainRight;
  switch (lanes_) {
    case 16:
      chunkWidest(w, n);
      break;
    case 8:
      chunkWide(w, n);
      break;
    default:
      chunkNarrow(w, n);
      break;
  }

  // Keep the newest values as the next chunk's history.
  for (auto& row : earIn_) std::memmove(row, row + n, kEarHistory * sizeof(float));
  for (auto& row : primed_) std::memmove(row, row + n, kShortHistory * sizeof(float));
  for (auto& row : earSum_) std::memmove(row, row + n, kShortHistory * sizeof(float));

  // Feed the lines: frame i's values go to the start of each region at that frame's
  // position. All four regions are written in one pass, split where one of them wraps.
  const uint32_t length = memoryLength_;
  uint32_t index[kLineCount];
  for (int k = 0; k < kLineCount; ++k) {
    index[k] = (position_ + 1 + length - lineStart_[k]) % length;
  }
  for (uint32_t i = 0; i < n;) {
    uint32_t run = n - i;
    for (int k = 0; k < kLineCount; ++k) run = std::min(run, length - index[k]);
    float* m0 = &memory_[index[0]];
    float* m1 = &memory_[index[1]];
    float* m2 = &memory_[index[2]];
    float* m3 = &memory_[index[3]];
    const float(*in)[kLineCount] = lineIn_ + i;
    for (uint32_t r = 0; r < run; ++r) {
      m0[r] = in[r][0];
      m1[r] = in[r][1];
      m2[r] = in[r][2];
      m3[r] = in[r][3];
    }
    for (int k = 0; k < kLineCount; ++k) index[k] = (index[k] + run) % length;
    i += run;
  }
  position_ = (position_ + n) % length;
}

void Virtualizer::readLines(uint32_t n) noexcept {
  const uint32_t length = memoryLength_;
  const float* memory = memory_.data();
  for (int k = 0; k < kLineCount; ++k) {
    const auto& line = table_->lines[k];
    const uint32_t weights = line.weightCount;
    float* out = lineOut_[k];
    // Frame i reads the values delay + j behind its region start, j over the weights: the
    // run of memory ending at first + i.
    const uint32_t first = (position_ + 1 + 2 * length - lineStart_[k] - line.delay) % length;
    uint32_t i = 0;
    while (i < n) {
      const uint32_t index = (first + i) % length;
      if (index + 1 < weights) {  // the run wraps around the start of memory
        float acc = line.weights[0] * memory[index];
        for (uint32_t j = 1; j < weights; ++j) {
          acc += line.weights[j] * memory[(index + length - j) % length];
        }
        out[i++] = acc;
        continue;
      }
      // Up to the end of memory the runs are contiguous. Vectors may run past `end`; those
      // frames are computed again by the next pass.
      const uint32_t end = std::min(n, i + (length - index));
      const float* m = memory + index;
      for (uint32_t r = 0; r < end - i; r += 4) {
        V4 acc = line.weights[0] * loadV<V4>(m + r);
        for (uint32_t j = 1; j < weights; ++j) acc += line.weights[j] * loadV<V4>(m + r - j);
        storeV(out + i + r, acc);
      }
      i = end;
    }
  }
}

}  // namespace quillon
