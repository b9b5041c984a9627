#include "driver/dsp/virtualizer.h"

// Eight-lane vectors are passed between inline helpers only; their ABI never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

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

const RateTable* findTable(uint32_t code) {
  for (const RateTable& t : kRateTables) {
    if (t.rateCode == code) return &t;
  }
  return nullptr;
}

inline V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store8(float* p, V8 v) { std::memcpy(p, &v, sizeof v); }

inline float saturate(float v) {
  if (v >= kClipAt) return kClipHigh;
  if (v < -kClipAt) return kClipLow;
  return v;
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

}  // namespace

Virtualizer::Virtualizer() noexcept : table_(findTable(0)) { configure(); }

uint32_t Virtualizer::rateCode(uint32_t sampleRate) {
  switch (sampleRate) {
    case 48000: return 0;
    case 44100: return 1;
    case 32000: return 2;
    case 96000: return 16;
    case 88200: return 17;
    default: return 0;
  }
}

bool Virtualizer::rateSupported(uint32_t sampleRate) {
  return sampleRate == 32000 || sampleRate == 44100 || sampleRate == 48000 ||
         sampleRate == 88200;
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
  frames = std::min(frames, kMaxFrames);
  mapInputs(input, frames, step, channels, mask);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(chunkLimit_, frames - done);
    renderChunk(done, n, output, gainLeft, gainRight);
    done += n;
  }
}

void Virtualizer::mapInputs(const float* input, uint32_t frames, uint32_t step,
                            uint32_t channels, uint32_t mask) noexcept {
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

  for (int name = 0; name < kInputCount; ++name) {
    const Source& s = named[name];
    float* out = named_[name];
    if (s.channel < 0 || uint32_t(s.channel) >= step ||
        (s.lfe >= 0 && uint32_t(s.lfe) >= step)) {
      std::fill_n(out, frames, 0.0f);
      continue;
    }
    const float* in = input + s.channel;
    if (s.lfe >= 0) {
      const float* lfe = input + s.lfe;
      for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[size_t(i) * step];
        const float l = lfe[size_t(i) * step];
        out[i] = x + l - x * l;
      }
    } else if (s.scale != 1.0f) {
      for (uint32_t i = 0; i < frames; ++i) out[i] = s.scale * in[size_t(i) * step];
    } else {
      for (uint32_t i = 0; i < frames; ++i) out[i] = in[size_t(i) * step];
    }
  }
}

void Virtualizer::renderChunk(uint32_t offset, uint32_t n, float* output, float gainLeft,
                              float gainRight) noexcept {
  readLines(n);
  runFeeds(offset, n);
  runEars(offset, n, output, gainLeft, gainRight);

  // Feed the lines: frame i's values go to the start of each region at that frame's
  // position.
  const uint32_t length = memoryLength_;
  for (int k = 0; k < kLineCount; ++k) {
    uint32_t index = (position_ + 1 + length - lineStart_[k]) % length;
    const float* in = lineIn_[k];
    uint32_t i = 0;
    while (i < n) {
      const uint32_t run = std::min(n - i, length - index);
      std::memcpy(&memory_[index], in + i, run * sizeof(float));
      i += run;
      index = 0;
    }
  }
  position_ = (position_ + n) % length;
}

void Virtualizer::readLines(uint32_t n) noexcept {
  const uint32_t length = memoryLength_;
  for (int k = 0; k < kLineCount; ++k) {
    const auto& line = table_->lines[k];
    float* out = lineOut_[k];
    for (uint32_t j = 0; j < line.weightCount; ++j) {
      const float w = line.weights[j];
      // Frame i reads the value delay + j behind the region start at its position.
      uint32_t index = (position_ + 1 + 2 * length - lineStart_[k] - line.delay - j) % length;
      uint32_t i = 0;
      while (i < n) {
        const uint32_t run = std::min(n - i, length - index);
        const float* m = &memory_[index];
        if (j == 0) {
          for (uint32_t r = 0; r < run; ++r) out[i + r] = w * m[r];
        } else {
          for (uint32_t r = 0; r < run; ++r) out[i + r] += w * m[r];
        }
        i += run;
        index = 0;
      }
    }
  }
}

void Virtualizer::runFeeds(uint32_t offset, uint32_t n) noexcept {
  const float* fl = named_[kFL] + offset;
  const float* fr = named_[kFR] + offset;
  const float* c = named_[kC] + offset;
  const float* ls = named_[kLS] + offset;
  const float* rs = named_[kRS] + offset;
  const float* sl = named_[kSL] + offset;
  const float* sr = named_[kSR] + offset;
  const float* hp = table_->highPass;
  const V4 c0 = V4{} + hp[0];
  const V4 c1 = V4{} + hp[1];
  const V4 c2 = V4{} + hp[2];
  const V4 c3 = V4{} + 2.0f * hp[3];
  const V4 c4 = V4{} + 2.0f * hp[4];
  V4 col[kLineCount];
  for (int j = 0; j < kLineCount; ++j) {
    col[j] = V4{kFeedback[0][j], kFeedback[1][j], kFeedback[2][j], kFeedback[3][j]};
  }
  V4 x1, x2, y1, y2;
  std::memcpy(&x1, highPass_[0], sizeof x1);
  std::memcpy(&x2, highPass_[1], sizeof x2);
  std::memcpy(&y1, highPass_[2], sizeof y1);
  std::memcpy(&y2, highPass_[3], sizeof y2);
  // The four sections run side by side. The doubling is folded into c3 and c4 (exact in
  // binary floating point), which shortens the frame-to-frame chain through y1.
  for (uint32_t i = 0; i < n; ++i) {
    const V4 x = {-kFeedFront * fr[i] + kFeedSurround * rs[i],
                  kFeedFront * fl[i] + kFeedSurround * ls[i],
                  kFeedSide * sl[i] + kFeedCentre * c[i],
                  kFeedSide * sr[i] + kFeedCentre * c[i]};
    const V4 y = (2.0f * (c0 * x + c1 * x1 + c2 * x2) + c3 * y1) + c4 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    const V4 feed = y + V4{lineOut_[0][i], lineOut_[1][i], lineOut_[2][i], lineOut_[3][i]};
    const V4 next = col[0] * feed[0] + col[1] * feed[1] + col[2] * feed[2] + col[3] * feed[3];
    lineIn_[0][i] = next[0];
    lineIn_[1][i] = next[1];
    lineIn_[2][i] = next[2];
    lineIn_[3][i] = next[3];
  }
  std::memcpy(highPass_[0], &x1, sizeof x1);
  std::memcpy(highPass_[1], &x2, sizeof x2);
  std::memcpy(highPass_[2], &y1, sizeof y1);
  std::memcpy(highPass_[3], &y2, sizeof y2);
}

void Virtualizer::runEars(uint32_t offset, uint32_t n, float* output, float gainLeft,
                          float gainRight) noexcept {
  constexpr uint32_t h = kShortHistory;
  constexpr uint32_t e = kEarHistory;
  // Filter inputs.
  {
    const float* fl = named_[kFL] + offset;
    const float* fr = named_[kFR] + offset;
    const float* c = named_[kC] + offset;
    const float* ls = named_[kLS] + offset;
    const float* rs = named_[kRS] + offset;
    const float* sl = named_[kSL] + offset;
    const float* sr = named_[kSR] + offset;
    for (uint32_t i = 0; i < n; ++i) {
      const float cP = kInCentre * c[i];
      const float flP = kInFront * fl[i] + kInFrontLine * lineOut_[3][i];
      const float frP = kInFront * fr[i] + kInFrontLine * lineOut_[0][i];
      const float slP = kInSide * sl[i];
      const float srP = kInSide * sr[i];
      const float lsP = kInSurround * ls[i] + kInSurroundLine * lineOut_[1][i];
      const float rsP = kInSurround * rs[i] + kInSurroundLine * lineOut_[2][i];
      primed_[kC][h + i] = cP;
      primed_[kFL][h + i] = flP;
      primed_[kFR][h + i] = frP;
      primed_[kSL][h + i] = slP;
      primed_[kSR][h + i] = srP;
      primed_[kLS][h + i] = lsP;
      primed_[kRS][h + i] = rsP;
      earIn_[0][e + i] = cP;
      earIn_[1][e + i] = kPair * flP + kPair * frP;
      earIn_[2][e + i] = kPair * flP - kPair * frP;
      earIn_[3][e + i] = kPair * slP + kPair * srP;
      earIn_[4][e + i] = kPair * slP - kPair * srP;
      earIn_[5][e + i] = kPair * lsP + kPair * rsP;
      earIn_[6][e + i] = kPair * lsP - kPair * rsP;
    }
  }

  // Ear filters, eight frames at a time; the tap lists are zero-padded to an even count.
  for (uint32_t i = 0; i < n; i += 8) {
    V8 out[kEarFilterCount];
    for (int f = 0; f < kEarFilterCount; ++f) {
      const float* taps = table_->earTaps[f];
      const uint32_t count = (table_->earTapCount[f] + 1) & ~1u;
      const float* x = earIn_[f] + e + i;
      V8 a0 = {};
      V8 a1 = {};
      for (uint32_t t = 0; t < count; t += 2) {
        a0 += taps[t] * load8(x - t);
        a1 += taps[t + 1] * load8(x - t - 1);
      }
      out[f] = a0 + a1;
    }
    const V8 sum = (out[0] + out[1]) + (out[3] + out[5]);
    const V8 diff = out[2] + out[4] + out[6];
    store8(earSum_[0] + h + i, sum + diff);
    store8(earSum_[1] + h + i, sum - diff);
  }

  // Smoothing, the three-tap filters, saturation and gain.
  const auto& tl = table_->threeTap[0];
  const auto& tr = table_->threeTap[1];
  const float* eL = earSum_[0] + h;
  const float* eR = earSum_[1] + h;
  const float* cP = primed_[kC] + h;
  const float* flP = primed_[kFL] + h;
  const float* frP = primed_[kFR] + h;
  const float* slP = primed_[kSL] + h;
  const float* srP = primed_[kSR] + h;
  const float* lsP = primed_[kLS] + h;
  const float* rsP = primed_[kRS] + h;
  auto tap3 = [](const float (&k)[3], const float* x, ptrdiff_t i) {
    return k[0] * x[i] + k[1] * x[i - 1] + k[2] * x[i - 2];
  };
  float* out = output + 2 * size_t(offset);
  for (ptrdiff_t i = 0; i < ptrdiff_t(n); ++i) {
    float left = kSmooth[0] * eL[i] + kSmooth[1] * eL[i - 1] + kSmooth[2] * eL[i - 2];
    float right = kSmooth[0] * eR[i] + kSmooth[1] * eR[i - 1] + kSmooth[2] * eR[i - 2];
    left += tap3(tl[0], cP, i) + tap3(tl[1], flP, i) + tap3(tl[2], slP, i) + tap3(tl[3], lsP, i);
    right +=
        tap3(tr[0], cP, i) + tap3(tr[1], frP, i) + tap3(tr[2], srP, i) + tap3(tr[3], rsP, i);
    out[2 * i] = saturate(left) * gainLeft;
    out[2 * i + 1] = saturate(right) * gainRight;
  }

  // Keep the newest values as the next chunk's history.
  for (auto& row : earIn_) std::memmove(row, row + n, e * sizeof(float));
  for (auto& row : primed_) std::memmove(row, row + n, h * sizeof(float));
  for (auto& row : earSum_) std::memmove(row, row + n, h * sizeof(float));
}

}  // namespace quillon
