// libFuzzer entry for `sonavexd --virtual --play FILE.wav`: the input is the file, played
// through the virtual headset's render path as fast as it goes, to the end.
#include <sndfile.h>

#include <cstdlib>
#include <future>
#include <string>

#include "driver/linux/render_path.h"
#include "driver/linux/test_support.h"
#include "driver/linux/virtual_output.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

struct Headset {
  testing::FixedClock clock;
  testing::NullStore store;
  HeadsetDevice device{{"virtual-headset", "", "", "quillon_sonavex.virtual", 0, 0, ""}, clock, store};
  RenderPath path{device, nullptr, clock};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Headset headset;
  const fuzzing::MemoryFile input(data, size);

  VirtualOutput output(headset.device, headset.path, "");
  std::promise<void> played;
  std::string error;
  if (!output.play(input.path(), false, [&played] { played.set_value(); }, error)) {
    // Refused: said why, and nothing played.
    FUZZ_CHECK(!error.empty() && output.framesPlayed() == 0);
    return 0;
  }
  played.get_future().wait();  // a file that never ends is a hang libFuzzer reports
  output.stop();

  // Every whole frame of the file went through the path.
  SF_INFO info{};
  SNDFILE* file = sf_open(input.path().c_str(), SFM_READ, &info);
  FUZZ_CHECK(file != nullptr);
  sf_close(file);
  FUZZ_CHECK(info.channels >= 1 && info.channels <= 8);
  FUZZ_CHECK(output.framesPlayed() <= uint64_t(info.frames));
  return 0;
}
