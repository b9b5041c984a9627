/*
 * Runs the render command inside the test process and checks its exit status, its messages and the
 * bytes of the files it writes. Each test makes its own input in a private directory, either
 * sample by sample with writeWav or through writeClip, then calls runRender and reads the result
 * back raw or through libsndfile. Comparing whole files works because the dither seed is the same
 * unless --seed changes it. Counting directory entries shows whether a temporary file was left
 * behind.
 */
#include "tools/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/gen.h"
#include "tools/wav_io.h"

namespace quillon::tools {
namespace {

namespace fs = std::filesystem;

struct Captured {
  int status;
  std::string out;
  std::string err;
};

// Calls renderMain with memory streams in place of stdout and stderr. Such a stream is no
// terminal, so err holds messages without progress text.
Captured runRender(const std::vector<std::string>& args) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  const int status = renderMain(args, out, err);
  // The text pointers and sizes are reliable only after a flush or close, so both streams are
  // closed before the strings are read. The buffers then belong to the caller, who frees them once
  // they are copied.
  std::fclose(out);
  std::fclose(err);
  Captured c{status, outText, errText};
  std::free(outText);
  std::free(errText);
  return c;
}

// A file that cannot be opened gives an empty vector, and two of those compare equal. Check the
// exit status before comparing results.
std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir = fs::temp_directory_path() /
          ("quillon-render-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file of `frames` frames whose samples are v(frame, channel) in the file's integer range.
  std::string writeWav(const std::string& name, int format, int channels, int frames,
                       double (*v)(int, int)) {
    const std::string path = (dir / name).string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string. A failure is recorded here and the path is returned anyway.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return path;
    std::vector<double> data(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) data[size_t(i) * channels + c] = v(i, c);
    }
    // libsndfile scales doubles by default so that 1.0 is full scale; 0.5 is stored as about 16384
    // in a 16-bit file.
    sf_writef_double(f, data.data(), frames);
    sf_close(f);
    return path;
  }

  // Counts hidden names too, so a leftover temporary output shows up.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
  }

  fs::path dir;
};

// A sine with a peak of 0.3 whose frequency rises with the channel number, so the channels differ
// from each other.
double tone(int i, int c) { return 0.3 * std::sin(0.01 * i * (c + 1)); }

TEST_F(RenderTest, BadInputsLeaveNoOutput) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> extra;
    const char* message;
  };
  // The input files are all written while this table is built, before the first render. Most rows
  // break one rule of renderFile: the FLAC file, for example, has an accepted sample width and
  // channel count, so only its container is at fault.
  const Row rows[] = {
      {"missing file", (dir / "absent.wav").string(), {}, "cannot read"},
      {"8-bit", writeWav("u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 100, tone), {},
       "16- and 24-bit"},
      {"32-bit", writeWav("s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 100, tone), {},
       "16- and 24-bit"},
      {"float", writeWav("f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 100, tone), {},
       "16- and 24-bit"},
      {"ten channels", writeWav("ten.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10, 100, tone), {},
       "1 to 8"},
      {"mask against channels",
       writeWav("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100, tone),
       {"--mask", "0x3F"}, "names 6 positions"},
      {"three channels, no mask",
       writeWav("three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 100, tone), {}, "--mask"},
      {"not a WAV file", writeWav("x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 100, tone), {},
       "not a WAV"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken after the inputs exist, so any difference afterwards comes from the render itself.
    const size_t before = entries();
    const std::string output = (dir / "out.wav").string();
    std::vector<std::string> args = row.extra;
    args.push_back(row.input);
    args.push_back(output);
    const Captured c = runRender(args);
    // These command lines are well formed, so the failure comes from the render, with status 1,
    // not from the parser, with 2.
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find(row.message), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(entries(), before);  // no temporary file left either
  }
}

TEST_F(RenderTest, CommandLine) {
  struct Row {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  };
  // Several values sit at or just past a limit: a band of -12 is allowed and 13 is not, a block or
  // mask of 0 is below the minimum, and 0x1000 is above 0x7FF. "nan" is a number to strtod and is
  // stopped by the finite check.
  const Row rows[] = {
      {{"in.wav", "out.wav"}, ""},
      {{"--eq", "1,2,3,4,5,6,7,8,9,-12", "--surround", "on", "--volume-db", "-20", "--mask",
        "0x63F", "--block", "7", "--seed", "9", "--pl2", "on", "--pl2-auto", "off",
        "--pl2-settings", "2,1,7,0,1,0,1", "--switch-surround-at", "1.5", "--json", "a", "b"},
       ""},
      {{"in.wav"}, "expected INPUT.wav and OUTPUT.wav"},
      {{"--eq", "1,2,3", "a", "b"}, "--eq takes"},
      {{"--eq", "1,2,3,4,5,6,7,8,9,13", "a", "b"}, "--eq takes"},
      {{"--surround", "yes", "a", "b"}, "--surround takes"},
      {{"--volume-db", "3", "a", "b"}, "--volume-db takes"},
      {{"--volume-db", "nan", "a", "b"}, "--volume-db takes"},
      {{"--block", "0", "a", "b"}, "--block takes"},
      {{"--mask", "0", "a", "b"}, "--mask takes"},
      {{"--mask", "0x1000", "a", "b"}, "--mask takes"},
      {{"--pl2-settings", "1,2", "a", "b"}, "--pl2-settings takes"},
      {{"--seed", "-1", "a", "b"}, "--seed takes"},
      {{"--frobnicate", "1", "a", "b"}, "unknown option"},
      {{"a", "b", "--block"}, "--block needs a value"},
  };
  for (const Row& row : rows) {
    RenderOptions o;
    EXPECT_EQ(parseRenderArgs(row.args, o).substr(0, std::string(row.error).size()), row.error)
        << row.args[0];
  }
  RenderOptions o;
  // Parses the row with the long option list into a fresh object to look at the stored values. The
  // volume shows the scaling to 1/65536 dB.
  ASSERT_EQ(parseRenderArgs(rows[1].args, o), "");
  EXPECT_EQ(o.bands[9], -12);
  EXPECT_TRUE(o.surround);
  EXPECT_EQ(o.volumeLevel, -20 * 65536);
  EXPECT_EQ(o.mask, 0x63Fu);
  EXPECT_EQ(o.block, 7u);
  EXPECT_EQ(o.pl2Settings[6], 1);
  EXPECT_DOUBLE_EQ(o.switchSurroundAt, 1.5);

  // As the last word, --bogus fails for want of a value before its name is looked at. The full
  // command turns that into status 2 and the usage text on stderr.
  const Captured usage = runRender({"--bogus"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: quillon-render"), std::string::npos);
}

TEST_F(RenderTest, SevenOneFileEndToEnd) {
  ClipOptions clip;
  clip.output = (dir / "clip.wav").string();
  clip.mask = 0x63F;
  clip.seconds = 1.0;
  clip.bits = 24;
  ASSERT_EQ(writeClip(clip), "");
  // Makes sure the clip carries its own mask, since the render below is given none.
  EXPECT_EQ(readWavChannelMask(clip.output), 0x63Fu);

  const std::string out = (dir / "phones.wav").string();
  const Captured c = runRender({"--surround", "on", "--json", clip.output, out});
  ASSERT_EQ(c.status, 0) << c.err;
  // 1599 is 0x63F in decimal. Finding it in both mask fields means that all eight positions were
  // present and carried sound.
  for (const char* field :
       {"\"frames_in\": 48000", "\"frames_out\": 48000", "\"channels_in\": 8",
        "\"channel_mask\": 1599", "\"active_channel_mask\": 1599", "\"surround_rendered\": true"}) {
    EXPECT_NE(c.out.find(field), std::string::npos) << field << " in " << c.out;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 48000);
  EXPECT_EQ(info.samplerate, 48000);
  // The output keeps the 24 bits of the input but is a plain WAV file, whatever form the input's
  // header had.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  std::vector<double> samples(2 * 48000);
  sf_readf_double(f, samples.data(), 48000);
  sf_close(f);
  double energy = 0;
  for (double s : samples) energy += s * s;
  // The root mean square must be well above zero, which a silent file of the right length would
  // fail.
  EXPECT_GT(std::sqrt(energy / samples.size()), 0.05);

  // The same command renders the same bytes; another seed changes the dither only.
  const std::string again = (dir / "again.wav").string();
  ASSERT_EQ(runRender({"--surround", "on", clip.output, again}).status, 0);
  EXPECT_EQ(readBytes(out), readBytes(again));
  // The clip and the two results, with no temporary file beside them.
  EXPECT_EQ(entries(), 3u);
}

TEST_F(RenderTest, MonoPlaysAsFrontCentre) {
  const std::string in = writeWav("mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 4800,
                                  [](int i, int) { return 0.5 * std::sin(0.05 * i); });
  const std::string out = (dir / "out.wav").string();
  // With the equalizer off, and surround and volume at their defaults, little but the downmix acts
  // on the samples, so the result can be calculated.
  const Captured c = runRender({"--json", "--eq", "off", in, out});
  ASSERT_EQ(c.status, 0) << c.err;
  // The summary names the mono file's own position, 0x4, and not the 5.1 mask the chain was given.
  EXPECT_NE(c.out.find("\"channel_mask\": 4"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\"active_channel_mask\": 4"), std::string::npos) << c.out;
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<int> s(2 * 4800);
  ASSERT_EQ(sf_readf_int(f, s.data(), 4800), 4800);
  sf_close(f);
  for (int i = 0; i < 4800; ++i) {
    // 0.707 is the centre's weight in the downmix, and 32768 turns the value into 16-bit steps,
    // for a peak near 11583. sf_readf_int puts a 16-bit sample in the upper half of the int, hence
    // the division by 65536 below.
    const double expected = 0.707 * 0.5 * std::sin(0.05 * i) * 32768;
    // Both sides carry the centre at the downmix's weight, up to the dither of the channels
    // in the downmix (7.4 steps), the input's rounding and the truncation.
    ASSERT_NEAR(s[2 * i] / 65536.0, expected, 9.5) << i;
    ASSERT_NEAR(s[2 * i + 1] / 65536.0, expected, 9.5) << i;
  }
}

TEST_F(RenderTest, SurroundSwitchesAtTheGivenTime) {
  ClipOptions clip;
  clip.output = (dir / "clip.wav").string();
  clip.mask = 0x3F;
  clip.seconds = 0.5;
  ASSERT_EQ(writeClip(clip), "");
  const std::string off = (dir / "off.wav").string();
  const std::string switched = (dir / "switched.wav").string();
  // The two renders use different block sizes, 333 here and the default 480 below, so the equal
  // part also shows that block boundaries leave no trace.
  ASSERT_EQ(runRender({"--block", "333", clip.output, off}).status, 0);
  ASSERT_EQ(runRender({"--switch-surround-at", "0.1", clip.output, switched}).status, 0);
  const std::vector<uint8_t> a = readBytes(off), b = readBytes(switched);
  ASSERT_EQ(a.size(), b.size());
  // 44 header bytes, then 4800 identical frames before the switch, then the fade.
  const size_t header = 44;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + header + 4800 * 4, b.begin()));
  // Compares 404 bytes, or 101 stereo frames of 4 bytes, from frame 4800 on; at least one of them
  // must differ once the switch has been made.
  EXPECT_FALSE(std::equal(a.begin() + header + 4800 * 4, a.begin() + header + 4801 * 4 + 400,
                          b.begin() + header + 4800 * 4));
}

// The file is read in chunks of about a megabyte; a write cut by a chunk's end must wait for
// the next read, so every block size gives the same output with no frame lost or repeated.
TEST_F(RenderTest, SameOutputWhateverTheBlockAcrossReadChunks) {
  struct Case {
    uint32_t mask;
    uint32_t bits;
  };
  // An eight-channel, 24-bit chunk is 43690 frames, so the 120000 frames take several reads.
  // Blocks of 480 fill 43680 of the first chunk and leave ten frames waiting.
  for (const Case c : {Case{0x63F, 24}, Case{0x4, 16}}) {
    SCOPED_TRACE(c.mask);
    ClipOptions clip;
    clip.output = (dir / "clip.wav").string();
    clip.mask = c.mask;
    clip.bits = c.bits;
    clip.seconds = 2.5;  // several chunks at either width
    clip.kind = ClipKind::Noise;
    ASSERT_EQ(writeClip(clip), "");
    std::vector<uint8_t> first;
    // 480 comes first and sets the reference. 1 makes each frame its own write, 333 does not
    // divide the switch frame 81600, and 65536 exceeds the usual chunk for eight channels and so
    // enlarges the buffer.
    for (const char* block : {"480", "1", "333", "65536"}) {
      SCOPED_TRACE(block);
      const std::string out = (dir / "out.wav").string();
      const Captured r = runRender({"--surround", "on", "--switch-surround-at", "1.7", "--block",
                                    block, "--json", clip.output, out});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("\"frames_out\": 120000"), std::string::npos) << r.out;
      const std::vector<uint8_t> bytes = readBytes(out);
      // 44 header bytes and two channels per frame: 720044 bytes at 24 bits, 480044 at 16.
      ASSERT_EQ(bytes.size(), 44 + 120000u * 2 * c.bits / 8);
      if (first.empty()) {
        first = bytes;
      } else {
        EXPECT_EQ(bytes, first);
      }
    }
  }
}

TEST_F(RenderTest, DecoderOptions) {
  const std::string stereo =
      writeWav("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 9600, tone);
  // A 5.1 file that carries sound on its fronts only.
  const std::string fronts = writeWav("fronts.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 9600,
                                      [](int i, int c) { return c < 2 ? tone(i, c) : 0.0; });
  // Each call replaces the same out.wav, so the bytes are returned as a copy to compare later.
  // args is taken by value because the two paths are appended to it.
  const auto render = [&](const std::string& in, std::vector<std::string> args) {
    const std::string out = (dir / "out.wav").string();
    args.push_back(in);
    args.push_back(out);
    const Captured c = runRender(args);
    EXPECT_EQ(c.status, 0) << c.err;
    return readBytes(out);
  };
  const auto virtualized = render(stereo, {"--surround", "on"});
  const auto decoded = render(stereo, {"--surround", "on", "--pl2", "on"});
  EXPECT_NE(decoded, virtualized);
  // Mode 3 leaves the decoder unconfigured; without surround the decoder is not used.
  EXPECT_EQ(render(stereo, {"--surround", "on", "--pl2", "on", "--pl2-settings", "3,0,7,0,1,0,0"}),
            virtualized);
  EXPECT_EQ(render(stereo, {"--pl2", "on"}), render(stereo, {}));
  // Each mode decodes differently.
  EXPECT_NE(render(stereo, {"--surround", "on", "--pl2", "on", "--pl2-settings", "0,0,7,0,1,0,0"}),
            decoded);

  // The fronts-only 5.1 file decodes its fronts with --pl2-auto, its silent surround pair
  // without.
  const auto automatic = render(fronts, {"--surround", "on", "--pl2", "on", "--pl2-auto", "on"});
  // Spells out the default of --pl2-auto, so that the two command lines differ in this one
  // setting.
  const auto manual = render(fronts, {"--surround", "on", "--pl2", "on", "--pl2-auto", "off"});
  EXPECT_NE(automatic, manual);
  // Decoding the silent pair must still change the result, which shows that the decoder runs in
  // the manual case as well.
  EXPECT_NE(manual, render(fronts, {"--surround", "on"}));
}

}  // namespace
}  // namespace quillon::tools
