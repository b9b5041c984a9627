// quillon-loudness: integrated loudness of WAV files after ITU-R BS.1770 (K-weighting,
// 400 ms blocks with 75 % overlap, absolute gate at -70 LKFS, relative gate 10 LU below).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillon::tools {

// Weight of a channel by its speaker-position bit: 0 for the low-frequency channel, 1.41
// for the surround positions (back and side), 1 for the others.
double loudnessWeight(uint32_t positionBit);

// Integrated loudness in LKFS of interleaved samples (full scale 1.0) at rate; channel i
// sits at positionBits[i]. Returns -HUGE_VAL when every block falls below the gates.
double integratedLoudness(const std::vector<float>& samples, uint32_t rate,
                          const std::vector<uint32_t>& positionBits);

// The command: prints "FILE: L LUFS" per file (or JSON). Returns 0, 1 (a file could not be
// read) or 2 (bad command line).
int loudnessMain(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace quillon::tools
