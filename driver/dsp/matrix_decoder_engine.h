// The steered matrix engine of the Pro Logic II decoder: turns one input pair into seven
// outputs (left, centre, right, left/right surround, left/right back) through a 2 x 5 matrix
// whose coefficients follow a closed steering loop.
//
// Numerics: all state is f32. Constants written with many digits are f64 and their products
// with f32 values are formed in f64 and rounded to f32; short constants are f32. Intermediate
// values are clamped by the decoder's saturation rule (decoderSat) before they are stored.
//
// Plain data, no allocation; everything runs on the stream's processing thread only.
#pragma once

#include <array>
#include <cstdint>

namespace quillon {

// The decoder's saturation ceiling (the f32 nearest 0.999969).
inline constexpr float kDecoderSatMax = 0.999969f;

// Above 1.0 becomes kDecoderSatMax, below -1.0 becomes -1.0; everything else is unchanged.
inline float decoderSat(float x) noexcept {
  const float floored = x < -1.0f ? -1.0f : x;
  return x > 1.0f ? kDecoderSatMax : floored;
}

// log2(x) / 16 in -1 ... 0 (0 from 0.999969 up, -1 at or below 2^-16).
float fastLog2(float x) noexcept;
// 2^(16 x) for -1 < x < 0 (2^-16 at or below -1, 0.999969 from 0 up).
float fastExp2(float x) noexcept;

// Constants of one sample rate.
struct MatrixRateConstants {
  uint32_t rate;
  uint32_t lookAhead;  // ring values (two per frame)
  float stage1[5];     // a1, a2, b0, b1, b2
  float stage2[5];     // a1, a2, b0, b1, b2
  float shelf[3];      // a1, b0, b1
  float envelope;      // k
  float envelopeKeep;  // 1 - k
  float smoothA;
  float smoothB;
  float balanceStep;
  int32_t hold;  // frames
};

// Constants for a rate index (0 ... 7) or null when the engine has none for that rate.
const MatrixRateConstants* matrixRateConstants(uint32_t rateIndex) noexcept;

// Basis vectors of table set 1, 2 or 3: base, V1 ... V6, one value per coefficient c0 ... c9
// (and two zero lanes).
using MatrixBasis = float[7][12];
const MatrixBasis& matrixBasis(uint32_t tableSet) noexcept;

// Slots of an 8-value frame that the seven outputs go to (the sixth output has none).
struct MatrixSlots {
  static constexpr int kLeft = 0, kRight = 1, kCentre = 2, kLowFrequency = 3;
  static constexpr int kLeftBack = 4, kRightBack = 5, kLeftSurround = 6, kRightSurround = 7;
};

struct MatrixBiquadState {
  float x1, x2, y1, y2;
};

struct MatrixShelfState {
  float x1, y1;
};

struct MatrixEngineState {
  static constexpr int16_t kResetMarker = 2097;
  static constexpr uint32_t kRingSize = 2048;

  int16_t marker;
  float gainL, gainR;
  std::array<float, 7> w;  // w[1] ... w[6]; w[0] unused
  float s1, s2;
  alignas(16) std::array<float, 4> e;
  alignas(16) std::array<float, 12> c;  // c0 ... c9; the last two stay 0
  alignas(16) std::array<float, 12> d;
  float x5, p1, p2;
  std::array<MatrixBiquadState, 2> stage1;  // left, right
  std::array<MatrixBiquadState, 2> stage2;
  std::array<MatrixShelfState, 4> shelf;  // left surround, right surround, left back, right back
  std::array<float, kRingSize> ring;
  int16_t ringPos;
  int32_t holdCounter;

  // Every field to its value after a reset, the marker included.
  void reset() noexcept;
};

struct MatrixEngineConfig {
  uint32_t rateIndex = 0;
  uint32_t modeCode = 0;
  bool autoBalance = false;
  uint32_t balanceStep = 3;  // k, 0 ... 6
  uint32_t param2Value = 7;  // b, 0 ... 15
  float shiftGain = 0.0f;    // g
  uint32_t param1Index = 0;
  float spreadGain = 0.0f;
  float centreScale = 0.0f;
  bool param3Flag = false;
  bool param5Flag = false;
  bool surroundShelf = false;
  bool invertRightSurround = false;
  uint32_t tableSet = 1;  // 1, 2 or 3
  const MatrixRateConstants* rate = nullptr;
};

class MatrixDecoderEngine {
 public:
  // Reloads the configuration from the two words, first resetting the state when it has not
  // been reset since invalidate(). Returns false for a word the engine has no tables for (a
  // rate without constants, a mode code other than 2, 3 and 7); the engine must not run then.
  bool configure(uint32_t word1, uint32_t word2) noexcept;

  // Only after a successful configure().
  // The frame path: reads the pair from frame[0] and frame[1] and writes the seven outputs to
  // their slots (slot 3 is never written). Then steer() must run once.
  void processFrame(float* frame) noexcept;
  void steer() noexcept;

  // processFrame and steer over `count` frames of 8 values, with the same results, in two
  // passes per block: a serial one that runs only the steering recursion and records its
  // per-frame results, then one that forms the outputs from them.
  void run(float* frames, uint32_t count) noexcept;

  // The serial pass alone over `count` frames, for measuring the recursion's own speed. It
  // writes no outputs and leaves the matrix state behind: only invalidate() follows it.
  void runSteeringOnly(const float* frames, uint32_t count) noexcept;

  // The next configure() resets the state.
  void invalidate() noexcept { state.marker = 0; }

  // Open for tests and diagnostics; only the processing thread touches them.
  MatrixEngineState state{};  // marker 0: the first configure() resets
  MatrixEngineConfig config;

  static constexpr uint32_t kBlockFrames = 128;

 private:
  // What the serial pass records per frame of a block, and the targets formed from it.
  struct Track {
    alignas(16) float weights[kBlockFrames][4];  // w1 ... w4 after the frame's steering
    alignas(16) float s1[kBlockFrames];
    alignas(16) float s2[kBlockFrames];
    alignas(16) float xL[kBlockFrames];  // the pair after gain and balance
    alignas(16) float xR[kBlockFrames];
    alignas(16) float x5[kBlockFrames];
    alignas(16) float p1[kBlockFrames];
    alignas(16) float p2[kBlockFrames];
    alignas(16) float w5[kBlockFrames];  // scaled
    alignas(16) float w6[kBlockFrames];
    alignas(16) float targets[kBlockFrames][12];
  };

  // The passes over one block of at most kBlockFrames frames.
  template <bool kRecord>
  void steeringPass(const float* frames, uint32_t n) noexcept;
  void targetPass(uint32_t n) noexcept;
  void outputPass(float* frames, uint32_t n) noexcept;

  Track track_{};
};

}  // namespace quillon
