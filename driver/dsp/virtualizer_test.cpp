/*
 * Checks the virtualizer against a second, plain implementation and against properties of its
 * output. ReferenceVirtualizer computes one frame at a time from the same rate tables, taking
 * inputs already sorted by name, which pickNamed() prepares from client frames. renderInCalls()
 * drives the real engine over the same frames in chosen call sizes. Comparisons with the reference
 * allow a small rounding difference, while comparisons between two engine runs demand equal
 * values. The remaining tests use impulses, silence and steady levels to look at echoes, decay,
 * configuration changes, saturation, left-right balance and memory allocation.
 */
#include "driver/dsp/virtualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "testing/alloc_counter.h"

namespace quillon {
namespace {

using virtualizer::kRateTables;
using virtualizer::RateTable;

// Engine inputs by name, in the order the reference takes them.
enum Name { FL, FR, C, LS, RS, SL, SR, kNames };
using Named = std::array<std::vector<float>, kNames>;

// An unknown rate records a failure and returns the first table, so the caller still gets a valid
// reference.
const RateTable& tableFor(uint32_t rate) {
  for (const RateTable& t : kRateTables) {
    if (t.sampleRate == rate) return t;
  }
  ADD_FAILURE() << "no table for " << rate;
  return kRateTables[0];
}

// The per-frame algorithm written plainly: one circular memory holds every line, filter
// history and ear sum, each a region going backwards from the position.
class ReferenceVirtualizer {
 public:
  // Hands out consecutive offsets in one memory; a region's length is the number of past values
  // its reader needs.
  explicit ReferenceVirtualizer(uint32_t rate) : t_(tableFor(rate)), memory_(t_.memoryLength) {
    uint32_t start = 0;
    auto region = [&](uint32_t length) {
      const uint32_t r = start;
      start += length;
      return r;
    };
    // The extra weightCount holds the values read at delay + j, the furthest being delay +
    // weightCount - 1.
    for (int k = 0; k < 4; ++k) line_[k] = region(t_.lines[k].delay + t_.lines[k].weightCount);
    for (int k = 0; k < 4; ++k) {
      hpIn_[k] = region(3);
      hpOut_[k] = region(3);
    }
    for (int f = 0; f < 7; ++f) ear_[f] = region(t_.earTapCount[f]);
    for (int p = 0; p < kNames; ++p) primed_[p] = region(3);
    for (int s = 0; s < 2; ++s) sum_[s] = region(3);
    // At 48000 Hz the lines take 3288 values, the high-pass histories 24, the ear filters 124, the
    // three-tap inputs 21 and the sums 6. That is 3463 of 3588, so no region reaches round into
    // another.
    EXPECT_LE(start, t_.memoryLength);
  }

  std::vector<float> render(const Named& in, float gainLeft, float gainRight) {
    const size_t frames = in[FL].size();
    std::vector<float> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
      float x[kNames];
      for (int p = 0; p < kNames; ++p) x[p] = in[p][i];
      frame(x, out[2 * i], out[2 * i + 1]);
      // Gains come after the saturation in frame(), so a gain of 2 can take the output close to 2.
      out[2 * i] *= gainLeft;
      out[2 * i + 1] *= gainRight;
    }
    return out;
  }

 private:
  // Offset 0 is the current frame and larger offsets are older. Twice the length is added so the
  // unsigned subtraction cannot wrap: position 0, region 601 and offset 871 in a memory of 3588
  // give 7176 - 1472 = 5704, which is cell 2116.
  float& at(uint32_t region, uint32_t offset) {
    const uint32_t l = t_.memoryLength;
    return memory_[(position_ + 2 * l - region - offset) % l];
  }

  float tap3(const float (&k)[3], uint32_t region) {
    return k[0] * at(region, 0) + k[1] * at(region, 1) + k[2] * at(region, 2);
  }

  // Computes one stereo frame. The order matters: line outputs are read first, a region's offset 0
  // is written before a filter reads it, and the line inputs are stored last, to be heard again
  // only after their delay.
  void frame(const float* x, float& left, float& right) {
    // One step ages the values of all regions together. Offset 0 of a region now falls on a cell
    // that held an older value, so it is stale until written.
    position_ = (position_ + 1) % t_.memoryLength;
    float line[4];
    for (int k = 0; k < 4; ++k) {
      line[k] = 0.0f;
      for (uint32_t j = 0; j < t_.lines[k].weightCount; ++j) {
        line[k] += t_.lines[k].weights[j] * at(line_[k], t_.lines[k].delay + j);
      }
    }
    // The right front and surround drive feed 0 and the left pair feed 1, with the front negated
    // on the right only; the side inputs share feeds 2 and 3 with the centre.
    float feed[4] = {-0.5517f * x[FR] + 0.61895f * x[RS], 0.5517f * x[FL] + 0.61895f * x[LS],
                     0.56515f * x[SL] + 0.32965f * x[C], 0.56515f * x[SR] + 0.32965f * x[C]};
    const float* c = t_.highPass;
    for (int k = 0; k < 4; ++k) {
      // The input has to be stored before y is computed, since the sum reads it back at offset 0.
      // Offsets 1 and 2 then hold the two previous frames.
      at(hpIn_[k], 0) = feed[k];
      const float y =
          2.0f * (c[0] * at(hpIn_[k], 0) + c[1] * at(hpIn_[k], 1) + c[2] * at(hpIn_[k], 2) +
                  c[3] * at(hpOut_[k], 1) + c[4] * at(hpOut_[k], 2));
      // Stores the doubled result, so the feedback terms c[3] and c[4] act on real outputs and not
      // on halved ones.
      at(hpOut_[k], 0) = y;
      // Line outputs join after the high-pass, so recirculating sound is not filtered by it again.
      feed[k] = y + line[k];
    }
    float p[kNames];
    p[C] = 1.0f * x[C];
    p[FL] = 1.0f * x[FL] + 0.84066f * line[3];
    p[FR] = 1.0f * x[FR] + 0.84066f * line[0];
    p[SL] = 0.82001f * x[SL];
    p[SR] = 0.82001f * x[SR];
    p[LS] = 0.90997f * x[LS] + 1.0f * line[1];
    p[RS] = 0.90997f * x[RS] + 1.0f * line[2];
    // Halved sums and differences let one pair of filters serve both ears. A front-left value of 1
    // with a silent right enters the sum and the difference filter as 0.5 each; a front-right
    // value of 1 enters them as 0.5 and -0.5.
    const float filterIn[7] = {p[C],
                               0.5f * p[FL] + 0.5f * p[FR],
                               0.5f * p[FL] - 0.5f * p[FR],
                               0.5f * p[SL] + 0.5f * p[SR],
                               0.5f * p[SL] - 0.5f * p[SR],
                               0.5f * p[LS] + 0.5f * p[RS],
                               0.5f * p[LS] - 0.5f * p[RS]};
    float filterOut[7];
    for (int f = 0; f < 7; ++f) {
      at(ear_[f], 0) = filterIn[f];
      filterOut[f] = 0.0f;
      for (uint32_t k = 0; k < t_.earTapCount[f]; ++k) {
        filterOut[f] += t_.earTaps[f][k] * at(ear_[f], k);
      }
    }
    // The left ear adds the difference filters and the right ear subtracts them, which makes the
    // two ears mirror images for swapped inputs.
    static constexpr float kRightSign[7] = {1, 1, -1, 1, -1, 1, -1};
    float ears[2] = {0.0f, 0.0f};
    for (int f = 0; f < 7; ++f) {
      ears[0] += 1.0f * filterOut[f];
      ears[1] += kRightSign[f] * filterOut[f];
    }
    // tap3() below reads offset 0 of these regions, so the current values must be in place by now.
    for (int n = 0; n < kNames; ++n) at(primed_[n], 0) = p[n];
    const Name sides[2][4] = {{C, FL, SL, LS}, {C, FR, SR, RS}};
    float result[2];
    for (int s = 0; s < 2; ++s) {
      at(sum_[s], 0) = ears[s];
      // Smooths the ear sum over three frames. The weights add up to 2, which is why a steady
      // signal counts its ear filter gain twice in SaturatesBeforeTheGain.
      float v = 0.5f * at(sum_[s], 0) + 1.0f * at(sum_[s], 1) + 0.5f * at(sum_[s], 2);
      for (int q = 0; q < 4; ++q) v += tap3(t_.threeTap[s][q], primed_[sides[s][q]]);
      // The limits are not symmetric: 1.2 becomes 0.99996948 while -1.2 becomes -1. Values between
      // the two thresholds pass unchanged.
      if (v >= 0.9999847f)
        v = 0.99996948f;
      else if (v < -0.9999847f)
        v = -1.0f;
      result[s] = v;
    }
    left = result[0];
    right = result[1];
    // The rows have unit length and are orthogonal up to rounding, so the mix spreads the four
    // feeds over the lines without adding energy. Decay comes from the line weights, whose sums
    // lie below 1.
    static constexpr float kRows[4][4] = {{-0.1525f, -0.1003f, 0.2981f, 0.9369f},
                                          {-0.9058f, 0.2111f, -0.3674f, -0.0079f},
                                          {0.0163f, 0.8822f, 0.4677f, -0.0517f},
                                          {-0.3951f, -0.4088f, 0.7466f, -0.3456f}};
    for (int k = 0; k < 4; ++k) {
      at(line_[k], 0) = kRows[k][0] * feed[0] + kRows[k][1] * feed[1] + kRows[k][2] * feed[2] +
                        kRows[k][3] * feed[3];
    }
  }

  // Declared before memory_, because the constructor sizes memory_ from it.
  const RateTable& t_;
  std::vector<float> memory_;
  uint32_t position_ = 0;
  // Offsets of the regions behind position_, fixed by the constructor; the contents move while
  // these stay.
  uint32_t line_[4], hpIn_[4], hpOut_[4], ear_[7], primed_[kNames], sum_[2];
};

// Where a named input comes from in the client frame: channel, optional LFE channel mixed as
// x + lfe - x * lfe, scale.
struct Pick {
  Name name;
  int channel;
  int lfe = -1;
  float scale = 1.0f;
};

// Produces the reference's input from client frames. A name without a pick stays at zero, and one
// channel may serve two names, as the back centre does for LS and RS.
Named pickNamed(const std::vector<float>& frames, uint32_t step, const std::vector<Pick>& picks) {
  const size_t n = frames.size() / step;
  Named named;
  for (auto& v : named) v.assign(n, 0.0f);
  for (const Pick& p : picks) {
    for (size_t i = 0; i < n; ++i) {
      float x = frames[i * step + p.channel];
      if (p.lfe >= 0) {
        const float l = frames[i * step + p.lfe];
        x = x + l - x * l;
      }
      // Scaling follows the low-frequency mix, so it would apply to both parts of the sum.
      named[p.name][i] = p.scale == 1.0f ? x : p.scale * x;
    }
  }
  return named;
}

// A given seed yields the same samples on each run, so a failure can be repeated and two engines
// can be fed alike.
std::vector<float> noise(size_t count, uint32_t seed, float amplitude = 0.3f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(count);
  for (float& x : v) x = dist(gen);
  return v;
}

// Renders interleaved frames in calls of the given sizes (cycled).
std::vector<float> renderInCalls(Virtualizer& v, const std::vector<float>& in, uint32_t step,
                                 uint32_t channels, uint32_t mask,
                                 const std::vector<uint32_t>& calls, float gl = 2.0f,
                                 float gr = 2.0f) {
  const size_t frames = in.size() / step;
  std::vector<float> out(2 * frames);
  size_t done = 0;
  for (size_t c = 0; done < frames; ++c) {
    // The last call is cut to what remains: 1000 frames with sizes 500, 123 and 7 become calls of
    // 500, 123, 7 and 370. Sizes must be above zero for the loop to advance and at most
    // kMaxFrames, since process() ignores frames beyond that.
    const uint32_t n = uint32_t(std::min<size_t>(calls[c % calls.size()], frames - done));
    v.process(in.data() + done * step, out.data() + 2 * done, n, step, channels, mask, gl, gr);
    done += n;
  }
  return out;
}

// Largest absolute difference of two renderings; b must hold at least as many values as a.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float worst = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

TEST(VirtualizerTest, RateCodes) {
  struct Row {
    uint32_t rate, code;
    bool supported;
  };
  // 22050 and 192000 share code 0 with 48000 and differ only in being unsupported, while 96000 has
  // its own code and is still not reported as supported.
  for (const Row& r :
       {Row{48000, 0, true}, Row{44100, 1, true}, Row{32000, 2, true}, Row{96000, 16, false},
        Row{88200, 17, true}, Row{22050, 0, false}, Row{192000, 0, false}}) {
    EXPECT_EQ(Virtualizer::rateCode(r.rate), r.code) << r.rate;
    EXPECT_EQ(Virtualizer::rateSupported(r.rate), r.supported) << r.rate;
  }
}

// The generated records carry the fixed values of every rate: memory, delays, weight and tap
// counts, high-pass sections, the quoted 48 kHz weights and three-tap filters, and line
// weights that sum to each line's loop gain.
TEST(VirtualizerTest, RateTablesHoldTheFixedValues) {
  struct Row {
    uint32_t rate, code, memoryLength;
    uint32_t delays[4];
    uint32_t weights;
    uint32_t taps[7];
    float highPass[5];
  };
  const Row rows[] = {
      {48000,
       0,
       3588,
       {599, 871, 778, 1032},
       2,
       {16, 16, 16, 20, 20, 18, 18},
       {0.49066f, -0.98126f, 0.49066f, 0.98102f, -0.4816f}},
      {44100,
       1,
       3307,
       {550, 800, 715, 948},
       2,
       {15, 15, 15, 19, 19, 17, 17},
       {0.48984f, -0.97961f, 0.48984f, 0.97925f, -0.47998f}},
      {32000,
       2,
       2408,
       {399, 580, 518, 687},
       3,
       {10, 10, 10, 13, 13, 12, 12},
       {0.48602f, -0.97189f, 0.48602f, 0.97128f, -0.47263f}},
      {96000,
       16,
       7155,
       {1199, 1743, 1557, 2064},
       4,
       {34, 34, 34, 42, 42, 38, 38},
       {0.49532f, -0.99062f, 0.49532f, 0.99054f, -0.49069f}},
      {88200,
       17,
       6595,
       {1102, 1602, 1430, 1897},
       4,
       {32, 32, 32, 40, 40, 36, 36},
       {0.4949f, -0.98979f, 0.4949f, 0.98972f, -0.4899f}},
  };
  const float loopGains[4] = {0.76f, 0.67f, 0.70f, 0.62f};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    const RateTable& t = tableFor(r.rate);
    EXPECT_EQ(t.rateCode, r.code);
    EXPECT_EQ(t.memoryLength, r.memoryLength);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(t.lines[k].delay, r.delays[k]);
      EXPECT_EQ(t.lines[k].weightCount, r.weights);
      float sum = 0.0f;
      for (uint32_t j = 0; j < t.lines[k].weightCount; ++j) sum += t.lines[k].weights[j];
      EXPECT_NEAR(sum, loopGains[k], 0.01f) << "line " << k + 1;
    }
    for (int c = 0; c < 5; ++c) EXPECT_EQ(t.highPass[c], r.highPass[c]);
    for (int f = 0; f < 7; ++f) {
      EXPECT_EQ(t.earTapCount[f], r.taps[f]);
      for (uint32_t k = t.earTapCount[f]; k < virtualizer::kMaxEarTaps; ++k) {
        EXPECT_EQ(t.earTaps[f][k], 0.0f);  // the vector stage relies on zero padding
      }
    }
  }
  const RateTable& t = tableFor(48000);
  EXPECT_EQ(t.lines[0].weights[0], 0.38037f);
  EXPECT_EQ(t.lines[0].weights[1], 0.38037f);
  const float threeTap[4][3] = {{0.2784f, 0.0083f, -0.1473f},
                                {0.4125f, -0.019f, -0.1278f},
                                {0.5019f, -0.0056f, -0.0502f},
                                {0.4282f, -0.0499f, -0.0261f}};
  // Both ears must carry the same taps, so the left-right symmetry of the output does not depend
  // on which ear is looked at.
  for (int ear = 0; ear < 2; ++ear) {
    for (int q = 0; q < 4; ++q) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(t.threeTap[ear][q][k], threeTap[q][k]);
    }
  }
}

// Each client layout renders as the reference does when fed the named inputs the mapping
// table gives for it.
TEST(VirtualizerTest, MapsEachLayoutToTheNamedInputs) {
  struct Row {
    const char* name;
    uint32_t mask, step, channels, engineChannels;
    std::vector<Pick> picks;
  };
  // channels is what the client passes and engineChannels what the engine should run with. They
  // differ for quad only, where 4 becomes 5 because of the empty centre.
  const std::vector<Row> rows = {
      {"stereo", 0x3, 2, 2, 2, {{FL, 0}, {FR, 1}}},
      {"quad", 0x33, 4, 4, 5, {{FL, 0}, {FR, 1}, {LS, 2}, {RS, 3}}},
      {"5.1", 0x3F, 6, 5, 5, {{FL, 0, 3}, {C, 2}, {FR, 1, 3}, {LS, 4}, {RS, 5}}},
      {"5.1 side", 0x60F, 6, 5, 5, {{FL, 0, 3}, {C, 2}, {FR, 1, 3}, {LS, 4}, {RS, 5}}},
      {"7.1 wide",
       0xFF,
       8,
       7,
       7,
       {{FL, 0, 3}, {C, 2}, {FR, 1, 3}, {SL, 6}, {SR, 7}, {LS, 4, -1, 0.75f}, {RS, 5, -1, 0.75f}}},
      {"7.1",
       0x63F,
       8,
       7,
       7,
       {{FL, 0, 3}, {C, 2}, {FR, 1, 3}, {SL, 6}, {SR, 7}, {LS, 4, -1, 0.75f}, {RS, 5, -1, 0.75f}}},
      {"back centre", 0x107, 4, 4, 4, {{FL, 0}, {C, 2}, {FR, 1}, {LS, 3}, {RS, 3}}},
      {"unlisted", 0x7, 3, 3, 3, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 1400 frames reach past the longest 48000 Hz delay of 1032, so all four lines have answered
    // before the comparison ends.
    const std::vector<float> in = noise(1400 * row.step, row.mask);
    Virtualizer v;
    v.prepare(48000, row.channels);
    const std::vector<float> out = renderInCalls(v, in, row.step, row.channels, row.mask, {480});
    EXPECT_EQ(v.activeChannels(), row.engineChannels);
    ReferenceVirtualizer ref(48000);
    const std::vector<float> expected = ref.render(pickNamed(in, row.step, row.picks), 2.0f, 2.0f);
    // Leaves room for the rounding of sums that the engine and the reference form in a different
    // order.
    EXPECT_LT(maxDifference(out, expected), 2e-6f);
    // An unmapped mask must give exact zeros, even though the engine accepts its channel count.
    if (row.picks.empty()) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    }
  }
}

// The engine agrees with the plain per-frame algorithm at every rate with a table.
TEST(VirtualizerTest, MatchesThePlainAlgorithmAtEveryRate) {
  const std::vector<Pick> picks = {
      {FL, 0, 3}, {C, 2}, {FR, 1, 3}, {SL, 6}, {SR, 7}, {LS, 4, -1, 0.75f}, {RS, 5, -1, 0.75f}};
  // 96000 is included because it has a table: prepare() takes it although rateSupported() returns
  // false.
  for (uint32_t rate : {48000u, 44100u, 32000u, 88200u, 96000u}) {
    SCOPED_TRACE(rate);
    const std::vector<float> in = noise(size_t(rate) * 8, rate);  // one second of 7.1
    Virtualizer v;
    v.prepare(rate, 7);
    // 500 is longer than a chunk and gets split, and 7 is shorter than the ear filter history, so
    // older history has to survive several calls.
    const std::vector<float> out = renderInCalls(v, in, 8, 7, 0x63F, {500, 123, 7});
    EXPECT_EQ(v.activeRate(), Virtualizer::rateCode(rate));
    ReferenceVirtualizer ref(rate);
    const std::vector<float> expected = ref.render(pickNamed(in, 8, picks), 2.0f, 2.0f);
    EXPECT_LT(maxDifference(out, expected), 2e-6f);
  }
}

// Silence renders silence, and after a loud passage the room dies away to exact zeros
// rather than lingering in subnormal values.
TEST(VirtualizerTest, SilenceStaysSilent) {
  // Six floats a frame and 48000 frames make one second of 5.1 for each rendering below.
  Virtualizer v;
  v.prepare(48000, 5);
  const std::vector<float> silence(6 * 48000, 0.0f);
  const auto isSilent = [](const std::vector<float>& out) {
    return std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; });
  };
  // Runs on a fresh engine, so this also shows that the cleared memory makes no sound of its own.
  EXPECT_TRUE(isSilent(renderInCalls(v, silence, 6, 5, 0x3F, {480})));

  renderInCalls(v, noise(6 * 48000, 4, 0.9f), 6, 5, 0x3F, {480});
  std::vector<float> out;
  // out is replaced on each pass, so the check after the loop looks at the eighth second alone.
  for (int second = 0; second < 8; ++second) {
    out = renderInCalls(v, silence, 6, 5, 0x3F, {480});
    if (second == 0) {
      EXPECT_FALSE(isSilent(out));  // the room still rings
    }
  }
  EXPECT_TRUE(isSilent(out));
}

// The same output whatever the call sizes, and in place.
TEST(VirtualizerTest, OutputIsIndependentOfCallSizes) {
  // Expected values come from calls of 500 frames and are compared for equality, so a difference
  // in the last bit fails.
  const std::vector<float> in = noise(8 * 5000, 7);
  Virtualizer whole;
  whole.prepare(44100, 7);
  const std::vector<float> expected = renderInCalls(whole, in, 8, 7, 0x63F, {500});
  // The lists cover single frames, sizes that share no common step, and sizes around the chunk
  // limit of 400, where 401 leaves a chunk of one frame.
  for (const std::vector<uint32_t>& calls :
       {std::vector<uint32_t>{1}, {7, 499, 1, 333, 64}, {250, 251}, {398, 399, 400, 401}}) {
    Virtualizer v;
    v.prepare(44100, 7);
    EXPECT_EQ(renderInCalls(v, in, 8, 7, 0x63F, calls), expected) << calls.size();
  }
  // Kernel sets must agree bit for bit, not just closely; the message names the set that differs.
  for (const DspKernels* kernels : availableDspKernels()) {
    Virtualizer other;
    other.prepare(44100, 7);
    other.useKernels(*kernels);
    EXPECT_EQ(renderInCalls(other, in, 8, 7, 0x63F, {480}), expected)
        << simdLevelName(kernels->level);
  }
  Virtualizer inPlace;
  inPlace.prepare(44100, 7);
  std::vector<float> got;
  // Holds 500 frames of eight channels on the way in and 1000 output floats at its start on the
  // way out. It is refilled on each pass because rendering has overwritten it.
  std::vector<float> buffer(8 * 500);
  for (size_t done = 0; done < 5000; done += 500) {
    std::copy_n(in.begin() + done * 8, buffer.size(), buffer.begin());
    // Input and output are the same memory here, which works only while the engine copies its
    // inputs before writing.
    inPlace.process(buffer.data(), buffer.data(), 500, 8, 7, 0x63F, 2.0f, 2.0f);
    got.insert(got.end(), buffer.begin(), buffer.begin() + 1000);
  }
  EXPECT_EQ(got, expected);
}

// One 48 kHz stream's worth of history, then a switch to 44100 Hz: the memory is cleared once,
// so the new output equals a fresh engine's, including reverberation carried across calls.
TEST(VirtualizerTest, RateChangeClearsMemoryOnce) {
  // The noise fills the room at 48000 Hz, so anything left over after the switch would show up in
  // the comparison with the fresh engine.
  Virtualizer v;
  v.prepare(48000, 7);
  renderInCalls(v, noise(8 * 4800, 1), 8, 7, 0x63F, {480});
  std::vector<float> impulse(8 * 2000, 0.0f);
  impulse[0] = 0.5f;
  // Only records the request; the clearing happens inside the first of the following calls.
  v.prepare(44100, 7);
  const std::vector<float> out = renderInCalls(v, impulse, 8, 7, 0x63F, {300});
  EXPECT_EQ(v.activeRate(), 1u);
  Virtualizer fresh;
  fresh.prepare(44100, 7);
  // Uses other call sizes on purpose. If the switched engine cleared its room again at a later
  // call, its echoes would be missing here.
  const std::vector<float> expected = renderInCalls(fresh, impulse, 8, 7, 0x63F, {500});
  EXPECT_EQ(out, expected);
  // Frame 600 opens the third call of 300 frames and lies behind the shortest delay of 550 at
  // 44100 Hz.
  EXPECT_NE(out[2 * 600], 0.0f);  // the room's first echo arrives in a later call
}

// A configuration the engine can take clears it; one it cannot take is dropped and the
// running room keeps ringing.
TEST(VirtualizerTest, ConfigurationCheck) {
  struct Row {
    const char* name;
    uint32_t sampleRate, channels, mask;
    bool cleared;
    uint32_t activeChannels;
  };
  // The unlisted mask 0x7 with three channels is accepted and clears the room, while nine channels
  // are refused. 22050 maps to code 0, which is already active, so nothing changes.
  for (const Row& r :
       {Row{"same", 48000, 7, 0x63F, false, 7}, Row{"fewer channels", 48000, 3, 0x7, true, 3},
        Row{"too many channels", 48000, 9, 0x1FF, false, 7},
        Row{"unsupported rate keeps code 0", 22050, 7, 0x63F, false, 7},
        Row{"rate with a table", 96000, 7, 0x63F, true, 7}}) {
    SCOPED_TRACE(r.name);
    Virtualizer v;
    v.prepare(48000, 7);
    renderInCalls(v, noise(8 * 4800, 2), 8, 7, 0x63F, {480});
    v.prepare(r.sampleRate, r.channels);
    // Frames are at least eight floats wide, so the 7.1 rows find all their channels.
    const uint32_t step = std::max(8u, r.channels);
    // The input is silent, so sound in the output can only come from the room filled before the
    // change.
    const std::vector<float> out =
        renderInCalls(v, std::vector<float>(step * 480, 0.0f), step, r.channels, r.mask, {480});
    const bool silent = std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; });
    EXPECT_EQ(silent, r.cleared);
    EXPECT_EQ(v.activeChannels(), r.activeChannels);
    // Checks that a refused channel count has been put back to the active one and does not linger
    // as a request.
    EXPECT_EQ(v.requestedChannels(), r.activeChannels);
  }
}

// A steady centre signal drives both ears to a level set by the centre filter's DC gain;
// levels at or beyond full scale leave the engine saturated, before the gain.
TEST(VirtualizerTest, SaturatesBeforeTheGain) {
  // Works out the steady gain from centre input to ear: the ear filter's tap sum, doubled by the
  // three-frame smoothing, plus the three-tap path. Dividing the wanted level by it gives the
  // input to use.
  const RateTable& t = tableFor(48000);
  float dc = 0.0f;
  for (uint32_t k = 0; k < t.earTapCount[0]; ++k) dc += t.earTaps[0][k];
  const float gainDc =
      2.0f * dc + (t.threeTap[0][0][0] + t.threeTap[0][0][1] + t.threeTap[0][0][2]);
  struct Row {
    float earLevel, expected;
  };
  for (const Row& r : {Row{1.2f, 0.99996948f}, Row{-1.2f, -1.0f}, Row{0.5f, 0.5f}}) {
    SCOPED_TRACE(r.earLevel);
    Virtualizer v;
    v.prepare(48000, 5);
    std::vector<float> in(6 * 300, 0.0f);
    // Channel 2 is the centre in this layout; the other five stay silent.
    for (size_t i = 0; i < 300; ++i) in[i * 6 + 2] = r.earLevel / gainDc;
    const std::vector<float> out = renderInCalls(v, in, 6, 5, 0x3F, {300}, 2.0f, 3.0f);
    // By frame 50 the 16-tap filter and the smoothing have settled, and the shortest line needs
    // 599 frames, so the level is constant over this range.
    for (size_t i = 50; i < 300; ++i) {  // before the room answers
      // With gains of 2 and 3 a level of 1.2 gives about 1.99994 and 2.99991. Clipping after the
      // gains would bring both down to the same limit.
      EXPECT_NEAR(out[2 * i], 2.0f * r.expected, 1e-5f);
      EXPECT_NEAR(out[2 * i + 1], 3.0f * r.expected, 1e-5f);
    }
    if (r.earLevel > 1.0f) {
      // Index 200 is the left ear of frame 100, compared exactly to pin the saturation value
      // itself.
      EXPECT_EQ(out[200], 2.0f * 0.99996948f);
    }
  }
}

// Energy of a range of one ear (0 left, 1 right) and the first frame it sounds.
struct EarSpan {
  double energy = 0.0;
  // SIZE_MAX stands for a range without sound, so such a range fails a test for an early onset.
  size_t onset = SIZE_MAX;
};

// Covers frames from up to but not including to. The onset is counted from the start of out and
// not from the start of the range.
EarSpan earSpan(const std::vector<float>& out, int ear, size_t from, size_t to) {
  EarSpan s;
  for (size_t i = from; i < to; ++i) {
    const float x = out[2 * i + ear];
    s.energy += double(x) * x;
    if (x != 0.0f && s.onset == SIZE_MAX) s.onset = i;
  }
  return s;
}

// A front-left impulse reaches both ears at once through the front filters, then the room
// answers from the shortest line's delay on and dies away.
TEST(VirtualizerTest, FrontLeftImpulseAndItsEchoes) {
  Virtualizer v;
  v.prepare(48000, 7);
  std::vector<float> in(8 * 48000, 0.0f);
  in[0] = 1.0f;
  const std::vector<float> out = renderInCalls(v, in, 8, 7, 0x63F, {480});
  for (int ear : {0, 1}) {
    SCOPED_TRACE(ear);
    // The direct sound passes 16 taps and two smoothing frames, so it is over well before frame
    // 40.
    EXPECT_LT(earSpan(out, ear, 0, 40).onset, 20u);
    EXPECT_GT(earSpan(out, ear, 0, 40).energy, 0.0);
    // An exact zero is required: between the direct sound and frame 599 no line has anything to
    // deliver.
    EXPECT_EQ(earSpan(out, ear, 40, 599).energy, 0.0);
    const double early = earSpan(out, ear, 599, 12000).energy;
    const double late = earSpan(out, ear, 24000, 36000).energy;
    EXPECT_GT(late, 0.0);
    // The late half second's stretch must hold less than a hundredth of the early energy, yet more
    // than none, so the room is shown to decay and not to be cut off.
    EXPECT_LT(late, early * 0.01);
  }
  // The shortest line feeds the right front input, heard first by the right ear.
  EXPECT_EQ(earSpan(out, 1, 40, 48000).onset, 599u);
  // The left ear takes the difference of the front sum and difference filters for a right-hand
  // source, so the echo reaches it later than the right ear.
  EXPECT_GT(earSpan(out, 0, 40, 48000).onset, 599u);
}

// Level difference (dB, left over right) and onsets of a single source before the room.
struct Localisation {
  double levelDifference;
  size_t leftOnset, rightOnset;
};

// Sends a single impulse through one client channel. 350 frames end before the shortest delay of
// the rates used here, 399 at 32000 Hz, so the room does not blur the result.
Localisation localise(uint32_t rate, int channel) {
  Virtualizer v;
  v.prepare(rate, 7);
  std::vector<float> in(8 * 350, 0.0f);
  in[channel] = 1.0f;
  const std::vector<float> out = renderInCalls(v, in, 8, 7, 0x63F, {350});
  const EarSpan l = earSpan(out, 0, 0, 350);
  const EarSpan r = earSpan(out, 1, 0, 350);
  // Energies are already squared, hence the factor 10: twice the energy on the left is about 3 dB,
  // and equal ears give 0.
  return {10.0 * std::log10(l.energy / r.energy), l.onset, r.onset};
}

TEST(VirtualizerTest, SourcesAreHeardFromTheirSide) {
  for (uint32_t rate : {48000u, 44100u, 32000u, 88200u}) {
    SCOPED_TRACE(rate);
    const Localisation front = localise(rate, 0);   // FL
    const Localisation side = localise(rate, 6);    // SL
    const Localisation back = localise(rate, 4);    // BL, the left surround
    const Localisation centre = localise(rate, 2);  // C
    const Localisation right = localise(rate, 1);   // FR
    // Left-hand sources must be louder on the left by over 1 dB and not arrive later there. The
    // 0.75 scale on the back channel touches both ears alike and drops out of the ratio.
    for (const Localisation& l : {front, side, back}) {
      EXPECT_GT(l.levelDifference, 1.0);
      EXPECT_LE(l.leftOnset, l.rightOnset);
    }
    EXPECT_GT(side.levelDifference, front.levelDifference + 1.0);
    EXPECT_NEAR(centre.levelDifference, 0.0, 1e-6);
    // Mirrored sources must give mirrored differences; the tolerance is wider than for the centre
    // because the two ears are summed in different orders.
    EXPECT_NEAR(right.levelDifference, -front.levelDifference, 1e-3);
  }
}

TEST(VirtualizerTest, RenderingAllocatesNothing) {
  Virtualizer v;
  const std::vector<float> in = noise(8 * 500, 3);
  std::vector<float> out(2 * 500);
  // Opened after the vectors exist, so their own allocations are not counted.
  testing::AllocationScope scope;
  v.prepare(44100, 7);
  for (int i = 0; i < 20; ++i) v.process(in.data(), out.data(), 500, 8, 7, 0x63F, 2.0f, 2.0f);
  // Changes rate and layout inside the scope, so the clearing of the room is covered too. The new
  // call needs 333 frames of 6 floats, 1998 of the 4000 available.
  v.prepare(48000, 5);
  v.process(in.data(), out.data(), 333, 6, 5, 0x3F, 2.0f, 2.0f);
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace quillon
