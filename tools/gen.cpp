/*
 * Turns command-line options into a test clip, computing it sample by sample and writing it as a
 * PCM WAV file. genMain runs parseGenArgs and then writeClip; an error text from the first gives
 * exit code 2, from the second 1. writeClip asks clipSample for each channel of each frame in
 * rising order and keeps one NoiseState per channel, because the noise kinds continue from their
 * last call. The clip grows in a temporary file that is renamed to the output path as the last
 * step.
 */
#include "tools/gen.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "protocol/parse_number.h"
#include "protocol/speaker_layouts.h"
#include "tools/wav_io.h"

namespace quillon::tools {
namespace {

const char kUsage[] =
    "usage: quillon-gen [options] OUTPUT.wav\n"
    "Writes a PCM WAV test clip.\n"
    "\n"
    "  --layout NAME|0xMASK   mono, stereo, quad, 5.1, 5.1-side, 7.1, 7.1-wide or a speaker\n"
    "                         mask (default 7.1 = 0x63F)\n"
    "  --seconds S            length (default 4)\n"
    "  --rate HZ              sample rate (default 48000)\n"
    "  --bits 16|24           sample width (default 16)\n"
    "  --kind KIND            tones: a steady tone of its own pitch on every channel\n"
    "                         round: each channel in turn, half a second at a time\n"
    "                         noise: independent white noise on every channel\n"
    "                         pink: independent pink noise on every channel\n"
    "                         impulse: one impulse per channel, a quarter second apart\n"
    "                         silence\n"
    "                         (default tones)\n"
    "  --level DB             peak level in dBFS, -96..0 (default -12)\n"
    "  --seed N               noise seed (default 1)\n"
    "  -h, --help             show this help\n";

// The state must not be 0: shifts and exclusive ors of 0 give 0 again, and the noise would be
// stuck at one value.
uint32_t xorshift(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Uniform in [-1, 1).
double white(uint32_t& s) { return static_cast<double>(xorshift(s)) / 2147483648.0 - 1.0; }

}  // namespace

// Stops at the first error, with the options before it already stored in o. A help option also
// ends the scan, so what follows it is not checked and no output name is needed.
std::string parseGenArgs(const std::vector<std::string>& args, ClipOptions& o) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o.help = true;
      return {};
    }
    // A lone "-" counts as a file name. Options that reach this point need a value.
    if (a.size() > 1 && a[0] == '-') {
      if (i + 1 >= args.size()) return a + " needs a value";
      // Taken whatever it starts with, so "--level -12" reads -12 as the value and not as an
      // option.
      const std::string& v = args[++i];
      char* end = nullptr;
      errno = 0;
      if (a == "--layout") {
        if (const SpeakerLayout* layout = speakerLayoutNamed(v)) {
          o.mask = layout->mask;
        } else {
          uint32_t m = 0;
          // At most eight speakers: 0x63F has eight bits set and passes, 0x7FF has eleven and is
          // refused. The lower bound 1 keeps the channel count above zero for writeClip.
          if (!parseNumber(v, 1, 0x7FF, m) || std::popcount(m) > 8) return "unknown layout " + v;
          o.mask = m;
        }
      } else if (a == "--seconds") {
        o.seconds = std::strtod(v.c_str(), &end);
        // strtod accepts "nan", which fails every comparison, so the lower bound is written as a
        // negated >= to refuse it. An empty value needs its own test, since *end is then the
        // terminator as after a good number.
        if (errno || *end || v.empty() || !(o.seconds >= 0) || o.seconds > 3600) {
          return "--seconds takes 0..3600, not " + v;
        }
      } else if (a == "--rate") {
        if (!parseNumber(v, 8000, 384000, o.rate, 10)) {
          return "--rate takes 8000..384000, not " + v;
        }
      } else if (a == "--bits") {
        if (v != "16" && v != "24") return "--bits takes 16 or 24, not " + v;
        o.bits = v == "16" ? 16 : 24;
      } else if (a == "--kind") {
        if (v == "tones") o.kind = ClipKind::Tones;
        else if (v == "round") o.kind = ClipKind::Round;
        else if (v == "noise") o.kind = ClipKind::Noise;
        else if (v == "pink") o.kind = ClipKind::Pink;
        else if (v == "impulse") o.kind = ClipKind::Impulse;
        else if (v == "silence") o.kind = ClipKind::Silence;
        else return "unknown kind " + v;
      } else if (a == "--level") {
        o.levelDb = std::strtod(v.c_str(), &end);
        if (errno || *end || v.empty() || !(o.levelDb >= -96) || o.levelDb > 0) {
          return "--level takes -96..0, not " + v;
        }
      } else if (a == "--seed") {
        if (!parseNumber(v, 0, UINT32_MAX, o.seed, 10)) return "--seed takes 0..4294967295";
      } else {
        return "unknown option " + a;
      }
      continue;
    }
    files.push_back(a);
  }
  if (files.size() != 1) return "expected one OUTPUT.wav";
  o.output = files[0];
  return {};
}

double clipSample(const ClipOptions& o, uint32_t channel, uint32_t channels, uint64_t frame,
                  NoiseState& noise) {
  // Decibels to amplitude: -20 dB gives 0.1, the default -12 dB about 0.25.
  const double peak = std::pow(10.0, o.levelDb / 20.0);
  const double t = static_cast<double>(frame) / o.rate;
  switch (o.kind) {
    // Channel 4 is thus an octave up at 440 Hz, and channel 7, the highest, near 740 Hz.
    case ClipKind::Tones:
      // A pitch per channel, a minor third apart from 220 Hz.
      return peak * std::sin(2 * M_PI * 220.0 * std::pow(2.0, channel / 4.0) * t);
    case ClipKind::Round: {
      // Half-second slots: at 48000 Hz a slot is 24000 frames, so frame 60000 lies in slot 2 and
      // only channel 2 sounds. Eight channels take four seconds for a full turn. The rate must be
      // at least 2 here, or the division is by zero; parseGenArgs asks for 8000 or more.
      const uint64_t slot = frame / (o.rate / 2);
      if (slot % channels != channel) return 0.0;
      return peak * std::sin(2 * M_PI * 440.0 * t);
    }
    case ClipKind::Noise:
      return peak * white(noise.seed);
    case ClipKind::Pink: {
      // Paul Kellet's filter: -3 dB per octave within 0.05 dB above 9 Hz (at 44.1 kHz);
      // scaled so that peaks stay about the level asked for.
      const double w = white(noise.seed);
      // Entries 0 to 5 each feed back their own last value, so a skipped or repeated call changes
      // the noise that follows.
      double* b = noise.pink;
      b[0] = 0.99886 * b[0] + w * 0.0555179;
      b[1] = 0.99332 * b[1] + w * 0.0750759;
      b[2] = 0.96900 * b[2] + w * 0.1538520;
      b[3] = 0.86650 * b[3] + w * 0.3104856;
      b[4] = 0.55000 * b[4] + w * 0.5329522;
      b[5] = -0.7616 * b[5] - w * 0.0168980;
      const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
      // Set after the sum, because the sum needs the white sample of the previous call here.
      b[6] = w * 0.115926;
      return peak * 0.2 * pink;
    }
    case ClipKind::Impulse:
      // Channel 3 fires at frame 36000 at 48000 Hz. A clip of 0.75 s ends just before that frame
      // and has no impulse on that channel.
      return frame == static_cast<uint64_t>(channel) * (o.rate / 4) ? peak : 0.0;
    case ClipKind::Silence:
      return 0.0;
  }
  return 0.0;
}

std::string writeClip(const ClipOptions& o) {
  const uint32_t channels = static_cast<uint32_t>(std::popcount(o.mask));
  SF_INFO info{};
  info.samplerate = static_cast<int>(o.rate);
  info.channels = static_cast<int>(channels);
  // The plain WAV header has no field for a channel mask, so clips with more than two channels use
  // the extensible one, and their mask is stored after closing.
  info.format = (channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) |
                (o.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
  std::string temp;
  const int fd = createFileBeside(o.output, temp);
  if (fd < 0) return "cannot create a file beside " + o.output + ": " + std::strerror(errno);
  // SF_TRUE hands the descriptor over: sf_close closes it too.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  // Callers build the error text before this runs, so errno and the libsndfile message are read
  // before closing and unlinking can change them.
  auto fail = [&](const std::string& error) {
    if (file) sf_close(file);
    ::unlink(temp.c_str());
    return error;
  };
  if (!file) return fail("cannot write " + o.output + ": " + sf_strerror(nullptr));
  // 4 s at 48000 Hz are 192000 frames. Zero seconds give no frames, and the loop below is skipped.
  const uint64_t frames = static_cast<uint64_t>(std::llround(o.seconds * o.rate));
  std::vector<int32_t> block(4096 * channels);
  std::vector<NoiseState> noise(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    // The last bit is forced to 1, so the state cannot be 0 even when the unsigned arithmetic
    // wraps. The channel term gives channels different starting points, which keeps their noise
    // independent.
    noise[c].seed = ((o.seed + 1) * 2654435761u + c * 40503u) | 1u;
  }
  for (uint64_t done = 0; done < frames;) {
    const uint64_t n = std::min<uint64_t>(4096, frames - done);
    for (uint64_t f = 0; f < n; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        // The frame number counts from the start of the clip, not of the block, so tones run on
        // across block borders without a jump.
        const double v = clipSample(o, c, channels, done + f, noise[c]);
        // Pink noise can pass its nominal peak, and a value beyond full scale would not fit 32
        // bits. After the clamp, 1.0 becomes 2147483647, the largest int32_t.
        block[f * channels + c] =
            static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 2147483647.0));
      }
    }
    // libsndfile scales 32-bit integers down to the file's width.
    if (sf_writef_int(file, block.data(), sf_count_t(n)) != sf_count_t(n)) {
      return fail("cannot write " + o.output + ": " + sf_strerror(file));
    }
    done += n;
  }
  const int closed = sf_close(file);
  // Cleared before any later failure, so that fail does not close the file a second time. Closing
  // comes before the mask is patched, because libsndfile may still update the header as it closes.
  file = nullptr;
  if (closed != 0) return fail("cannot finish " + o.output);
  if (channels > 2 && !patchWavChannelMask(temp, o.mask)) {
    return fail("cannot store the channel mask in " + o.output);
  }
  // Within one file system a rename replaces an existing clip in one step, so a reader finds
  // either the old file or the finished one.
  if (std::rename(temp.c_str(), o.output.c_str()) != 0) {
    return fail("cannot move the clip to " + o.output + ": " + std::strerror(errno));
  }
  return {};
}

int genMain(const std::vector<std::string>& args, FILE* out, FILE* err) {
  ClipOptions options;
  if (std::string error = parseGenArgs(args, options); !error.empty()) {
    std::fprintf(err, "quillon-gen: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, out);
    return 0;
  }
  if (std::string error = writeClip(options); !error.empty()) {
    std::fprintf(err, "quillon-gen: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "%s: %s, %.3g s, %u Hz, %u-bit\n", options.output.c_str(),
               layoutName(options.mask).c_str(), options.seconds, options.rate, options.bits);
  return 0;
}

}  // namespace quillon::tools
