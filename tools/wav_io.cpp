/*
 * Reads and rewrites the speaker mask inside a WAV header, and supplies default masks, layout
 * names and temporary output files. Reading and patching share one chunk walk that finds the
 * extensible fmt data, then seek to the mask from there. The patch overwrites four bytes in place,
 * so the file must already have its header on disk.
 */
#include "tools/wav_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>

#include "protocol/speaker_layouts.h"

namespace quillon::tools {
namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offset of the fmt chunk's data when it is WAVE_FORMAT_EXTENSIBLE, or -1.
long extensibleFmtOffset(FILE* f) {
  uint8_t header[12];
  if (std::fread(header, 1, 12, f) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return -1;
  }
  uint8_t chunk[8];
  // Walk the chunks up to fmt; a damaged size ends the walk.
  while (std::fread(chunk, 1, 8, f) == 8) {
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      const long offset = std::ftell(f);
      uint8_t tag[2];
      // The mask occupies bytes 20 to 23 of the chunk data, hence the minimum of 24. FE FF is tag
      // 0xFFFE in little-endian order.
      if (size < 24 || std::fread(tag, 1, 2, f) != 2 || tag[0] != 0xFE || tag[1] != 0xFF) {
        return -1;
      }
      return offset;
    }
    // Chunks are padded to even length: a size of 5 skips 6 bytes.
    if (std::fseek(f, long(size) + (size & 1), SEEK_CUR) != 0) break;
  }
  return -1;
}

}  // namespace

uint32_t readWavChannelMask(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint32_t mask = 0;
  const long offset = extensibleFmtOffset(f);
  uint8_t bytes[4];
  if (offset >= 0 && std::fseek(f, offset + 20, SEEK_SET) == 0 &&
      std::fread(bytes, 1, 4, f) == 4) {
    mask = le32(bytes);
  }
  std::fclose(f);
  return mask;
}

bool patchWavChannelMask(const std::string& path, uint32_t mask) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  const long offset = extensibleFmtOffset(f);
  const uint8_t bytes[4] = {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16),
                            uint8_t(mask >> 24)};
  // The seek is also what allows switching from reading to writing on an update stream.
  bool ok = offset >= 0 && std::fseek(f, offset + 20, SEEK_SET) == 0 &&
            std::fwrite(bytes, 1, 4, f) == 4;
  // Closing comes first so it happens even after a failure; it flushes the write, so its error
  // counts.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

uint32_t usualChannelMask(uint32_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
  }
}

int createFileBeside(const std::string& path, std::string& tempPath) {
  const std::filesystem::path target(path);
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".partXXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  // mkstemp creates the file as 0600. The umask can only be read by setting it, so it is restored
  // at once; 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  tempPath = pattern;
  return fd;
}

std::string layoutName(uint32_t mask) { return speakerLayoutLabel(mask); }

}  // namespace quillon::tools
