// libFuzzer entry for the tools' WAV input: the input is a file handed to quillon-render, read
// (libsndfile for the samples, our own walk for the channel mask) and rendered.
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <string>

#include "tools/render.h"
#include "tools/wav_io.h"

namespace {

using namespace quillon::tools;

void check(bool ok) {
  if (!ok) std::abort();
}

// The input as a file: a memory file whose path any open takes.
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
    fd_ = ::memfd_create("wav-input", MFD_CLOEXEC);
    check(fd_ >= 0 && ::write(fd_, data, size) == ssize_t(size));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~InputFile() { ::close(fd_); }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

struct Scratch {
  Scratch() {
    dir = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
          std::string("/quillon-wav-fuzz-XXXXXX");
    check(::mkdtemp(dir.data()) != nullptr);
    output = dir + "/out.wav";
  }
  ~Scratch() {
    ::unlink(output.c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir, output;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  const InputFile input(data, size);
  ::unlink(scratch.output.c_str());

  readWavChannelMask(input.path());
  RenderOptions options;
  options.input = input.path();
  options.output = scratch.output;
  options.surround = size % 2 == 0;
  options.block = 64;
  RenderSummary summary;
  const std::string error = renderFile(options, summary);

  // A refused file leaves nothing behind; a rendered one is the stereo file the summary names.
  SF_INFO info{};
  SNDFILE* out = sf_open(scratch.output.c_str(), SFM_READ, &info);
  if (!error.empty()) {
    check(out == nullptr && ::access(scratch.output.c_str(), F_OK) != 0);
    return 0;
  }
  check(out != nullptr);
  sf_close(out);
  check(summary.channelsIn >= 1 && summary.channelsIn <= 8);
  check(std::popcount(summary.channelMask) == int(summary.channelsIn));
  check(summary.bitsPerSample == 16 || summary.bitsPerSample == 24);
  check(info.channels == 2 && uint32_t(info.samplerate) == summary.sampleRate);
  check(uint64_t(info.frames) == summary.framesOut);
  check((info.format & SF_FORMAT_SUBMASK) ==
        (summary.bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
  return 0;
}
