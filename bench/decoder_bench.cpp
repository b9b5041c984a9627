// The Pro Logic II decoder path on a stereo 48 kHz programme, with and without the
// virtualizer after it. The "realtime" counter is seconds of audio rendered per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "driver/dsp/matrix_decoder.h"
#include "driver/dsp/stream_context.h"
#include "driver/dsp/virtualizer.h"

namespace quillon {
namespace {

constexpr uint32_t kRate = 48000;
// 500 frames at 48 kHz are about 10.4 ms of audio.
constexpr uint32_t kBlock = 500;

// One interleaved stereo signal for the benchmarks here. Both channels share an in-phase 97 Hz
// tone, while 440 Hz is only on the left and 660 Hz only on the right, so the decoder gets common
// and differing content. The peaks cannot exceed 0.6 and 0.5.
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

// kIsRate divides the counter by the elapsed time. For example, 1000 iterations of 500 frames are
// 10.4 s of audio; done in 0.1 s, they show as about 104.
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
    // offset counts frames, hence the factor 2 into interleaved samples. The callback adds up one
    // sample of each piece it is handed, so that the output is used.
    decoder->render(input.data() + 2 * offset, kBlock, 2, 0x3, 0x3, false,
                    [&sink](const float* f, uint32_t, uint32_t) { sink += f[0]; });
    // Steps through 0, 500 and so on to 47000, then (47000 + 500) % 47500 = 0. The last block ends
    // at frame 47500, inside the 48000 of the programme.
    offset = (offset + kBlock) % (kRate - kBlock);
  }
  benchmark::DoNotOptimize(sink);
  setRealtime(state, kBlock);
}
BENCHMARK(BM_DecoderPath)->Arg(0)->Arg(1)->Arg(2);

// The steering recursion alone (the engine's serial pass) on the same programme and modes:
// the latency bound the decoder path is held against.
void BM_SteeringRecursion(benchmark::State& state) {
  const int32_t mode = int32_t(state.range(0));
  DecoderWords words;
  _QuillonPL2Settings settings;
  settings.mode = mode;
  buildDecoderWords(kRate, settings, words);
  auto engine = std::make_unique<MatrixDecoderEngine>();
  engine->configure(words.first, words.second);
  const auto input = stereoProgramme(kRate);
  // The engine is fed frames of 8 floats. The stereo pair goes into the first two and the other
  // six stay zero, so the offset is scaled by 8 below.
  std::vector<float> frames(size_t(kRate) * 8);
  for (uint32_t n = 0; n < kRate; ++n) {
    frames[size_t(n) * 8] = input[2 * n];
    frames[size_t(n) * 8 + 1] = input[2 * n + 1];
  }
  uint32_t offset = 0;
  for (auto _ : state) {
    engine->processSteeringOnly(frames.data() + size_t(offset) * 8, kBlock);
    offset = (offset + kBlock) % (kRate - kBlock);
  }
  // Reading a state value at the end keeps the recursion from being optimised away.
  benchmark::DoNotOptimize(engine->state.s1);
  setRealtime(state, kBlock);
}
BENCHMARK(BM_SteeringRecursion)->Arg(0)->Arg(1)->Arg(2);

void BM_DecoderAndVirtualizer(benchmark::State& state) {
  auto decoder = std::make_unique<MatrixDecoder>();
  auto virtualizer = std::make_unique<Virtualizer>();
  decoder->setup(kRate, _QuillonPL2Settings{});
  virtualizer->prepare(kRate, 2);
  const auto input = stereoProgramme(kRate);
  std::vector<float> out(2 * kBlock);
  uint32_t offset = 0;
  for (auto _ : state) {
    // The callback's first is a frame position within the block: a piece starting at frame 200 is
    // written from out[400]. The pieces of one call must fit in kBlock frames, the size of out.
    decoder->render(input.data() + 2 * offset, kBlock, 2, 0x3, 0x3, false,
                    [&](const float* f, uint32_t n, uint32_t first) {
                      virtualizer->process(f, out.data() + 2 * first, n, 8,
                                           MatrixDecoder::kOutputChannels,
                                           MatrixDecoder::kOutputMask, 2.0f, 2.0f);
                    });
    offset = (offset + kBlock) % (kRate - kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  setRealtime(state, kBlock);
}
BENCHMARK(BM_DecoderAndVirtualizer);

// The whole processing frame for a 16-bit stereo 48 kHz stream with the decoder, the
// virtualizer and the equalizer on: integer to float, detection, decoder, virtualizer,
// downmix, equalizer and back to integers.
void BM_FullChainStereo48k(benchmark::State& state) {
  DriverSettings settings;
  settings.dolbyState = 1;
  settings.pl2State = 1;
  settings.eqEnabled = 1;
  // Gives -6, -1, 4, -4, 1, 6, -2, 3, -5, 0: ten different levels between -6 and 6, with a single
  // band at 0.
  for (int b = 0; b < 10; ++b) settings.eqBands[b] = (b * 5) % 13 - 6;
  OutputGains volume;
  // The host carries pointers to settings and volume, so both are declared before the context and
  // outlive it.
  const StreamHost host{&settings, &volume, nullptr, nullptr};
  auto context = std::make_unique<StreamContext>(host, PathGains{1.0f, 2.0f});
  // The 4 is the size in bytes of one 16-bit stereo frame.
  context->setFormat(makePcmFormat(kRate, 2, 16, 0x3), 4);

  const auto programme = stereoProgramme(kRate);
  std::vector<int16_t> pcm(programme.size());
  // With peaks of at most 0.6 the scaled samples stay below about 19661, well inside int16_t.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(programme[i] * 32767.0f);
  constexpr uint32_t kWrite = 480;  // 10 ms, a typical period
  std::vector<int16_t> buffer(2 * kWrite);
  uint32_t offset = 0;
  for (auto _ : state) {
    // The same buffer is input and output, so each pass needs fresh samples; otherwise the chain
    // would process its own result again. The copy is part of the measured time.
    std::copy_n(pcm.begin() + 2 * offset, 2 * kWrite, buffer.begin());
    const auto bytes = std::as_writable_bytes(std::span(buffer));
    context->process(bytes, bytes);
    benchmark::DoNotOptimize(buffer.data());
    // The last offset is 47040, as 47520 % 47520 wraps to 0, so a write never runs past the
    // programme.
    offset = (offset + kWrite) % (kRate - kWrite);
  }
  setRealtime(state, kWrite);
}
BENCHMARK(BM_FullChainStereo48k);

}  // namespace
}  // namespace quillon
