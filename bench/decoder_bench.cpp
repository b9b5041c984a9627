// The Pro Logic II decoder path on a stereo 48 kHz programme, with and without the
// virtualizer after it. The "realtime" counter is seconds of audio rendered per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "driver/dsp/matrix_decoder.h"
#include "driver/dsp/virtualizer.h"

namespace quillon {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 500;

std::vector<float> stereoProgramme(uint32_t frames) {
  std::vector<float> v(size_t(frames) * 2);
  for (uint32_t n = 0; n < frames; ++n) {
    const float t = float(n) / float(kRate);
    v[2 * n] = 0.4f * std::sin(6.2831853f * 440.0f * t) + 0.2f * std::sin(6.2831853f * 97.0f * t);
    v[2 * n + 1] =
        0.3f * std::sin(6.2831853f * 660.0f * t) + 0.2f * std::sin(6.2831853f * 97.0f * t);
  }
  return v;
}

void setRealtime(benchmark::State& state, uint32_t framesPerIteration) {
  state.SetItemsProcessed(int64_t(state.iterations()) * framesPerIteration);
  state.counters["realtime"] = benchmark::Counter(
      double(state.iterations()) * framesPerIteration / kRate, benchmark::Counter::kIsRate);
}

void BM_DecoderPath(benchmark::State& state) {
  const int32_t mode = int32_t(state.range(0));
  auto decoder = std::make_unique<MatrixDecoder>();
  _QuillonPL2Settings settings;
  settings.mode = mode;
  decoder->setup(kRate, settings);
  const auto input = stereoProgramme(kRate);
  float sink = 0.0f;
  uint32_t offset = 0;
  for (auto _ : state) {
    decoder->render(input.data() + 2 * offset, kBlock, 2, 0x3, 0x3, false,
                    [&sink](const float* f, uint32_t, uint32_t) { sink += f[0]; });
    offset = (offset + kBlock) % (kRate - kBlock);
  }
  benchmark::DoNotOptimize(sink);
  setRealtime(state, kBlock);
}
BENCHMARK(BM_DecoderPath)->Arg(0)->Arg(1)->Arg(2);

void BM_DecoderAndVirtualizer(benchmark::State& state) {
  auto decoder = std::make_unique<MatrixDecoder>();
  auto virtualizer = std::make_unique<Virtualizer>();
  decoder->setup(kRate, _QuillonPL2Settings{});
  virtualizer->setup(kRate, 2);
  const auto input = stereoProgramme(kRate);
  std::vector<float> out(2 * kBlock);
  uint32_t offset = 0;
  for (auto _ : state) {
    decoder->render(input.data() + 2 * offset, kBlock, 2, 0x3, 0x3, false,
                    [&](const float* f, uint32_t n, uint32_t first) {
                      virtualizer->render(f, out.data() + 2 * first, n, 8,
                                          MatrixDecoder::kOutputChannels,
                                          MatrixDecoder::kOutputMask, 2.0f, 2.0f);
                    });
    offset = (offset + kBlock) % (kRate - kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  setRealtime(state, kBlock);
}
BENCHMARK(BM_DecoderAndVirtualizer);

}  // namespace
}  // namespace quillon
