/*
 * Walks the chunk headers of a RIFF WAVE file, seeking over the bodies, and puts into words the
 * first size that leads past its bounds. The walk stops without a complaint at the data chunk, at
 * a failed read or once fewer than 8 bytes are left. A LIST chunk is checked against the file
 * first, then its entries against its own end.
 */
#include "driver/dsp/wav_chunks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quillon {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string runsPast(const char* what, const uint8_t* id, uint64_t at) {
  return std::string(what) + " \"" + std::string(reinterpret_cast<const char*>(id), 4) +
         "\" at byte " + std::to_string(at) + " runs past the end of the file";
}

}  // namespace

std::string damagedWavChunk(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  FILE* f = file.get();
  if (std::fseek(f, 0, SEEK_END) != 0) return {};
  const long end = std::ftell(f);
  uint8_t header[12];
  if (end < 12 || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(header, 1, 12, f) != 12 ||
      std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    return {};
  }
  const uint64_t size = uint64_t(end);
  uint64_t at = 12;
  uint8_t chunk[8];
  while (at + 8 <= size && std::fseek(f, long(at), SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
    // The samples may run to the end whatever their size says; readers stop there.
    if (std::memcmp(chunk, "data", 4) == 0) return {};
    const uint64_t body = le32(chunk + 4);
    // The sums are 64-bit, so a size near 4 GiB cannot wrap around and pass.
    if (at + 8 + body > size) return runsPast("chunk", chunk, at);
    if (std::memcmp(chunk, "LIST", 4) == 0 && body >= 4) {
      // Entries start after the 8-byte header and the 4-byte list type: a LIST at 36 has its first
      // at 48.
      for (uint64_t sub = at + 12; sub + 8 <= at + 8 + body;) {
        uint8_t subChunk[8];
        if (std::fseek(f, long(sub), SEEK_SET) != 0 || std::fread(subChunk, 1, 8, f) != 8) break;
        const uint64_t subBody = le32(subChunk + 4);
        if (sub + 8 + subBody > at + 8 + body) return runsPast("list entry", subChunk, sub);
        sub += 8 + subBody + (subBody & 1);
      }
    }
    // Bodies are padded to an even length: a size of 3 moves on by 8 + 3 + 1 = 12.
    at += 8 + body + (body & 1);
  }
  return {};
}

}  // namespace quillon
