/*
 * Turns a client's 16- or 24-bit PCM into stereo PCM for the device. setFormat must come first: it
 * derives the channel map, fade length and dither, and process returns 0 without it. process works
 * in blocks of up to kBlockFrames: samples become dithered floats in buffer A, a copy in B is
 * mixed down when needed, and A goes through the matrix decoder or straight to the virtualizer.
 * The path in use, crossfaded after a switch, passes the equalizer and is packed for the device.
 * Settings arrive through atomics, with dirty flags announcing changes.
 */
#include "driver/dsp/stream_context.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "driver/dsp/channel_activity.h"
#include "driver/dsp/downmix.h"

namespace quillon {
namespace {

constexpr uint32_t kLfeBit = 0x8;

// x * scale truncated toward zero and clamped to the sample range.
int32_t toInteger(float x, float scale, float lo, float hi) noexcept {
  // The clamp comes before the cast because converting an out-of-range float to int32_t is
  // undefined. At 16 bits 1.0 scales to 32768 and is held at 32767, while -1.0 gives -32768 and
  // fits.
  float v = x * scale;
  if (!(v >= lo)) v = lo;  // NaN too
  if (v > hi) v = hi;
  return static_cast<int32_t>(v);
}

}  // namespace

// The limits match the integer conversion: +1.0 lies one step above the largest sample and counts,
// while -1.0 fits and does not. Because the lower test is a negated comparison, NaN counts as
// clipped too.
uint32_t countClipped(const float* samples, uint32_t count) noexcept {
  uint32_t clipped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    clipped += static_cast<uint32_t>((samples[i] >= 1.0f) | !(samples[i] >= -1.0f));
  }
  return clipped;
}

// Mode 1 doubles the virtualizer gain and mode 2 halves the downmix gain; other modes leave both
// at baseGain. With a base of 0.5, mode 1 gives 1.0 and 0.5, mode 2 gives 0.5 and 0.25.
PathGains PathGains::fromModel(uint32_t gainMode, float baseGain) {
  PathGains g{baseGain, baseGain};
  if (gainMode == 1) g.virtualizerGain *= 2.0f;
  if (gainMode == 2) g.downmixGain *= 0.5f;
  return g;
}

StreamContext::StreamContext(const StreamHost& h, PathGains pathGains, uint32_t ditherSeed)
    : host_(h),
      gains_(pathGains),
      streamDolbyState_(h.settings->dolbyState.load(std::memory_order_acquire)),
      noise_(ditherSeed) {
  // Without memory for it the stream plays without an equalizer.
  try {
    equalizer_ = std::make_unique<EqualizerBank>();
  } catch (const std::bad_alloc&) {
  }
}

void StreamContext::useKernels(const DspKernels& kernels) noexcept {
  // Keeps the address, not a copy, so the kernels must outlive their use by this stream.
  kernels_ = &kernels;
  virtualizer_.useKernels(kernels);
  decoder_.useKernels(kernels);
  if (equalizer_) equalizer_->useKernels(kernels);
}

void StreamContext::setFormat(const WaveFormat& newFormat, uint32_t newDeviceFrameBytes) {
  // Bytes beyond the client's cbSize are not part of its format and do not count as a change. The
  // minimum keeps a large cbSize from reading past WaveFormat.
  const uint32_t compared =
      std::min<uint32_t>(kWaveFormatExSize + newFormat.cbSize, sizeof(WaveFormat));
  if (hasFormat_ && newFormat.cbSize == format_.cbSize &&
      std::memcmp(&newFormat, &format_, compared) == 0) {
    return;
  }
  hasFormat_ = true;
  format_ = newFormat;
  deviceFrameBytes_ = newDeviceFrameBytes;
  clientFrameBytes_ = format_.nBlockAlign;
  // The extensible part takes 22 bytes, so with a smaller cbSize the channel mask is not there to
  // read and front left and right are assumed.
  const bool extensible = format_.wFormatTag == kWaveFormatExtensible && format_.cbSize >= 22;
  map_.mask = extensible ? format_.dwChannelMask : 0x3;
  if (!extensible) {
    std::memset(reinterpret_cast<uint8_t*>(&format_) + kWaveFormatExSize, 0,
                sizeof(WaveFormat) - kWaveFormatExSize);
    format_.dwChannelMask = 0x3;
  }
  const uint32_t rate = format_.nSamplesPerSec;
  // The fade lasts half a second. Its step applies per value, and a stereo frame has two: at 48000
  // Hz, 24000 frames make 48000 steps of 1/48000, which add up to 1. A length of 0 would divide by
  // zero, hence the test.
  fade_.length = rate / 2;
  fade_.step = fade_.length ? static_cast<float>(0.5 / fade_.length) : 0.0f;

  if (equalizer_) {
    // The flag is cleared before the levels are read. A change that arrives during the loop raises
    // it again and is picked up by runEqualizer; clearing it afterwards could lose that change.
    eqDirty.exchange(0, std::memory_order_acquire);
    equalizer_->setSampleRate(static_cast<int32_t>(rate));
    for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
      equalizer_->setBandLevel(b, host_.settings->eqBands[b].load(std::memory_order_relaxed));
    }
  }

  const uint32_t nChannels = format_.nChannels;
  map_.bits.fill(0);
  map_.lfeIndex = -1;
  uint32_t n = 0;
  // Channels follow the set mask bits from lowest to highest. Mask 0x33 gives positions 0x1, 0x2,
  // 0x10 and 0x20; in 0x3F the LFE channel lands at index 3. Channels beyond the mask's bits keep
  // position 0.
  for (uint32_t bit = 0; bit < 32 && n < std::min(nChannels, kMaxChannels); ++bit) {
    const uint32_t position = 1u << bit;
    if (!(map_.mask & position)) continue;
    if (position == kLfeBit) map_.lfeIndex = static_cast<int32_t>(n);
    map_.bits[n++] = position;
  }

  rateSupported_ = Virtualizer::rateSupported(rate);
  // The LFE channel is not counted: six channels with mask 0x3F leave five. The test for zero
  // channels keeps the unsigned subtraction from wrapping.
  map_.virtualizerChannels = nChannels - ((map_.mask & kLfeBit) && nChannels > 0 ? 1 : 0);
  virtualizer_.prepare(rate, map_.virtualizerChannels);

  setupDecoder();

  const uint32_t bits = format_.wBitsPerSample;
  std::array<float, 10> table;
  for (size_t i = 0; i < table.size(); ++i) {
    // Noise is scaled to the sample size, and odd entries are negated so that the table holds both
    // signs. Other sample sizes get a table of zeros.
    float d = 0.0f;
    if (bits == 16) d = static_cast<float>(noise_.next(3)) / 32768.0f;
    if (bits == 24) d = static_cast<float>(noise_.next(5)) / 8388608.0f;
    table[i] = (i % 2) ? -d : d;
  }
  setDither(table);

  // The frame converts 16- and 24-bit frames of one to eight channels whose device side is a
  // stereo frame no larger than the client's; anything else passes through untouched.
  const uint32_t bytes = bits / 8;
  const bool convertible = (bits == 16 || bits == 24) && nChannels >= 1 &&
                           nChannels <= kMaxChannels && clientFrameBytes_ >= nChannels * bytes &&
                           deviceFrameBytes_ >= 2 * bytes && deviceFrameBytes_ <= clientFrameBytes_;
  // Zero channels is the mark by which process chooses passThrough. Packed 16-bit 5.1 has 12-byte
  // client frames against 4-byte device frames and is converted.
  map_.channels = convertible ? nChannels : 0;
}

void StreamContext::setupDecoder() noexcept {
  // Cleared before the settings are loaded, so a change made during the load raises the flag again
  // and leads to another setup.
  pl2Dirty.exchange(0, std::memory_order_acquire);
  decoder_.setup(format_.nSamplesPerSec, host_.settings->loadPl2Settings());
}

void StreamContext::setDither(const std::array<float, 10>& values) noexcept {
  dither_ = values;
  // Expands ten values into the 100 ordered pairs, so that one random index dithers two samples:
  // index 37 stands for dither_[3] and dither_[7].
  for (size_t p = 0; p < 100; ++p) {
    ditherPairs_[2 * p] = dither_[p / 10];
    ditherPairs_[2 * p + 1] = dither_[p % 10];
  }
  // A second half left over from the old table must not reach the first sample of the new one.
  hasCarriedDither_ = false;
}

void StreamContext::checkDolbySwitch() noexcept {
  const int32_t state = host_.settings->dolbyState.load(std::memory_order_acquire);
  if (state == streamDolbyState_) return;
  // Only a change between off and on fades; a different non-zero value keeps the path.
  const bool fade = (state != 0) != (streamDolbyState_ != 0);
  streamDolbyState_ = state;
  if (fade) {
    // A switch during a running fade starts again at full length.
    fade_.outGain = 1.0f;
    fade_.inGain = 0.0f;
    fade_.remaining = fade_.length;
  }
}

void StreamContext::beginWrite() noexcept {
  lastWriteTime.store(host_.clock->systemTime(), std::memory_order_relaxed);
}

void StreamContext::detectBuffer(const uint8_t* data, uint32_t frames) noexcept {
  const uint32_t bits = format_.wBitsPerSample;
  // At least 1, since a sample size below 8 bits would otherwise divide by zero. The channel count
  // is also held to what fits in a client frame, so detection stays inside it.
  const uint32_t bytes = std::max(bits / 8, 1u);
  const uint32_t n =
      std::min({uint32_t(format_.nChannels), kMaxChannels, clientFrameBytes_ / bytes});
  const uint32_t mask = detectChannels(data, frames, clientFrameBytes_, n, bits, map_.bits.data());
  if (mask != detectedMask.load(std::memory_order_relaxed)) {
    detectedMask.store(mask, std::memory_order_relaxed);
    if (host_.activity) host_.activity->requestRecompute();
  }
}

void StreamContext::toFloat(const uint8_t* in, uint32_t frames) noexcept {
  const uint32_t channels = map_.channels;
  const uint32_t count = frames * channels;
  if (count == 0) return;
  const uint32_t bytes = format_.wBitsPerSample / 8;
  const float scale = bytes == 2 ? 1.0f / 32768.0f : 1.0f / 8388608.0f;
  const uint32_t frameBytes = clientFrameBytes_;
  const bool packed = frameBytes == channels * bytes;
  // Sample k of the block, as an integer.
  auto sample = [&](uint32_t k) -> int32_t {
    // With padded frames the offset goes through the frame number. For 16-bit stereo in 6-byte
    // frames, sample 3 is in frame 1 at 6 + 2 = 8 bytes.
    const uint32_t f = packed ? 0 : k / channels;
    const uint8_t* p = packed ? in + k * bytes : in + f * frameBytes + (k - f * channels) * bytes;
    return readPcmSample(p, bytes);
  };
  float* out = bufferA_.data();
  uint32_t k = 0;
  // Dither is drawn for two samples at a time, and a block with an odd count leaves the second
  // half for the next. Two blocks of 5 samples draw 3 and then 2 pairs, just as one block of 10
  // draws 5, so the split does not alter the use of pairs.
  if (hasCarriedDither_) {
    out[0] = static_cast<float>(sample(0)) * scale + carriedDither_;
    hasCarriedDither_ = false;
    k = 1;
  }
  const uint32_t pairs = (count - k + 1) / 2;
  noise_.process(ditherIndex_.data(), pairs, 100, *kernels_);
  const uint8_t* idx = ditherIndex_.data();
  const float* table = ditherPairs_.data();
  uint32_t p = 0;
  if (packed) {
    const auto unpack = bytes == 2 ? kernels_->unpack16 : kernels_->unpack24;
    if (unpack) {
      const uint32_t start = k;
      k = unpack(in, out, k, count, DitherPairs{idx + p, table}, scale);
      // The kernel returns the next sample to convert. Half the distance covered is the number of
      // pairs used, which keeps p in step for the loops below.
      p += (k - start) / 2;
    }
  }
  if (packed && bytes == 3) {
    // Four-byte loads (the top byte belongs to the next sample) while a whole pair is
    // followed by more data; the rest reads three bytes.
    for (; k + 2 < count; k += 2, ++p) {
      uint32_t w0, w1;
      std::memcpy(&w0, in + 3 * k, 4);
      std::memcpy(&w1, in + 3 * k + 3, 4);
      const float* d = table + 2 * idx[p];
      // The left shift drops the neighbour's byte, and the right shift brings the sign down:
      // 0xFFFFFF becomes 0xFFFFFF00 and then -1.
      out[k] = static_cast<float>(static_cast<int32_t>(w0 << 8) >> 8) * scale + d[0];
      out[k + 1] = static_cast<float>(static_cast<int32_t>(w1 << 8) >> 8) * scale + d[1];
    }
  }
  for (; k < count; k += 2, ++p) {
    const float* d = table + 2 * idx[p];
    out[k] = static_cast<float>(sample(k)) * scale + d[0];
    if (k + 1 < count) {
      out[k + 1] = static_cast<float>(sample(k + 1)) * scale + d[1];
    } else {
      carriedDither_ = d[1];
      hasCarriedDither_ = true;
    }
  }
}

uint32_t StreamContext::toDevice(const float* out, uint8_t* dst, uint32_t frames) noexcept {
  const bool wide = format_.wBitsPerSample == 24;
  const float scale = wide ? 8388608.0f : 32768.0f;
  const float lo = -scale;
  const float hi = wide ? 8388607.0f : 32767.0f;
  const uint32_t frameBytes = deviceFrameBytes_;
  uint32_t clipped = 0;
  // The kernel may convert just part of the frames, or be absent and convert none. The loop below
  // finishes from frame f, and clipping is counted separately for that rest.
  uint32_t f = kernels_->packStereo ? kernels_->packStereo(out, dst, frames, frameBytes,
                                                           format_.wBitsPerSample, &clipped)
                                    : 0;
  clipped += countClipped(out + 2 * f, 2 * (frames - f));
  for (; f < frames; ++f) {
    for (uint32_t c = 0; c < 2; ++c) {
      const int32_t v = toInteger(out[2 * f + c], scale, lo, hi);
      uint8_t* d = dst + f * frameBytes + (wide ? 3 : 2) * c;
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      if (wide) d[2] = static_cast<uint8_t>(v >> 16);
    }
  }
  return clipped;
}

void StreamContext::runCrossfade(float* newPath, const float* oldPath, uint32_t frames) noexcept {
  // Mixes into newPath and stops when the fade runs out; the remaining count and the gains carry
  // over to the next block.
  const uint32_t k = std::min(fade_.remaining, frames);
  for (uint32_t i = 0; i < 2 * k; ++i) {
    newPath[i] = newPath[i] * fade_.inGain + oldPath[i] * fade_.outGain;
    fade_.inGain += fade_.step;
    fade_.outGain -= fade_.step;
  }
  fade_.remaining -= k;
}

void StreamContext::runEqualizer(float* out, uint32_t frames) noexcept {
  if (!equalizer_ || host_.settings->eqEnabled.load(std::memory_order_acquire) == 0) return;
  // With the equalizer off the flag stays raised, so level changes made meanwhile take effect once
  // it is switched on.
  if (eqDirty.exchange(0, std::memory_order_acquire) != 0) {
    equalizer_->setSampleRate(static_cast<int32_t>(format_.nSamplesPerSec));
    for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
      equalizer_->setBandLevel(b, host_.settings->eqBands[b].load(std::memory_order_relaxed));
    }
  }
  equalizer_->processStereo(out, frames);
}

uint32_t StreamContext::passThrough(std::span<const std::byte> in, std::span<std::byte> out,
                                    uint32_t frames) noexcept {
  const size_t bytes = size_t(frames) * deviceFrameBytes_;
  if (out.data() != in.data()) {
    // If the device needs more bytes than the input holds, the rest becomes silence: 100 frames at
    // 2 bytes in and 4 out copy 200 bytes and clear 200.
    const size_t copied = std::min(bytes, in.size());
    std::memmove(out.data(), in.data(), copied);
    std::memset(out.data() + copied, 0, bytes - copied);
  }
  return static_cast<uint32_t>(bytes);
}

uint32_t StreamContext::process(std::span<const std::byte> input,
                                std::span<std::byte> output) noexcept {
  if (!hasFormat_ || clientFrameBytes_ == 0) return 0;
  // Incomplete trailing frames are dropped, and the smaller of the two buffers sets the length.
  uint32_t frames = static_cast<uint32_t>(input.size() / clientFrameBytes_);
  if (deviceFrameBytes_ != 0) {
    frames = std::min(frames, static_cast<uint32_t>(output.size() / deviceFrameBytes_));
  }
  checkDolbySwitch();
  const auto* in = reinterpret_cast<const uint8_t*>(input.data());
  auto* out = reinterpret_cast<uint8_t*>(output.data());
  // Detection runs before the pass-through exit, so formats that are not converted still report
  // their active channels. It also has to read the input before the output, which may share its
  // memory, is written.
  detectBuffer(in, frames);
  if (map_.channels == 0) return passThrough(input, output, frames);

  const DriverSettings& settings = *host_.settings;
  const uint32_t channels = map_.channels;
  // A mask naming more speakers than there are channels is replaced by 0 for the virtualizer and
  // downmix, for example 0x3F with four channels.
  const uint32_t mask =
      static_cast<uint32_t>(std::popcount(map_.mask)) <= channels ? map_.mask : 0;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t n = std::min(kBlockFrames, frames - done);
    const float volumeLeft = host_.volume->left.load(std::memory_order_relaxed);
    const float volumeRight = host_.volume->right.load(std::memory_order_relaxed);
    const bool surround = streamDolbyState_ != 0 && rateSupported_;
    const bool fading = fade_.remaining > 0;
    // The downmix is needed unless the virtualizer alone is heard in this block.
    const bool needDownmix = !surround || fading;

    toFloat(in + size_t(done) * clientFrameBytes_, n);
    // The copy is taken first because buffer A is overwritten with the surround result below.
    if (needDownmix) std::copy_n(bufferA_.data(), n * channels, bufferB_.data());

    if (!rateSupported_) {
      std::fill_n(bufferA_.data(), 2 * n, 0.0f);
    } else {
      // This branch also runs while the downmix alone is heard. The surround stages thus keep up
      // with the stream, and buffer A holds the old path when a switch to the downmix starts a
      // fade.
      const float left = gains_.virtualizerGain * volumeLeft;
      const float right = gains_.virtualizerGain * volumeRight;
      bool decoded = false;
      // A pending settings change may make an unready decoder ready, so it is looked at too.
      if (settings.pl2State.load(std::memory_order_acquire) != 0 &&
          (decoder_.ready() || pl2Dirty.load(std::memory_order_relaxed) != 0)) {
        if (pl2Dirty.load(std::memory_order_relaxed) != 0) setupDecoder();
        const bool pl2Auto = settings.pl2Auto.load(std::memory_order_acquire) != 0;
        // A negative answer means the layout is not decoded, and the virtualizer then takes the
        // block directly.
        decoded = decoder_.render(bufferA_.data(), n, channels, map_.mask,
                                  detectedMask.load(std::memory_order_relaxed), pl2Auto,
                                  virtualizer_, left, right) >= 0;
      }
      if (!decoded) {
        virtualizer_.process(bufferA_.data(), bufferA_.data(), n, channels,
                             map_.virtualizerChannels, mask, left, right);
      }
    }
    if (needDownmix) {
      downmixToStereo(bufferB_.data(), n, channels, mask, gains_.downmixGain * volumeLeft,
                      gains_.downmixGain * volumeRight);
    }

    float* path = surround ? bufferA_.data() : bufferB_.data();
    // At an unsupported rate both pointers name buffer B. The two gains add up to 1, so a fade
    // leaves the downmix at its level instead of blending it with the silence in buffer A.
    const float* old =
        !rateSupported_ ? bufferB_.data() : surround ? bufferB_.data() : bufferA_.data();
    if (fading) runCrossfade(path, old, n);
    // Running after the crossfade, one equalizer follows the signal across a switch between paths.
    runEqualizer(path, n);
    // The block has been read into floats before this write, and device frames are no larger than
    // client frames. Output sharing the input's start therefore does not overtake samples still to
    // be read.
    const uint32_t clipped = toDevice(path, out + size_t(done) * deviceFrameBytes_, n);
    if (clipped != 0 && host_.clippedSamples) {
      host_.clippedSamples->fetch_add(clipped, std::memory_order_relaxed);
    }
    done += n;
  }
  return done * deviceFrameBytes_;
}

}  // namespace quillon
