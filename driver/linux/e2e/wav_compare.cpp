// Compares a recording with a reference rendering of the same clip: aligns them on their
// first sound, then reports the largest and the RMS difference in 16-bit steps.
//   wav_compare RECORDING.wav REFERENCE.wav [--from S] [--until S] [--max-lsb N] [--rms-lsb N]
// Exits 0 when both limits hold, 1 when not, 2 on bad input.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool load(const char* path, std::vector<double>& samples, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) {
    std::fprintf(stderr, "wav_compare: cannot open %s\n", path);
    return false;
  }
  if (info.channels != 2) {
    std::fprintf(stderr, "wav_compare: %s is not stereo\n", path);
    sf_close(f);
    return false;
  }
  samples.resize(static_cast<size_t>(info.frames) * 2);
  sf_readf_double(f, samples.data(), info.frames);
  sf_close(f);
  for (double& s : samples) s *= 32768.0;  // in 16-bit steps
  rate = info.samplerate;
  return true;
}

long firstSound(const std::vector<double>& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > 64.0) return static_cast<long>(i / 2);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wav_compare RECORDING REFERENCE [--from S] [--until S] "
                         "[--max-lsb N] [--rms-lsb N]\n");
    return 2;
  }
  double from = 0, until = 1e9, maxLsb = 32, rmsLsb = 6;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (opt == "--from") from = v;
    else if (opt == "--until") until = v;
    else if (opt == "--max-lsb") maxLsb = v;
    else if (opt == "--rms-lsb") rmsLsb = v;
    else return 2;
  }
  std::vector<double> rec, ref;
  int recRate = 0, refRate = 0;
  if (!load(argv[1], rec, recRate) || !load(argv[2], ref, refRate)) return 2;
  const long recStart = firstSound(rec), refStart = firstSound(ref);
  if (recStart < 0 || refStart < 0 || recRate != refRate) {
    std::fprintf(stderr, "wav_compare: no sound to align on (or rates differ)\n");
    return 1;
  }
  const long refFrames = static_cast<long>(ref.size() / 2);
  const long begin = std::max<long>(static_cast<long>(from * refRate), 0);
  const long end = std::min<long>(static_cast<long>(until * refRate), refFrames);
  // The first sound gives a rough offset; the start of the compared part refines it (and
  // follows a cycle the server dropped before it).
  long offset = recStart - refStart;
  {
    // The lag with the least squared difference over a window of both channels.
    const long at = std::max(begin, refStart);
    const long window = std::min<long>(4096, end - at);
    const long recFrames = static_cast<long>(rec.size() / 2);
    double best = 1e300;
    long bestOffset = offset;
    for (long o = offset - 4096; o <= offset + 4096; ++o) {
      if (at + o < 0 || at + window + o > recFrames) continue;
      double sse = 0;
      for (long f = at; f < at + window && sse < best; ++f) {
        const double dl = rec[(f + o) * 2] - ref[f * 2];
        const double dr = rec[(f + o) * 2 + 1] - ref[f * 2 + 1];
        sse += dl * dl + dr * dr;
      }
      if (sse < best) {
        best = sse;
        bestOffset = o;
      }
    }
    offset = bestOffset;
  }
  double worst = 0, sum = 0;
  long compared = 0;
  for (long f = begin; f < end; ++f) {
    const long r = f + offset;
    if (r < 0 || r >= static_cast<long>(rec.size() / 2)) continue;
    for (int c = 0; c < 2; ++c) {
      const double d = rec[r * 2 + c] - ref[f * 2 + c];
      worst = std::max(worst, std::fabs(d));
      sum += d * d;
    }
    ++compared;
  }
  if (compared < (end - begin) * 9 / 10 || compared == 0) {
    std::fprintf(stderr, "wav_compare: the recording covers only %ld of %ld frames\n", compared,
                 end - begin);
    return 1;
  }
  const double rms = std::sqrt(sum / (2.0 * compared));
  std::printf("offset %ld frames, compared %ld frames, max %.1f lsb, rms %.2f lsb\n", offset,
              compared, worst, rms);
  // A cycle the server dropped shows as a run of exact silence where the reference sounds.
  long gaps = 0, run = 0;
  for (long f = begin; f < end; ++f) {
    const long r = f + offset;
    if (r < 0 || r >= static_cast<long>(rec.size() / 2)) continue;
    const bool silent = rec[r * 2] == 0 && rec[r * 2 + 1] == 0;
    const bool sounds = ref[f * 2] != 0 || ref[f * 2 + 1] != 0;
    run = silent && sounds ? run + 1 : 0;
    if (run == 64) ++gaps;
  }
  if (gaps > 0) std::printf("%ld silent gaps in the recording: dropped cycles\n", gaps);
  return worst <= maxLsb && rms <= rmsLsb ? 0 : 1;
}
