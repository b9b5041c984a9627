/*
 * Measures the integrated loudness of WAV files, or of a time range in them. loudnessMain reads
 * the samples and finds a speaker position for each channel, which integratedLoudness needs for
 * its weights. That function filters each channel, averages its power over 100 ms steps and joins
 * the steps into overlapping 400 ms blocks; a first mean over the louder blocks sets the gate for
 * the final mean. A file that cannot be read is reported and passed over, and the exit status
 * becomes 1.
 */
#include "tools/loudness.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "driver/dsp/wav_chunks.h"
#include "tools/wav_io.h"

namespace quillon::tools {
namespace {

constexpr char kUsage[] =
    "usage: quillon-loudness [--from S] [--until S] [--json] FILE.wav...\n"
    "Integrated loudness (ITU-R BS.1770) of each file, in LUFS; --from and --until measure a\n"
    "part only (seconds).\n";

// A second-order filter whose coefficients are already divided by a0. It remembers the last two
// inputs and outputs, so each channel needs its own and must feed it samples in order.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value is moved first; the other way round both would hold the newest sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The two stages of the K-weighting filter (a high shelf for the head, then the RLB
// high-pass), designed for any rate from their analogue prototypes; at 48 kHz they give the
// coefficients the recommendation tabulates.
Biquad headShelf(uint32_t rate) {
  const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
  // The tangent makes the digital filter meet the analogue one exactly at f0. It holds for an f0
  // below half the sample rate.
  const double k = std::tan(M_PI * f0 / rate);
  const double vh = std::pow(10.0, gainDb / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad highPass(uint32_t rate) {
  const double f0 = 38.13547087602444, q = 0.5003270373238773;
  const double k = std::tan(M_PI * f0 / rate);
  const double a0 = 1.0 + k / q + k * k;
  // The numerator is left undivided by a0, as the recommendation tabulates it. Its terms add up to
  // 0, so a constant offset is filtered out.
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// The constant offsets the filter's gain near 1 kHz: a full-scale sine there in one front channel
// has power 0.5 before filtering and reads about -3.01. Zero power gives minus infinity.
double toLkfs(double weightedPower) { return -0.691 + 10.0 * std::log10(weightedPower); }

}  // namespace

double loudnessWeight(uint32_t positionBit) {
  switch (positionBit) {
    case 0x8:  // low frequency
      return 0.0;
    case 0x10:
    case 0x20:
    case 0x100:
    case 0x200:
    case 0x400:  // back and side
      // About 1.5 dB more than the front speakers.
      return 1.41;
    default:
      return 1.0;
  }
}

// Samples are interleaved, with one position bit per channel in the same order. Minus infinity
// stands for silence, for input with no block above the gates and for missing channels or rate.
double integratedLoudness(const std::vector<float>& samples, uint32_t rate,
                          const std::vector<uint32_t>& positionBits) {
  const size_t channels = positionBits.size();
  if (channels == 0 || rate == 0) return -HUGE_VAL;
  const size_t frames = samples.size() / channels;
  const size_t step = rate / 10;  // 100 ms: a quarter of a 400 ms block
  // A tail shorter than one step is left out.
  const size_t steps = frames / step;
  // Mean square of each channel's K-weighted signal over every 100 ms step.
  std::vector<std::vector<double>> stepPower(channels, std::vector<double>(steps));
  for (size_t c = 0; c < channels; ++c) {
    // Created once per channel and kept through all its steps, because restarting them at a step
    // would add a transient there.
    Biquad shelf = headShelf(rate), hp = highPass(rate);
    for (size_t s = 0; s < steps; ++s) {
      double sum = 0;
      for (size_t f = s * step; f < (s + 1) * step; ++f) {
        const double y = hp.run(shelf.run(samples[f * channels + c]));
        sum += y * y;
      }
      stepPower[c][s] = sum / step;
    }
  }
  struct Block {
    std::vector<double> power;  // per channel
    double loudness;
  };
  std::vector<Block> blocks;
  // A block starts at every step, so neighbours share three quarters of their samples. One second
  // has 10 steps and gives 7 blocks; less than 400 ms gives none.
  for (size_t s = 0; s + 4 <= steps; ++s) {
    Block block{std::vector<double>(channels), 0.0};
    double weighted = 0;
    for (size_t c = 0; c < channels; ++c) {
      // The steps are equally long, so the mean of their four means is the mean over the block.
      block.power[c] =
          (stepPower[c][s] + stepPower[c][s + 1] + stepPower[c][s + 2] + stepPower[c][s + 3]) / 4.0;
      weighted += loudnessWeight(positionBits[c]) * block.power[c];
    }
    block.loudness = toLkfs(weighted);
    blocks.push_back(std::move(block));
  }
  // Mean weighted power of the blocks above a gate.
  auto gatedPower = [&](double gate) {
    std::vector<double> sum(channels, 0.0);
    size_t count = 0;
    for (const Block& block : blocks) {
      // Silent blocks, at minus infinity, drop out here as well.
      if (block.loudness <= gate) continue;
      for (size_t c = 0; c < channels; ++c) sum[c] += block.power[c];
      ++count;
    }
    double weighted = 0;
    for (size_t c = 0; c < channels; ++c) weighted += loudnessWeight(positionBits[c]) * sum[c];
    // 0 reports that no block passed, and avoids dividing by zero.
    return count ? weighted / count : 0.0;
  };
  const double absolute = gatedPower(-70.0);
  if (absolute <= 0) return -HUGE_VAL;
  // If the first pass gives -20, the second takes the blocks above -30, so quiet passages do not
  // pull the result down.
  const double relative = gatedPower(toLkfs(absolute) - 10.0);
  return relative > 0 ? toLkfs(relative) : -HUGE_VAL;
}

int loudnessMain(const std::vector<std::string>& args, FILE* out, FILE* err) {
  // A negative until means the end of the file; the option itself refuses negative times.
  double from = 0, until = -1;
  bool json = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, out);
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--from" || a == "--until") {
      char* end = nullptr;
      const double v = i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : -1;
      if (i + 1 >= args.size() || !end || *end || !(v >= 0)) {
        std::fprintf(err, "quillon-loudness: %s takes a time in seconds\n%s", a.c_str(), kUsage);
        return 2;
      }
      (a == "--from" ? from : until) = v;
      ++i;
    } else if (a.starts_with("-")) {
      std::fprintf(err, "quillon-loudness: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(err, "quillon-loudness: expected at least one FILE.wav\n%s", kUsage);
    return 2;
  }
  int status = 0;
  for (const std::string& path : files) {
    if (const std::string damage = damagedWavChunk(path); !damage.empty()) {
      std::fprintf(err, "quillon-loudness: %s: %s\n", path.c_str(), damage.c_str());
      status = 1;
      continue;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
      std::fprintf(err, "quillon-loudness: cannot read %s: %s\n", path.c_str(),
                   sf_strerror(nullptr));
      status = 1;
      continue;
    }
    const uint32_t channels = static_cast<uint32_t>(info.channels);
    uint32_t mask = readWavChannelMask(path);
    // A mask whose bit count differs from the channel count cannot assign a position to each
    // channel, so the usual layout for that count replaces it.
    if (std::popcount(mask) != static_cast<int>(channels)) mask = usualChannelMask(channels);
    std::vector<uint32_t> bits;
    // WAV channels are interleaved in the order of their mask bits, lowest first. 0x60F gives 0x1,
    // 0x2, 0x4, 0x8, 0x200 and 0x400, so the last two channels get the side weight. The loop also
    // ends when the bit is shifted out.
    for (uint32_t bit = 1; bit && bits.size() < channels; bit <<= 1) {
      if (mask & bit) bits.push_back(bit);
    }
    while (bits.size() < channels) bits.push_back(0x1);  // unknown layout: front weights
    const sf_count_t first = static_cast<sf_count_t>(from * info.samplerate);
    const sf_count_t last =
        until < 0
            ? info.frames
            : std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(until * info.samplerate));
    std::vector<float> samples;
    // A range that is empty or starts past the end leaves no samples, and the file is then
    // reported like a silent one.
    if (last > first) {
      samples.resize(static_cast<size_t>(last - first) * channels);
      sf_seek(file, first, SEEK_SET);
      // The read runs first and fills the buffer; the resize then cuts it to the frames that
      // arrived.
      samples.resize(static_cast<size_t>(sf_readf_float(file, samples.data(), last - first)) *
                     channels);
    }
    sf_close(file);
    const double lufs = integratedLoudness(samples, static_cast<uint32_t>(info.samplerate), bits);
    if (json) {
      // JSON has no infinity, so silence is written as null.
      if (std::isfinite(lufs)) {
        std::fprintf(out, "{\"file\": \"%s\", \"lufs\": %.2f}\n", path.c_str(), lufs);
      } else {
        std::fprintf(out, "{\"file\": \"%s\", \"lufs\": null}\n", path.c_str());
      }
    } else if (std::isfinite(lufs)) {
      std::fprintf(out, "%s: %.2f LUFS\n", path.c_str(), lufs);
    } else {
      std::fprintf(out, "%s: silent\n", path.c_str());
    }
  }
  return status;
}

}  // namespace quillon::tools
