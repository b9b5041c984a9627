// The steered matrix engine of the Pro Logic II decoder: turns one input pair into seven
// outputs (left, centre, right, left/right surround, left/right back) through a 2 x 5 matrix
// whose coefficients follow a closed steering loop.
//
// Numerics: all state is f32. Constants written with many digits are f64 and their products
// with f32 values are formed in f64 and rounded to f32; short constants are f32. Intermediate
// values are clamped by the decoder's saturation rule (decoderSat) before they are stored.
//
// Plain data, no allocation; everything runs on the stream's processing thread only. The
// per-frame work runs in the kernel set the engine is given (driver/dsp/kernels/), which
// evaluates the steering loop in a shorter form than the definition (see
// matrix_decoder_kernel.h); every set gives the same results bit for bit.
#pragma once

#include <array>
#include <cstdint>

#include "driver/dsp/kernels/dsp_kernels.h"

namespace quillon {

// The decoder's saturation ceiling (the f32 nearest 0.999969).
inline constexpr float kDecoderSatMax = 0.999969f;

// Above 1.0 becomes kDecoderSatMax, below -1.0 becomes -1.0; everything else is unchanged.
inline float decoderSat(float x) noexcept {
  const float floored = x < -1.0f ? -1.0f : x;
  return x > 1.0f ? kDecoderSatMax : floored;
}

// The definitions of the fast logarithm and exponential, value for value; the engine's
// steering uses equivalent forms with fewer dependent steps.
// log2(x) / 16 in -1 ... 0 (0 from 0.999969 up, -1 at or below 2^-16).
float fastLog2(float x) noexcept;
// 2^(16 x) for -1 < x < 0 (2^-16 at or below -1, 0.999969 from 0 up).
float fastExp2(float x) noexcept;

// The offset the steering adds to each envelope before its logarithm.
inline constexpr float kEnvelopeOffset = 1.5556349182e-05f;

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
  // s1, s2 as derived from t after each steering (the recursion itself carries t).
  float s1, s2;
  // The steering's smoothed values as the arguments of w1 ... w4's exponential:
  // t = 16 (-0.24 -/+ (-0.2375 s)) - 1/2 with s1 in the first two lanes and s2 in the others.
  alignas(16) std::array<float, 4> t;
  // Envelopes of the left, right, sum and difference control signals, plus kEnvelopeOffset.
  alignas(16) std::array<float, 4> e;
  alignas(16) std::array<float, 12> c;  // c0 ... c9; the last two stay 0
  // The last steering's coefficient targets are still to be formed: the coefficients take
  // them after the next frame's outputs (the definition's per-frame increments d0 ... d9).
  int32_t targetsDue;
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
  // been reset since reset(). Returns false for a word the engine has no tables for (a
  // rate without constants, a mode code other than 2, 3 and 7); the engine must not run then.
  bool configure(uint32_t word1, uint32_t word2) noexcept;

  // Only after a successful configure().
  // The frame path: reads the pair from frame[0] and frame[1] and writes the seven outputs to
  // their slots (slot 3 keeps its value). Then steer() must run once.
  void processFrame(float* frame) noexcept { kernels_->decoderFrame(state, config, frame); }
  void steer() noexcept { kernels_->decoderSteer(state, config); }

  // processFrame and steer over `count` frames of 8 values, with the same results: span by
  // span, the steering recursion first, then the outputs across the span.
  void process(float* frames, uint32_t count) noexcept {
    kernels_->decoderRun(state, config, frames, count);
  }

  // The steering recursion alone over `count` frames, for measuring its own speed. It
  // writes no outputs and leaves the matrix state behind: only reset() follows it.
  void processSteeringOnly(const float* frames, uint32_t count) noexcept {
    kernels_->decoderSteeringOnly(state, config, frames, count);
  }

  // Clears the history: the next configure() puts the state to its values after a reset.
  void reset() noexcept { state.marker = 0; }

  // Runs with another kernel set than the chain's own (dspKernels()); the results are the
  // same bit for bit.
  void useKernels(const DspKernels& kernels) noexcept { kernels_ = &kernels; }

  // Open for tests and diagnostics; only the processing thread touches them.
  MatrixEngineState state{};  // marker 0: the first configure() resets
  MatrixEngineConfig config;

 private:
  const DspKernels* kernels_ = &dspKernels();
};

}  // namespace quillon
