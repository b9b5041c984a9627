// StreamContext::process on 10 ms writes: the whole chain a stream runs per buffer. Each
// iteration copies a fresh write into the buffer first (the frame works in place here).
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <vector>

#include "driver/dsp/stream_context.h"

namespace quillon {
namespace {

constexpr uint32_t kFrames = 480;
constexpr uint32_t kRate = 48000;

struct Setup {
  uint16_t channels;
  uint16_t bits;
  uint32_t mask;
  bool surround;
  bool eq;
};

void runFrame(benchmark::State& state, Setup s) {
  DriverSettings settings;
  settings.dolbyState = s.surround ? 1 : 0;
  settings.eqEnabled = s.eq ? 1 : 0;
  const int levels[10] = {6, -3, 2, 4, 12, -12, 5, -1, 8, 3};
  for (int b = 0; b < 10; ++b) settings.eqBands[b] = levels[b];
  OutputGains volume;
  volume.left = 0.5f;
  volume.right = 0.5f;
  WallClock clock;
  std::atomic<uint64_t> clipped{0};
  auto context = std::make_unique<StreamContext>(
      StreamHost{&settings, &volume, &clock, nullptr, &clipped}, PathGains::fromModel(1, 1.0f));
  context->setFormat(makePcmFormat(kRate, s.channels, s.bits, s.mask), 2 * s.bits / 8);

  const uint32_t bytes = s.bits / 8;
  std::vector<uint8_t> in(size_t(kFrames) * s.channels * bytes);
  std::mt19937 rng(1);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(rng());
  // Keep the top byte of each sample moderate so the signal is loud but not clipping.
  for (size_t i = bytes - 1; i < in.size(); i += bytes) in[i] = uint8_t(int8_t(in[i]) / 8);
  std::vector<uint8_t> work(in.size());
  for (auto _ : state) {
    std::copy(in.begin(), in.end(), work.begin());
    const auto bytes = std::as_writable_bytes(std::span(work));
    benchmark::DoNotOptimize(context->process(bytes, bytes));
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["x_realtime"] = benchmark::Counter(
      double(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(runFrame, 8ch_16bit_surround_eq, Setup{8, 16, 0x63F, true, true});
BENCHMARK_CAPTURE(runFrame, 8ch_24bit_surround_eq, Setup{8, 24, 0x63F, true, true});
BENCHMARK_CAPTURE(runFrame, 8ch_16bit_downmix_eq, Setup{8, 16, 0x63F, false, true});
BENCHMARK_CAPTURE(runFrame, 2ch_16bit_surround_eq, Setup{2, 16, 0x3, true, true});
BENCHMARK_CAPTURE(runFrame, 2ch_16bit_eq_only, Setup{2, 16, 0x3, false, true});

}  // namespace
}  // namespace quillon
