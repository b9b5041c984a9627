// quillon-gen: writes test clips for the demo, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillon::tools {

enum class ClipKind { Tones, Round, Noise, Pink, Impulse, Silence };

struct ClipOptions {
  std::string output;
  uint32_t mask = 0x63F;
  double seconds = 4.0;
  uint32_t rate = 48000;
  uint32_t bits = 16;
  ClipKind kind = ClipKind::Tones;
  double levelDb = -12.0;  // peak level of each channel's signal, dBFS
  uint32_t seed = 1;
  bool help = false;
};

// Returns an error text, empty on success.
std::string parseGenArgs(const std::vector<std::string>& args, ClipOptions& options);

// One channel's noise generator: a white source and the pink filter's state.
struct NoiseState {
  uint32_t seed = 1;  // never 0
  double pink[7] = {};
};

// Sample value (full scale 1.0) of channel `channel` of `channels` at frame `frame`; frames
// of one channel come in order (the noise kinds keep their state in noise).
double clipSample(const ClipOptions& options, uint32_t channel, uint32_t channels, uint64_t frame,
                  NoiseState& noise);

// Writes the clip; returns an error text, empty on success. Nothing is left at the output
// path on failure.
std::string writeClip(const ClipOptions& options);

int genMain(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace quillon::tools
