// libFuzzer entry for the tools' WAV input: the input is a file handed to quillon-render, read
// (libsndfile for the samples, our own walk for the channel mask) and rendered.
#include <sndfile.h>

#include <bit>
#include <cstdlib>
#include <string>

#include "tools/render.h"
#include "tools/wav_io.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;
using namespace quillon::tools;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzing::ScratchFile scratch;
  const fuzzing::MemoryFile input(data, size);
  ::unlink(scratch.path().c_str());

  readWavChannelMask(input.path());
  RenderOptions options;
  options.input = input.path();
  options.output = scratch.path();
  options.surround = size % 2 == 0;
  options.block = 64;
  RenderSummary summary;
  const std::string error = renderFile(options, summary);

  // A refused file leaves nothing behind; a rendered one is the stereo file the summary names.
  SF_INFO info{};
  SNDFILE* out = sf_open(scratch.path().c_str(), SFM_READ, &info);
  if (!error.empty()) {
    FUZZ_CHECK(out == nullptr && ::access(scratch.path().c_str(), F_OK) != 0);
    return 0;
  }
  FUZZ_CHECK(out != nullptr);
  sf_close(out);
  FUZZ_CHECK(summary.channelsIn >= 1 && summary.channelsIn <= 8);
  FUZZ_CHECK(std::popcount(summary.channelMask) == int(summary.channelsIn));
  FUZZ_CHECK(summary.bitsPerSample == 16 || summary.bitsPerSample == 24);
  FUZZ_CHECK(info.channels == 2 && uint32_t(info.samplerate) == summary.sampleRate);
  FUZZ_CHECK(uint64_t(info.frames) == summary.framesOut);
  FUZZ_CHECK((info.format & SF_FORMAT_SUBMASK) ==
        (summary.bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
  return 0;
}
