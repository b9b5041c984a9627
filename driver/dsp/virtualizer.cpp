/*
 * Turns multichannel float frames into stereo in two stages. process() first copies the client
 * channels into named input rows and applies a pending configuration, then renders the block in
 * chunks that are no longer than the shortest line delay. A chunk reads its line outputs from
 * circular memory, runs the kernel, shifts the filter histories and only then writes the new line
 * inputs back. The rate table in use fixes the memory layout, so changing it goes through reset().
 */
#include "driver/dsp/virtualizer.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/dsp/kernels/virtualizer_stage.h"

namespace quillon {

namespace {

using virtualizer::kEarFilterCount;
using virtualizer::kLineCount;
using virtualizer::kRateTables;
using virtualizer::RateTable;
using virtualizer::Source;
using virtualizer::V4;
using virtualizer::loadV;
using virtualizer::storeV;

// While it lives, subnormal results and operands count as zero. A decaying room and the
// feed sections would otherwise end in subnormal values that never reach zero (the
// sections' rounding holds them), slow on many processors and never silent.
class FlushSubnormals {
 public:
  // Only the two flush bits are added, so the caller's rounding mode and exception masks stay in
  // force, and the destructor puts back the exact word found here.
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kOperandsAreZero); }
  ~FlushSubnormals() { _mm_setcsr(saved_); }
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kOperandsAreZero = 0x0040;
  const unsigned saved_;
};

// Searches by code because codes are not array positions (16 and 17 are among them). Null means
// the rate has no table.
const RateTable* findTable(uint32_t code) {
  for (const RateTable& t : kRateTables) {
    if (t.rateCode == code) return &t;
  }
  return nullptr;
}

// The inputs stand in engine order, which kNames in mapInputs() turns into names; an empty entry
// is a silent input.
struct MaskRow {
  uint32_t mask;
  uint32_t engineChannels;  // 0: the caller's count
  Source inputs[7];
};

// Quad (0x33) has no centre, so it runs as a five-input layout with the second input left empty.
// An entry such as {0, 3} mixes channel 3 into channel 0, and {4, -1, 0.75f} takes channel 4 alone
// at three quarters of its level.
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

// table_ has to be set before reset() runs, since the line layout and the memory length come from
// it.
Virtualizer::Virtualizer() noexcept : table_(findTable(0)), kernels_(&dspKernels()) { reset(); }

void Virtualizer::useKernels(const DspKernels& kernels) noexcept { kernels_ = &kernels; }

// Code 0 means both 48000 and an unlisted rate, so a caller has to ask rateSupported() to tell
// them apart.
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

// Stores the request only. The rate waits for the next process(), where mapInputs() replaces the
// channel count by the one that call's mask and channels give.
void Virtualizer::prepare(uint32_t sampleRate, uint32_t channelsWithoutLfe) noexcept {
  requestedRate_ = rateCode(sampleRate);
  requestedChannels_ = channelsWithoutLfe;
}

// Lays the lines out one after another, each region as long as its delay plus its weights. Delays
// of 599, 871 and 778 with two weights start regions at 0, 601 and 1474, and the next one at 2254.
void Virtualizer::reset() noexcept {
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
  // Normally kChunk; a table whose shortest delay is 399 lowers the limit to 399.
  chunkLimit_ = shortest;
  std::memset(highPass_, 0, sizeof highPass_);
  std::memset(earIn_, 0, sizeof earIn_);
  std::memset(primed_, 0, sizeof primed_);
  std::memset(earSum_, 0, sizeof earSum_);
}

void Virtualizer::process(const float* input, float* output, uint32_t frames, uint32_t step,
                          uint32_t channels, uint32_t mask, float gainLeft,
                          float gainRight) noexcept {
  // Set before the mapping so that the whole call runs in this mode.
  const FlushSubnormals flush;
  frames = std::min(frames, kMaxFrames);
  // Copies the whole block before any output is written, which is what lets output alias input. It
  // may also call reset(), so chunkLimit_ must be read after it.
  mapInputs(input, frames, step, channels, mask);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(chunkLimit_, frames - done);
    processChunk(done, n, output, gainLeft, gainRight);
    done += n;
  }
}

void Virtualizer::mapInputs(const float* input, uint32_t frames, uint32_t step, uint32_t channels,
                            uint32_t mask) noexcept {
  const MaskRow* row = nullptr;
  for (const MaskRow& r : kMaskRows) {
    if (r.mask == mask) row = &r;
  }
  // A mask without a row keeps the caller's count, so even a silent layout can change the
  // configuration.
  requestedChannels_ = row && row->engineChannels ? row->engineChannels : channels;

  if (requestedRate_ != activeRate_ || requestedChannels_ != activeChannels_) {
    const RateTable* table = findTable(requestedRate_);
    if (table && requestedChannels_ <= 7) {
      activeRate_ = requestedRate_;
      activeChannels_ = requestedChannels_;
      table_ = table;
      reset();
    } else {
      // A refused request is forgotten, so the room keeps its contents and the next call does not
      // try again.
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
    // A single back channel feeds both surrounds.
    if (count == 4) named[kRS] = named[kLS];
    if (count == 6) named[kRS] = named[kLS];
  }

  // A source outside the frame would read the next frame's samples. Mask 0x3F with a step of 2
  // silences all its inputs: the fronts need channel 3, the others channels 2, 4 and 5.
  for (Source& s : named) {
    if (s.channel < 0 || uint32_t(s.channel) >= step || (s.lfe >= 0 && uint32_t(s.lfe) >= step)) {
      s = Source{};
    }
  }
  float* outs[kInputCount];
  for (int name = 0; name < kInputCount; ++name) outs[name] = named_[name];
  // Number of leading frames the kernel has already written; the loops below finish from there, or
  // do the whole block when the set has no such kernel.
  const uint32_t first =
      kernels_->virtualizerMap ? kernels_->virtualizerMap(input, frames, step, named, outs) : 0;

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
        // Two samples of 0.5 give 0.75 instead of 1, and a sample at 1 stays at 1.
        out[i] = x + l - x * l;
      }
    } else if (s.scale != 1.0f) {
      for (uint32_t i = first; i < frames; ++i) out[i] = s.scale * in[size_t(i) * step];
    } else {
      for (uint32_t i = first; i < frames; ++i) out[i] = in[size_t(i) * step];
    }
  }
}

void Virtualizer::processChunk(uint32_t offset, uint32_t n, float* output, float gainLeft,
                               float gainRight) noexcept {
  // Must come before the line writes at the end of this function, which reuse the same circular
  // memory.
  readLines(n);

  virtualizer::ChunkWork w;
  for (int k = 0; k < kInputCount; ++k) {
    // Pointers start after the history, so negative indices reach the previous chunk's values.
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
  kernels_->virtualizerChunk(w, n);

  // Keep the newest values as the next chunk's history.
  for (auto& row : earIn_) std::memmove(row, row + n, kEarHistory * sizeof(float));
  // A chunk of one frame makes source and destination overlap, hence memmove.
  for (auto& row : primed_) std::memmove(row, row + n, kShortHistory * sizeof(float));
  for (auto& row : earSum_) std::memmove(row, row + n, kShortHistory * sizeof(float));

  // Feed the lines: frame i's values go to the start of each region at that frame's
  // position. All four regions are written in one pass, split where one of them wraps.
  const uint32_t length = memoryLength_;
  uint32_t index[kLineCount];
  for (int k = 0; k < kLineCount; ++k) {
    // Adding length keeps the unsigned difference from going below zero: position 0, length 3588
    // and start 601 give index 2988.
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
  // Ends on the last frame written, as frame 0 went to position_ + 1.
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
      // With two weights this is index 0 alone, which pairs memory[0] with the last value.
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
      // Here index is at least weights - 1, so the loads at m + r - j do not reach below the start
      // of memory.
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
