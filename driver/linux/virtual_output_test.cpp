/*
 * Builds small WAV files in memory, writes each to a temporary directory and plays it unpaced
 * through a real render path. A row either plays to its last frame or is refused with a given
 * piece of text and no frame played.
 */
#include "driver/linux/virtual_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <vector>

#include "driver/linux/render_path.h"
#include "driver/linux/test_support.h"

namespace quillon {
namespace {

// A plain PCM WAV file of the given layout with frames of silence.
std::vector<uint8_t> wavFile(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                             uint32_t frames) {
  const uint16_t block = uint16_t(channels * bits / 8);
  const uint32_t dataBytes = frames * block;
  std::vector<uint8_t> out;
  // Copies the values as they lie in memory, which matches WAV's byte order on a little-endian
  // machine.
  auto put = [&out](const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  auto u32 = [&put](uint32_t v) { put(&v, 4); };
  auto u16 = [&put](uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  // Counts what follows this field: "WAVE", the fmt header and body, the data header and the
  // samples. Ten frames of 16-bit stereo give 36 + 40 = 76.
  u32(4 + 8 + 16 + 8 + dataBytes);
  put("WAVEfmt ", 8);
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(bits);
  put("data", 4);
  u32(dataBytes);
  out.resize(out.size() + dataBytes);
  return out;
}

TEST(VirtualOutput, PlaysWhatTheHeadsetCanAndRefusesTheRestWithAReason) {
  std::vector<uint8_t> damaged = wavFile(1, 2, 48000, 16, 10);
  // The size field starts at byte 16, after the 12-byte RIFF header and "fmt ". Its low byte turns
  // 16 into 240, more than the 84-byte file holds.
  damaged[16] = 0xF0;  // the fmt chunk's size
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    const char* error;  // nullptr: plays all its frames
    uint64_t frames = 0;
  } rows[] = {
      {"stereo 16-bit", wavFile(1, 2, 48000, 16, 960), nullptr, 960},
      {"7.1 24-bit", wavFile(1, 8, 44100, 24, 441), nullptr, 441},
      {"float samples", wavFile(3, 2, 48000, 32, 10), "need a 16- or 24-bit PCM WAV file"},
      {"nine channels", wavFile(1, 9, 48000, 16, 10), "need a 16- or 24-bit PCM WAV file"},
      {"rate of one", wavFile(1, 2, 1, 16, 100), "need a sample rate of 8000 to 384000 Hz, not 1"},
      {"rate beyond any device", wavFile(1, 8, 0x7FFFFFFF, 24, 10),
       "need a sample rate of 8000 to 384000 Hz, not 2147483647"},
      {"damaged chunk size", damaged, "chunk \"fmt \" at byte 12 runs past the end of the file"},
  };
  testing::FixedClock clock;
  testing::NullStore store;
  HeadsetDevice device{{"virtual-headset", "", "", "quillon_sonavex.virtual", 0, 0, ""}, clock, store};
  RenderPath path{device, nullptr, clock};
  char dir[] = "/tmp/quillon-play-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/in.wav";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(row.file.data()), std::streamsize(row.file.size()));
    // A new object for each row, so framesPlayed starts at zero.
    VirtualOutput output(device, path, "");
    std::promise<void> played;
    std::string error;
    const bool started = output.play(file, false, [&played] { played.set_value(); }, error);
    // Must end the test on a mismatch: the wait below would never return for a file that did not
    // start.
    ASSERT_EQ(started, row.error == nullptr) << error;
    if (row.error) {
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
      EXPECT_EQ(output.framesPlayed(), 0u);
      continue;
    }
    played.get_future().wait();
    // Joins the thread before played goes out of scope, since the thread may still be inside
    // set_value when the wait returns.
    output.stop();
    EXPECT_EQ(output.framesPlayed(), row.frames);
  }
  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace quillon
