// The equalizer bank on interleaved stereo: the side-by-side path and the plain reference.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "driver/dsp/equalizer_bank.h"

namespace quillon {
namespace {

constexpr uint32_t kFrames = 480;

// Both benchmarks use this bank, so their figures can be compared. None of the ten levels is 0, so
// no band is left flat.
EqualizerBank makeBank() {
  EqualizerBank bank;
  bank.setSampleRate(48000);
  const int levels[10] = {6, -3, 2, 4, 12, -12, 5, -1, 8, 3};
  for (int b = 0; b < 10; ++b) bank.setBandLevel(b, levels[b]);
  return bank;
}

// The fixed seed gives the same samples on every run and for each kernel set.
std::vector<float> input() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> v(2 * kFrames);
  for (float& x : v) x = dist(rng);
  return v;
}

// Argument: the kernel set's level (0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512).
void BM_EqualizerStereo(benchmark::State& state) {
  const DspKernels* kernels = dspKernelsFor(static_cast<SimdLevel>(state.range(0)));
  // All four levels are registered whatever the processor, so a missing set is skipped here,
  // before the pointer is used.
  if (!kernels) {
    state.SkipWithError("this processor lacks the kernel set");
    return;
  }
  state.SetLabel(std::string(simdLevelName(kernels->level)));
  EqualizerBank bank = makeBank();
  bank.useKernels(*kernels);
  const std::vector<float> in = input();
  std::vector<float> work(in.size());
  for (auto _ : state) {
    // processStereo works in place. Without a fresh copy the filters would be fed their own
    // output, and boosts such as the 12 would pile up from pass to pass. The copy is timed too.
    std::copy(in.begin(), in.end(), work.begin());
    bank.processStereo(work.data(), kFrames);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  // One iteration is 480 / 48000 = 10 ms of audio, so 10000 iterations in a second show as 100.
  state.counters["x_realtime_48k"] = benchmark::Counter(
      double(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EqualizerStereo)->DenseRange(0, 3);

void BM_EqualizerReference(benchmark::State& state) {
  EqualizerBank bank = makeBank();
  const std::vector<float> in = input();
  std::vector<float> work(in.size());
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; ++i) {
      // Reads from in and writes to work, so this loop needs no copy. The second argument selects
      // the channel whose filter history is used.
      work[2 * i] = bank.processSample(in[2 * i], 0);
      work[2 * i + 1] = bank.processSample(in[2 * i + 1], 1);
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["x_realtime_48k"] = benchmark::Counter(
      double(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EqualizerReference);

}  // namespace
}  // namespace quillon
