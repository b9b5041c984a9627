/*
 * Turns a WAV file into the stereo sound the processing chain makes of it, from command line to
 * closing report. renderMain has the words parsed into a RenderOptions, passes that to renderFile,
 * and prints the RenderSummary it fills as text or JSON. renderFile checks the input and settles
 * its channel mask before it creates any output, then moves audio from a read buffer through one
 * StreamContext into a PendingOutput, which takes the final name only on commit. Errors travel as
 * strings, empty for success, so a function can return at the first failure and leave the cleanup
 * to destructors.
 */
#include "tools/render.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>

#include "driver/core/driver_settings.h"
#include "driver/core/seams.h"
#include "driver/core/volume_law.h"
#include "driver/dsp/stream_context.h"
#include "driver/dsp/wav_chunks.h"
#include "protocol/parse_number.h"
#include "tools/wav_io.h"

namespace quillon::tools {
namespace {

// Upper limit of --block, 1048576 frames. The read buffer must hold a whole block, so with 8
// channels of 24 bits it can grow to 24 bytes times this, or 24 MiB.
constexpr uint32_t kMaxBlock = 1u << 20;
constexpr size_t kChunkBytes = size_t(1) << 20;

const char kUsage[] =
    "usage: quillon-render [options] INPUT.wav OUTPUT.wav\n"
    "Runs a 16- or 24-bit PCM WAV file (1 to 8 channels) through the headset's processing\n"
    "chain and writes the stereo result at the same rate and width.\n"
    "\n"
    "  --surround on|off             headphone virtualizer (default off)\n"
    "  --eq off|on|L0,L1,...,L9      equalizer off, on, or on with these ten levels\n"
    "                                (-12..12; default on, flat)\n"
    "  --volume-db DB                software volume level in dB, -96..0 (default 0)\n"
    "  --pl2 on|off                  Pro Logic II decoder (default off)\n"
    "  --pl2-auto on|off             automatic decoding of multichannel sources that carry\n"
    "                                only front left and right (default off)\n"
    "  --pl2-settings M,P1,...,P6    the seven decoder settings fields (default 1,0,7,0,1,0,0)\n"
    "  --switch-surround-at SECONDS  toggle surround at this time, to hear the crossfade\n"
    "  --mask 0xHEX                  channel mask of the input, overriding the file's\n"
    "  --block FRAMES                frames per write (default 480)\n"
    "  --seed N                      seed of the dither generator (default 1)\n"
    "  --json                        print a JSON summary on stdout\n"
    "  -h, --help                    show this help\n"
    "\n"
    "Without a mask in the file, 2, 4, 6 and 8 channels are taken as 0x3, 0x33, 0x3F and\n"
    "0x63F. A mono file is rendered as a front-centre source. Progress is shown on stderr\n"
    "when it is a terminal. The output file appears only once it is complete.\n"
    "\n"
    "The widest vector kernels the processor runs are used; QUILLON_SIMD=scalar, sse2,\n"
    "avx2 or avx512 forces a narrower set (the output is the same).\n";

// Accepts just the two exact words. Anything else returns false and leaves out as it was.
bool parseOnOff(const std::string& v, bool& out) {
  if (v == "on") return out = true, true;
  if (v == "off") return out = false, true;
  return false;
}

// Comma-separated integers, exactly `count` of them, each in [lo, hi].
template <size_t N>
bool parseIntList(const std::string& v, std::array<int32_t, N>& out, long lo, long hi) {
  // getline yields no empty last item after a trailing comma: "1,2," splits into 1 and 2. That is
  // why the return line looks at the final character itself. An empty item in the middle, as in
  // "1,,2", and one item too many are caught in the loop; items before a bad one are already
  // stored in out by then.
  std::stringstream in(v);
  std::string item;
  size_t n = 0;
  while (std::getline(in, item, ',')) {
    if (n == N || item.empty()) return false;
    long value = 0;
    if (!parseNumber(item, lo, hi, value, 10)) return false;
    out[n++] = static_cast<int32_t>(value);
  }
  return n == N && !v.empty() && v.back() != ',';
}

bool parseDouble(const std::string& v, double& out) {
  if (v.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number look bad.
  errno = 0;
  out = std::strtod(v.c_str(), &end);
  // Trailing text such as "3dB" leaves end short of the terminator, "1e999" sets errno, and "nan"
  // or "inf" parse well but are not finite; each is refused.
  return !errno && !*end && std::isfinite(out);
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// The output is written to a hidden file beside it and renamed into place at the end; on any
// failure the temporary file is removed.
class PendingOutput {
 public:
  // Closes the file before removing its name. After a successful commit both members are empty and
  // nothing happens here, so every early return between open and commit discards the partial file.
  ~PendingOutput() {
    file_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  }
  std::string open(const std::string& path, SF_INFO& info) {
    const std::filesystem::path target(path);
    if (target.filename().empty()) return "no output file name in " + path;
    // createFileBeside fills in tempPath_, which the destructor and commit rely on. Staying beside
    // the target keeps both names in one directory, so the final rename need not cross file
    // systems.
    const int fd = createFileBeside(path, tempPath_);
    if (fd < 0) return "cannot create a file beside " + path + ": " + std::strerror(errno);
    // SF_TRUE makes libsndfile the owner of the descriptor; it is closed together with the file.
    file_.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    if (!file_) return "cannot write " + path + ": " + sf_strerror(nullptr);
    return {};
  }
  SNDFILE* get() const { return file_.get(); }
  std::string commit(const std::string& path) {
    // release gives up ownership first, so the destructor cannot close the handle a second time.
    // Closing comes before the rename because it writes out what is still buffered, and a failure
    // there must not put the file in place.
    if (sf_close(file_.release()) != 0) return "cannot finish " + path;
    if (std::rename(tempPath_.c_str(), path.c_str()) != 0) {
      return "cannot move the result to " + path + ": " + std::strerror(errno);
    }
    // The temporary name no longer exists, and an empty path tells the destructor there is nothing
    // to remove.
    tempPath_.clear();
    return {};
  }

 private:
  SndFile file_;
  std::string tempPath_;
};

}  // namespace

// Goes through the words once and stops at the first error, which can leave o partly filled. A
// repeated option overrides the earlier one. Help returns at once, without asking for the two
// files or reading later words.
std::string parseRenderArgs(const std::vector<std::string>& args, RenderOptions& o) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o.help = true;
      return {};
    }
    if (a == "--json") {
      o.json = true;
      continue;
    }
    // A lone "-" counts as a file name. Any other word with a leading dash takes the following
    // word as its value, whatever that looks like, which lets "--volume-db -20" work.
    if (a.size() > 1 && a[0] == '-') {
      if (i + 1 >= args.size()) return a + " needs a value";
      const std::string& v = args[++i];
      double d = 0;
      if (a == "--surround") {
        if (!parseOnOff(v, o.surround)) return "--surround takes on or off, not " + v;
      } else if (a == "--eq") {
        // "on" and "off" leave the bands alone, so "on" means flat unless an earlier --eq gave
        // levels.
        if (v == "on" || v == "off") {
          o.eq = v == "on";
        } else if (parseIntList(v, o.bands, -12, 12)) {
          o.eq = true;
        } else {
          return "--eq takes off, on or ten levels -12..12 separated by commas, not " + v;
        }
      } else if (a == "--volume-db") {
        if (!parseDouble(v, d) || d < -96 || d > 0) return "--volume-db takes -96..0, not " + v;
        // Converts to units of 1/65536 dB: -20 becomes -1310720, and the lowest level, -96,
        // becomes -6291456, well inside 32 bits.
        o.volumeLevel = static_cast<int32_t>(std::lround(d * 65536.0));
      } else if (a == "--pl2") {
        if (!parseOnOff(v, o.pl2)) return "--pl2 takes on or off, not " + v;
      } else if (a == "--pl2-auto") {
        if (!parseOnOff(v, o.pl2Auto)) return "--pl2-auto takes on or off, not " + v;
      } else if (a == "--pl2-settings") {
        if (!parseIntList(v, o.pl2Settings, INT32_MIN, INT32_MAX)) {
          return "--pl2-settings takes seven integers separated by commas, not " + v;
        }
      } else if (a == "--switch-surround-at") {
        if (!parseDouble(v, d) || d < 0) return "--switch-surround-at takes seconds >= 0";
        o.switchSurroundAt = d;
      } else if (a == "--mask") {
        // Zero is refused because RenderOptions uses it for "take the mask from the file".
        if (!parseNumber(v, 1, 0x7FF, o.mask)) {
          return "--mask takes a speaker mask 0x1..0x7FF, not " + v;
        }
      } else if (a == "--block") {
        // The block must be at least one frame: the render loop advances by the block size and
        // would not move on with zero.
        if (!parseNumber(v, 1, kMaxBlock, o.block, 10)) {
          return "--block takes 1.." + std::to_string(kMaxBlock) + " frames, not " + v;
        }
      } else if (a == "--seed") {
        if (!parseNumber(v, 0, UINT32_MAX, o.seed, 10)) {
          return "--seed takes 0..4294967295, not " + v;
        }
      } else {
        return "unknown option " + a;
      }
      continue;
    }
    files.push_back(a);
  }
  if (files.size() != 2) return "expected INPUT.wav and OUTPUT.wav";
  o.input = files[0];
  o.output = files[1];
  return {};
}

// Every check of the input comes before the output is opened, so a refused file leaves the
// directory untouched and summary unchanged. Once the output is open, any return before commit
// removes it again.
std::string renderFile(const RenderOptions& o, RenderSummary& summary,
                       const std::function<void(uint64_t, uint64_t)>& progress,
                       const std::atomic<bool>* stop) {
  if (const std::string damage = damagedWavChunk(o.input); !damage.empty()) {
    return o.input + ": " + damage;
  }
  SF_INFO inInfo{};
  SndFile in(sf_open(o.input.c_str(), SFM_READ, &inInfo));
  if (!in) return "cannot read " + o.input + ": " + sf_strerror(nullptr);
  const int major = inInfo.format & SF_FORMAT_TYPEMASK;
  const int sub = inInfo.format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return o.input + " is not a WAV file";
  if (sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_PCM_24) {
    return o.input + ": only 16- and 24-bit PCM samples are supported";
  }
  const uint32_t channels = static_cast<uint32_t>(inInfo.channels);
  if (channels < 1 || channels > 8) {
    return o.input + " has " + std::to_string(channels) + " channels; 1 to 8 are supported";
  }
  const uint32_t bits = sub == SF_FORMAT_PCM_16 ? 16 : 24;
  const uint32_t bytes = bits / 8;
  const uint32_t rate = static_cast<uint32_t>(inInfo.samplerate);

  // The first source that gives a nonzero mask wins: the option, the file, then the usual layout
  // for the channel count. Three channels have no usual layout and need one of the first two.
  uint32_t mask = o.mask ? o.mask : readWavChannelMask(o.input);
  if (!mask) mask = usualChannelMask(channels);
  if (!mask) {
    return o.input + " has " + std::to_string(channels) +
           " channels and no channel mask; give one with --mask";
  }
  // Each set bit stands for one channel, so the counts must agree. 0x3F has six bits and is
  // refused for a stereo file.
  if (static_cast<uint32_t>(std::popcount(mask)) != channels) {
    char text[160];
    std::snprintf(text, sizeof text, "channel mask 0x%X names %d positions but %s has %u channels",
                  mask, std::popcount(mask), o.input.c_str(), channels);
    return text;
  }

  // A mono source plays as the front centre of a 5.1 stream: the chain's device side is
  // stereo, and 5.1 has a centre in both the downmix and the virtualizer.
  const bool mono = channels == 1;
  const uint32_t streamChannels = mono ? 6 : channels;
  const uint32_t streamMask = mono ? 0x3F : mask;
  const uint32_t clientFrame = streamChannels * bytes;
  const uint32_t deviceFrame = 2 * bytes;

  DriverSettings settings;
  settings.eqEnabled = o.eq ? 1 : 0;
  for (int b = 0; b < 10; ++b) settings.eqBands[b] = o.bands[b];
  settings.dolbyState = o.surround ? 1 : 0;
  settings.pl2State = o.pl2 ? 1 : 0;
  settings.pl2Auto = o.pl2Auto ? 1 : 0;
  for (int i = 0; i < 7; ++i) settings.pl2Settings[i] = o.pl2Settings[i];
  OutputGains volume;
  const float gain = volumeGainFromLevel(std::clamp(o.volumeLevel, kVolumeLevelMin, kVolumeLevelMax));
  volume.left = gain;
  volume.right = gain;
  WallClock clock;
  // The context gets pointers to settings, volume and clock. They are declared before it so that
  // they outlive it, and a later change to settings is how the surround switch reaches the chain.
  auto context = std::make_unique<StreamContext>(StreamHost{&settings, &volume, &clock, nullptr},
                                                 PathGains::fromModel(1, 1.0f), o.seed);
  context->setFormat(makePcmFormat(rate, static_cast<uint16_t>(streamChannels),
                                   static_cast<uint16_t>(bits), streamMask),
                     deviceFrame);

  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = 2;
  outInfo.format = SF_FORMAT_WAV | sub;
  PendingOutput out;
  if (std::string error = out.open(o.output, outInfo); !error.empty()) return error;

  summary = RenderSummary{};
  summary.channelsIn = channels;
  summary.channelMask = mask;
  summary.sampleRate = rate;
  summary.bitsPerSample = bits;
  // Tells whether the rate allows virtualizing, even when surround is off; the report combines it
  // with the option.
  summary.surroundRendered = context->rateSupported();

  const uint64_t total = static_cast<uint64_t>(inInfo.frames);
  // With no switch asked for, UINT64_MAX is a frame that is not reached. Otherwise seconds become
  // a frame count, so 0.1 s at 48000 Hz is frame 4800.
  const uint64_t switchFrame = o.switchSurroundAt < 0
                                   ? UINT64_MAX
                                   : static_cast<uint64_t>(std::llround(o.switchSurroundAt * rate));
  // The file is read and written in chunks of about a megabyte, so system calls stay few
  // whatever --block is; the chain still gets exactly the writes the block size and the
  // switch time make. A block cut by a chunk's end waits for the next read.
  const uint32_t inFrame = channels * bytes;
  // At 8 channels of 24 bits a frame is 24 bytes and a chunk 43690 frames. A larger --block raises
  // the chunk to its own size, since a block that did not fit could not be gathered.
  const size_t chunkFrames = std::max<size_t>(kChunkBytes / inFrame, o.block);
  std::vector<std::byte> raw(chunkFrames * inFrame);
  // A stream frame has at least two channels, so it is no smaller than a stereo output frame and
  // the results of a full chunk fit.
  std::vector<std::byte> pending(chunkFrames * clientFrame);
  std::vector<std::byte> monoBlock(mono ? size_t(o.block) * clientFrame : 0);
  const auto toggleSurround = [&settings] { settings.dolbyState = settings.dolbyState ? 0 : 1; };
  // The check in the loop runs after frames are added to done and so cannot match zero; a switch
  // at the very start is made here.
  if (switchFrame == 0) toggleSurround();
  size_t held = 0;  // bytes in raw, from its start
  bool atEnd = false;
  uint64_t done = 0;
  uint64_t lastReport = 0;
  // Each round tops up raw behind the frames left over, processes the blocks it can, writes their
  // output in one call and moves the rest to the front. Less than one block is left over, so there
  // is room to read, and a count of zero can only mean the end of the file.
  while (!atEnd) {
    const sf_count_t got =
        sf_read_raw(in.get(), raw.data() + held, sf_count_t(raw.size() - held));
    if (got < 0) return "cannot read " + o.input + ": " + sf_strerror(in.get());
    atEnd = got == 0;
    held += size_t(got);
    const size_t heldFrames = held / inFrame;
    size_t used = 0;  // frames of raw taken
    size_t outBytes = 0;
    for (;;) {
      if (stop && stop->load()) return "interrupted";
      uint64_t want = o.block;
      // Shortens the block that would cross the switch so that it ends exactly there. With blocks
      // of 333 and a switch at 4800, fourteen blocks reach 4662 and the next has 138 frames.
      if (done < switchFrame) want = std::min<uint64_t>(want, switchFrame - done);
      const size_t left = heldFrames - used;
      // A partial block waits for more data until the file has ended; then it is processed as it
      // is.
      if (left == 0 || (left < want && !atEnd)) break;
      const size_t frames = size_t(std::min<uint64_t>(want, left));
      std::span<const std::byte> block(raw.data() + used * inFrame, frames * inFrame);
      if (mono) {
        std::fill_n(monoBlock.begin(), frames * clientFrame, std::byte{0});
        for (size_t f = 0; f < frames; ++f) {
          // Channels are interleaved in the order of the mask's bits, which puts front centre
          // third. At 16 bits it takes bytes 4 and 5 of each 12-byte frame; the other five
          // channels stay zero.
          std::memcpy(&monoBlock[f * clientFrame + 2 * bytes], &block[f * bytes], bytes);
        }
        block = std::span(monoBlock.data(), frames * clientFrame);
      }
      context->beginWrite();
      outBytes += context->process(block, std::span(pending).subspan(outBytes));
      // Collected over all writes, so a position heard in one block stays in the summary.
      summary.activeChannelMask |= context->detectedMask.load(std::memory_order_relaxed);
      used += frames;
      done += frames;
      if (done == switchFrame) toggleSurround();
      // Reports about once per second of audio, or after each block when blocks are longer than
      // that, and at the last frame.
      if (progress && (done - lastReport >= rate || done == total)) {
        progress(done, total);
        lastReport = done;
      }
    }
    if (sf_write_raw(out.get(), pending.data(), sf_count_t(outBytes)) != sf_count_t(outBytes)) {
      return "cannot write " + o.output + ": " + sf_strerror(out.get());
    }
    summary.framesIn += used;
    summary.framesOut += outBytes / deviceFrame;
    // held must shrink first, as memmove needs the length of the remainder. The two ranges may
    // overlap, which rules out memcpy.
    held -= used * inFrame;
    std::memmove(raw.data(), raw.data() + used * inFrame, held);
  }
  // A mono source is reported by its own position.
  if (mono && (summary.activeChannelMask & 0x4)) summary.activeChannelMask = mask;
  return out.commit(o.output);
}

// Usage errors print the message and the help on err and return 2; a failed render prints just its
// message and returns 1. The report on out appears only after success, so a script can parse it
// without progress text in between.
int renderMain(const std::vector<std::string>& args, FILE* out, FILE* err,
               const std::atomic<bool>* stop) {
  RenderOptions options;
  if (std::string error = parseRenderArgs(args, options); !error.empty()) {
    std::fprintf(err, "quillon-render: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, out);
    return 0;
  }
  const bool terminal = ::isatty(::fileno(err)) == 1;
  RenderSummary summary;
  std::function<void(uint64_t, uint64_t)> progress;
  if (terminal) {
    progress = [err](uint64_t done, uint64_t total) {
      // The carriage return rewrites the same line. A total of zero counts as 100 to avoid
      // dividing by it.
      std::fprintf(err, "\rrendering %3u%%", unsigned(total ? done * 100 / total : 100));
      std::fflush(err);
    };
  }
  const std::string error = renderFile(options, summary, progress, stop);
  if (terminal) std::fputs("\r              \r", err);
  if (!error.empty()) {
    std::fprintf(err, "quillon-render: %s\n", error.c_str());
    return 1;
  }
  const std::string simd(simdLevelName(dspKernels().level));
  if (options.json) {
    // Masks are printed in decimal, so 0x63F appears as 1599, and volume_level stays in 1/65536 dB
    // where the text report converts to dB.
    std::fprintf(out,
                 "{\"input\": %s, \"output\": %s, \"sample_rate\": %u, \"bits_per_sample\": %u, "
                 "\"frames_in\": %llu, \"frames_out\": %llu, \"channels_in\": %u, "
                 "\"channel_mask\": %u, \"active_channel_mask\": %u, \"surround\": %s, "
                 "\"surround_rendered\": %s, \"eq\": %s, \"volume_level\": %d, \"pl2\": %s, "
                 "\"simd\": \"%s\"}\n",
                 jsonString(options.input).c_str(), jsonString(options.output).c_str(),
                 summary.sampleRate, summary.bitsPerSample,
                 static_cast<unsigned long long>(summary.framesIn),
                 static_cast<unsigned long long>(summary.framesOut), summary.channelsIn,
                 summary.channelMask, summary.activeChannelMask,
                 options.surround ? "true" : "false",
                 summary.surroundRendered ? "true" : "false", options.eq ? "true" : "false",
                 options.volumeLevel, options.pl2 ? "true" : "false", simd.c_str());
  } else {
    std::fprintf(out,
                 "%s: %llu frames, %u channels (%s), %u Hz, %u-bit\n"
                 "  surround %s%s, equalizer %s, volume %.2f dB, Pro Logic II %s\n"
                 "  active channels: 0x%X (%s)\n"
                 "  vector kernels: %s\n"
                 "%s: %llu stereo frames\n",
                 options.input.c_str(), static_cast<unsigned long long>(summary.framesIn),
                 summary.channelsIn, layoutName(summary.channelMask).c_str(), summary.sampleRate,
                 summary.bitsPerSample, options.surround ? "on" : "off",
                 options.surround && !summary.surroundRendered
                     ? " (not rendered at this rate: plain downmix)"
                     : "",
                 options.eq ? "on" : "off", options.volumeLevel / 65536.0,
                 options.pl2 ? "on" : "off", summary.activeChannelMask,
                 layoutName(summary.activeChannelMask).c_str(), simd.c_str(), options.output.c_str(),
                 static_cast<unsigned long long>(summary.framesOut));
  }
  return 0;
}

}  // namespace quillon::tools
