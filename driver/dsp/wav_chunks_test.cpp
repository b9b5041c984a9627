/*
 * Builds small files in memory from nested chunks, writes them one after another to the same path
 * in a fresh temporary directory and compares the text damagedWavChunk gives with the one in the
 * row. A path that does not exist is tried last.
 */
#include "driver/dsp/wav_chunks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace quillon {
namespace {

// The size argument goes into the header in place of the body's length; UINT32_MAX, the default,
// means the real length. The pad byte after an odd body is not counted.
std::vector<uint8_t> chunk(const char* id, std::vector<uint8_t> body, uint32_t size = UINT32_MAX) {
  std::vector<uint8_t> out(id, id + 4);
  const uint32_t n = size == UINT32_MAX ? uint32_t(body.size()) : size;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
  return out;
}

std::vector<uint8_t> wave(std::vector<std::vector<uint8_t>> chunks) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("RIFF", body);
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WavChunks, SizesRunningPastTheFileAreNamedBeforeAReaderTrustsThem) {
  // This takes 8 + 16 = 24 bytes after the 12-byte file header, so the next chunk starts at 36 and
  // a list's first entry at 48. The entry size 0xFFFFFFF4 is 12 short of 2^32: in 32 bits, 48 + 8
  // + size would wrap to 44 and look in bounds.
  const std::vector<uint8_t> fmt = chunk("fmt ", std::vector<uint8_t>(16, 1));
  const std::vector<uint8_t> data = chunk("data", std::vector<uint8_t>(40, 0));
  const std::vector<uint8_t> info = std::vector<uint8_t>{'I', 'N', 'F', 'O'};
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    const char* damage;  // empty: may be read
  } rows[] = {
      {"plain", wave({fmt, data}), ""},
      {"with a list", wave({fmt, chunk("LIST", info + chunk("ISFT", {'a', 'b', 'c'})), data}), ""},
      {"samples cut short", wave({fmt, chunk("data", std::vector<uint8_t>(8, 0), 0xFFFFFFFF)}), ""},
      {"not a wave file", std::vector<uint8_t>{'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"empty", {}, ""},
      {"list entry past its list",
       wave({fmt, chunk("LIST", info + chunk("ISNT", {'a', 'b', 'c', 0}, 0xFFFFFFF4)), data}),
       "list entry \"ISNT\" at byte 48 runs past the end of the file"},
      {"chunk past the file", wave({fmt, chunk("junk", {1, 2}, 4000), data}),
       "chunk \"junk\" at byte 36 runs past the end of the file"},
  };
  char dir[] = "/tmp/quillon-wav-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/in.wav";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The stream is a temporary, so the file is closed before it is read; opening it truncates
    // what the previous row wrote.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(row.file.data()), std::streamsize(row.file.size()));
    EXPECT_EQ(damagedWavChunk(path), row.damage);
  }
  EXPECT_EQ(damagedWavChunk(std::string(dir) + "/missing.wav"), "");
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace quillon
