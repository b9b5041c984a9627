// Finds the noise bursts of a stereo recording and measures each: where it starts, how much
// louder the left ear is than the right, and how many frames the left ear lags the right at
// the peak of their cross-correlation (within ±2 ms).
//   burst_meter RECORDING.wav [--floor DB]
// A burst is a stretch of at least 100 ms whose 10 ms level stands FLOOR dB (default 20)
// above the recording's background: the level that a quarter of its 10 ms windows stay below
// (what plays besides the bursts, or silence). Prints one line per burst:
//   burst START_S LEFT_MINUS_RIGHT_DB LEFT_LAG_FRAMES
// Exits 0, or 2 on bad input.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--floor")) {
    std::fprintf(stderr, "usage: burst_meter RECORDING.wav [--floor DB]\n");
    return 2;
  }
  const double floorDb = argc == 4 ? std::atof(argv[3]) : 20.0;
  SF_INFO info{};
  SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
  if (!f || info.channels != 2) {
    std::fprintf(stderr, "burst_meter: %s is not a stereo sound file\n", argv[1]);
    if (f) sf_close(f);
    return 2;
  }
  std::vector<double> s(static_cast<size_t>(info.frames) * 2);
  sf_readf_double(f, s.data(), info.frames);
  sf_close(f);
  const size_t frames = static_cast<size_t>(info.frames);
  const size_t window = static_cast<size_t>(info.samplerate) / 100;
  if (window == 0 || frames < 2 * window) {
    std::fprintf(stderr, "burst_meter: %s is too short\n", argv[1]);
    return 2;
  }
  auto left = [&](size_t i) { return s[2 * i]; };
  auto right = [&](size_t i) { return s[2 * i + 1]; };

  std::vector<double> level(frames / window);
  for (size_t w = 0; w < level.size(); ++w) {
    double sum = 0;
    for (size_t i = w * window; i < (w + 1) * window; ++i) sum += left(i) * left(i) + right(i) * right(i);
    level[w] = 10 * std::log10(sum / double(window) + 1e-20);
  }
  std::vector<double> sorted = level;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 4, sorted.end());
  const double background = sorted[sorted.size() / 4];
  const size_t shortest = 10;  // windows: 100 ms
  const int reach = info.samplerate / 500;
  for (size_t w = 0; w < level.size();) {
    if (level[w] < background + floorDb) {
      ++w;
      continue;
    }
    size_t end = w;
    while (end < level.size() && level[end] >= background + floorDb) ++end;
    if (end - w >= shortest) {
      const size_t from = w * window + size_t(reach), to = end * window - size_t(reach);
      double l = 0, r = 0;
      for (size_t i = from; i < to; ++i) {
        l += left(i) * left(i);
        r += right(i) * right(i);
      }
      int lag = 0;
      double best = -1e300;
      for (int d = -reach; d <= reach; ++d) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += left(size_t(long(i) + d)) * right(i);
        if (sum > best) {
          best = sum;
          lag = d;
        }
      }
      std::printf("burst %.3f %+.1f %d\n", double(w * window) / info.samplerate,
                  10 * std::log10((l + 1e-20) / (r + 1e-20)), lag);
    }
    w = end;
  }
  return 0;
}
