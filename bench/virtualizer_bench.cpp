// Virtualizer rendering speed. The "x_realtime" counter is frames rendered per second over
// the stream rate: how many streams one core could render.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "driver/dsp/virtualizer.h"

namespace {

// step is the number of floats per input frame and channels the count passed to the virtualizer.
// They can differ: the 7.1 runs pass 8 and 7, the 5.1 run 6 and 5. Without a kernels argument the
// set from dspKernels() is used.
void renderBlocks(benchmark::State& state, uint32_t rate, uint32_t step, uint32_t channels,
                  uint32_t mask, const quillon::DspKernels* kernels = &quillon::dspKernels()) {
  constexpr uint32_t kFrames = 480;
  // dspKernelsFor can give null, so this must come before the set is dereferenced below.
  if (!kernels) {
    state.SkipWithError("this processor lacks the kernel set");
    return;
  }
  quillon::Virtualizer v;
  v.prepare(rate, channels);
  v.useKernels(*kernels);
  state.SetLabel(std::string(quillon::simdLevelName(kernels->level)));
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  // Room for two blocks, which the loop takes in turn. With step 8 that is 7680 floats, and the
  // second block starts at 3840.
  std::vector<float> in(size_t(step) * kFrames * 2);
  for (float& x : in) x = dist(gen);
  std::vector<float> out(2 * kFrames);
  size_t block = 0;
  for (auto _ : state) {
    v.process(in.data() + block * step * kFrames, out.data(), kFrames, step, channels, mask, 2.0f,
              2.0f);
    benchmark::DoNotOptimize(out.data());
    // Together with DoNotOptimize this makes the compiler treat the output as read, so the writes
    // to out are really done.
    benchmark::ClobberMemory();
    block = (block + 1) % 2;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  // Divides by the stream's own rate: 480 frames are 10 ms at 48000 but about 5.4 ms at 88200, so
  // the same speed in frames gives a lower figure there.
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) * kFrames / rate, benchmark::Counter::kIsRate);
}

void BM_Virtualizer71At48k(benchmark::State& state) { renderBlocks(state, 48000, 8, 7, 0x63F); }
void BM_Virtualizer51At48k(benchmark::State& state) { renderBlocks(state, 48000, 6, 5, 0x3F); }
void BM_VirtualizerStereoAt44k(benchmark::State& state) { renderBlocks(state, 44100, 2, 2, 0x3); }
void BM_Virtualizer71At88k(benchmark::State& state) { renderBlocks(state, 88200, 8, 7, 0x63F); }
// The narrower kernel sets, as on processors without AVX-512 or AVX2.
void BM_Virtualizer71At48kEightLanes(benchmark::State& state) {
  renderBlocks(state, 48000, 8, 7, 0x63F, quillon::dspKernelsFor(quillon::SimdLevel::kAvx2));
}
void BM_Virtualizer71At48kFourLanes(benchmark::State& state) {
  renderBlocks(state, 48000, 8, 7, 0x63F, quillon::dspKernelsFor(quillon::SimdLevel::kSse2));
}
void BM_Virtualizer71At48kScalar(benchmark::State& state) {
  renderBlocks(state, 48000, 8, 7, 0x63F, quillon::dspKernelsFor(quillon::SimdLevel::kScalar));
}

BENCHMARK(BM_Virtualizer71At48k);
BENCHMARK(BM_Virtualizer51At48k);
BENCHMARK(BM_VirtualizerStereoAt44k);
BENCHMARK(BM_Virtualizer71At88k);
BENCHMARK(BM_Virtualizer71At48kEightLanes);
BENCHMARK(BM_Virtualizer71At48kFourLanes);
BENCHMARK(BM_Virtualizer71At48kScalar);

}  // namespace
