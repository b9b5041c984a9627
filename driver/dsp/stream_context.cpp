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

int32_t readSample(const uint8_t* p, uint32_t bytes) noexcept {
  if (bytes == 2) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                              (uint32_t(p[2]) << 24)) >> 8;
}

// x * scale truncated toward zero and clamped to the sample range.
int32_t toInteger(float x, float scale, float lo, float hi) noexcept {
  float v = x * scale;
  if (!(v >= lo)) v = lo;  // NaN too
  if (v > hi) v = hi;
  return static_cast<int32_t>(v);
}

}  // namespace

PathGains PathGains::fromModel(uint32_t gainMode, float baseGain) {
  PathGains g{baseGain, baseGain};
  if (gainMode == 1) g.virtualizerGain *= 2.0f;
  if (gainMode == 2) g.downmixGain *= 0.5f;
  return g;
}

StreamContext::StreamContext(const StreamHost& h, PathGains pathGains, uint32_t ditherSeed)
    : host(h),
      streamDolbyState(h.settings->dolbyState.load(std::memory_order_acquire)),
      gains(pathGains),
      noise(ditherSeed) {
  // Without memory for it the stream plays without an equalizer.
  try {
    equalizer = std::make_unique<EqualizerBank>();
  } catch (const std::bad_alloc&) {
  }
}

void StreamContext::useKernels(const DspKernels& kernels) noexcept {
  kernels_ = &kernels;
  virtualizer.useKernels(kernels);
  if (equalizer) equalizer->useKernels(kernels);
}

void StreamContext::setFormat(const WaveFormat& newFormat, uint32_t newDeviceFrameBytes) {
  const uint32_t compared =
      std::min<uint32_t>(kWaveFormatExSize + newFormat.cbSize, sizeof(WaveFormat));
  if (hasFormat && newFormat.cbSize == format.cbSize &&
      std::memcmp(&newFormat, &format, compared) == 0) {
    return;
  }
  hasFormat = true;
  format = newFormat;
  deviceFrameBytes = newDeviceFrameBytes;
  clientFrameBytes = format.nBlockAlign;
  const bool extensible = format.wFormatTag == kWaveFormatExtensible && format.cbSize >= 22;
  channelMask = extensible ? format.dwChannelMask : 0x3;
  if (!extensible) {
    std::memset(reinterpret_cast<uint8_t*>(&format) + kWaveFormatExSize, 0,
                sizeof(WaveFormat) - kWaveFormatExSize);
    format.dwChannelMask = 0x3;
  }
  const uint32_t rate = format.nSamplesPerSec;
  fadeLength = rate / 2;
  fadeStep = fadeLength ? static_cast<float>(0.5 / fadeLength) : 0.0f;

  if (equalizer) {
    eqDirty.exchange(0, std::memory_order_acquire);
    equalizer->setSampleRate(static_cast<int32_t>(rate));
    for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
      equalizer->setBandLevel(b, host.settings->eqBands[b].load(std::memory_order_relaxed));
    }
  }

  const uint32_t nChannels = format.nChannels;
  channelBits.fill(0);
  lfeIndex = -1;
  uint32_t n = 0;
  for (uint32_t bit = 0; bit < 32 && n < std::min(nChannels, kMaxChannels); ++bit) {
    const uint32_t position = 1u << bit;
    if (!(channelMask & position)) continue;
    if (position == kLfeBit) lfeIndex = static_cast<int32_t>(n);
    channelBits[n++] = position;
  }

  rateSupported = Virtualizer::rateSupported(rate);
  virtualizerChannels = nChannels - ((channelMask & kLfeBit) && nChannels > 0 ? 1 : 0);
  virtualizer.setup(rate, virtualizerChannels);

  decoderSetup(*this);

  const uint32_t bits = format.wBitsPerSample;
  for (size_t i = 0; i < dither.size(); ++i) {
    float d = 0.0f;
    if (bits == 16) d = static_cast<float>(noise.next(3)) / 32768.0f;
    if (bits == 24) d = static_cast<float>(noise.next(5)) / 8388608.0f;
    dither[i] = (i % 2) ? -d : d;
  }
  setDither(dither);

  // The frame converts 16- and 24-bit frames of one to eight channels whose device side is a
  // stereo frame no larger than the client's; anything else passes through untouched.
  const uint32_t bytes = bits / 8;
  const bool convertible = (bits == 16 || bits == 24) && nChannels >= 1 &&
                           nChannels <= kMaxChannels && clientFrameBytes >= nChannels * bytes &&
                           deviceFrameBytes >= 2 * bytes && deviceFrameBytes <= clientFrameBytes;
  channels = convertible ? nChannels : 0;
}

void StreamContext::setDither(const std::array<float, 10>& values) noexcept {
  dither = values;
  for (size_t p = 0; p < 100; ++p) {
    ditherPairs_[2 * p] = dither[p / 10];
    ditherPairs_[2 * p + 1] = dither[p % 10];
  }
  hasCarriedDither_ = false;
}

void StreamContext::checkDolbySwitch() noexcept {
  const int32_t state = host.settings->dolbyState.load(std::memory_order_acquire);
  if (state == streamDolbyState) return;
  // Only a change between off and on fades; a different non-zero value keeps the path.
  const bool fade = (state != 0) != (streamDolbyState != 0);
  streamDolbyState = state;
  if (fade) {
    fadeOutGain = 1.0f;
    fadeInGain = 0.0f;
    fadeRemaining = fadeLength;
  }
}

NTSTATUS StreamContext::processWrite(uint8_t* headers, uint32_t length, uint32_t headerCount,
                                     DataMapper& mapper) noexcept {
  lastWriteTime.store(host.clock->systemTime(), std::memory_order_relaxed);
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < headerCount && length - offset >= sizeof(StreamHeader); ++i) {
    auto* header = reinterpret_cast<StreamHeader*>(headers + offset);
    if (header->DataUsed != 0) {
      checkDolbySwitch();
      uint8_t* data = nullptr;
      status = mapper.map(*header, &data);
      if (NT_SUCCESS(status)) {
        header->DataUsed = processBuffer(data, header->DataUsed);
        mapper.unmap(*header);
      }
    }
    // A header shorter than the record would be walked again; the walk ends there.
    if (header->Size < sizeof(StreamHeader) || header->Size > length - offset) break;
    offset += header->Size;
  }
  return status;
}

void StreamContext::detectBuffer(const uint8_t* data, uint32_t frames) noexcept {
  const uint32_t bits = format.wBitsPerSample;
  const uint32_t bytes = std::max(bits / 8, 1u);
  const uint32_t n = std::min({uint32_t(format.nChannels), kMaxChannels, clientFrameBytes / bytes});
  const uint32_t mask = detectChannels(data, frames, clientFrameBytes, n, bits, channelBits.data());
  if (mask != detectedMask.load(std::memory_order_relaxed)) {
    detectedMask.store(mask, std::memory_order_relaxed);
    if (host.activity) host.activity->requestRecompute();
  }
}

void StreamContext::toFloat(const uint8_t* in, uint32_t frames) noexcept {
  const uint32_t count = frames * channels;
  if (count == 0) return;
  const uint32_t bytes = format.wBitsPerSample / 8;
  const float scale = bytes == 2 ? 1.0f / 32768.0f : 1.0f / 8388608.0f;
  const bool packed = clientFrameBytes == channels * bytes;
  // Sample k of the block, as an integer.
  auto sample = [&](uint32_t k) -> int32_t {
    const uint32_t f = packed ? 0 : k / channels;
    const uint8_t* p = packed ? in + k * bytes : in + f * clientFrameBytes + (k - f * channels) * bytes;
    return readSample(p, bytes);
  };
  float* out = bufferA.data();
  uint32_t k = 0;
  if (hasCarriedDither_) {
    out[0] = static_cast<float>(sample(0)) * scale + carriedDither_;
    hasCarriedDither_ = false;
    k = 1;
  }
  const uint32_t pairs = (count - k + 1) / 2;
  noise.fill(ditherIndex_.data(), pairs, 100);
  const uint8_t* idx = ditherIndex_.data();
  const float* table = ditherPairs_.data();
  uint32_t p = 0;
  if (packed) {
    const auto unpack = bytes == 2 ? kernels_->unpack16 : kernels_->unpack24;
    if (unpack) {
      const uint32_t start = k;
      k = unpack(in, out, k, count, DitherPairs{idx + p, table}, scale);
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

void StreamContext::toDevice(const float* out, uint8_t* dst, uint32_t frames) noexcept {
  const bool wide = format.wBitsPerSample == 24;
  const float scale = wide ? 8388608.0f : 32768.0f;
  const float lo = -scale;
  const float hi = wide ? 8388607.0f : 32767.0f;
  uint32_t f = kernels_->packStereo
                   ? kernels_->packStereo(out, dst, frames, deviceFrameBytes, format.wBitsPerSample)
                   : 0;
  for (; f < frames; ++f) {
    for (uint32_t c = 0; c < 2; ++c) {
      const int32_t v = toInteger(out[2 * f + c], scale, lo, hi);
      uint8_t* d = dst + f * deviceFrameBytes + (wide ? 3 : 2) * c;
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      if (wide) d[2] = static_cast<uint8_t>(v >> 16);
    }
  }
}

void StreamContext::crossfade(float* newPath, const float* oldPath, uint32_t frames) noexcept {
  const uint32_t k = std::min(fadeRemaining, frames);
  for (uint32_t i = 0; i < 2 * k; ++i) {
    newPath[i] = newPath[i] * fadeInGain + oldPath[i] * fadeOutGain;
    fadeInGain += fadeStep;
    fadeOutGain -= fadeStep;
  }
  fadeRemaining -= k;
}

void StreamContext::runEqualizer(float* out, uint32_t frames) noexcept {
  if (!equalizer || host.settings->eqEnabled.load(std::memory_order_acquire) == 0) return;
  if (eqDirty.exchange(0, std::memory_order_acquire) != 0) {
    equalizer->setSampleRate(static_cast<int32_t>(format.nSamplesPerSec));
    for (int b = 0; b < EqualizerBank::kBandCount; ++b) {
      equalizer->setBandLevel(b, host.settings->eqBands[b].load(std::memory_order_relaxed));
    }
  }
  equalizer->processStereo(out, frames);
}

uint32_t StreamContext::processBuffer(uint8_t* data, uint32_t dataUsed) noexcept {
  if (!hasFormat || clientFrameBytes == 0) return dataUsed;
  const uint32_t frames = dataUsed / clientFrameBytes;
  detectBuffer(data, frames);
  if (channels == 0) return frames * deviceFrameBytes;

  const DriverSettings& settings = *host.settings;
  const uint32_t mask =
      static_cast<uint32_t>(std::popcount(channelMask)) <= channels ? channelMask : 0;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t n = std::min(kBlockFrames, frames - done);
    const float volumeLeft = host.volume->left.load(std::memory_order_relaxed);
    const float volumeRight = host.volume->right.load(std::memory_order_relaxed);
    const bool surround = streamDolbyState != 0 && rateSupported;
    const bool fading = fadeRemaining > 0;
    // The downmix is needed unless the virtualizer alone is heard in this block.
    const bool needDownmix = !surround || fading;

    toFloat(data + done * clientFrameBytes, n);
    if (needDownmix) std::copy_n(bufferA.data(), n * channels, bufferB.data());

    if (!rateSupported) {
      std::fill_n(bufferA.data(), 2 * n, 0.0f);
    } else {
      const float left = gains.virtualizerGain * volumeLeft;
      const float right = gains.virtualizerGain * volumeRight;
      // A pending settings change may make an unready decoder ready, so it is looked at too.
      const bool decoded = settings.pl2State.load(std::memory_order_acquire) != 0 &&
                           (decoderReady || pl2Dirty.load(std::memory_order_relaxed) != 0) &&
                           renderDecoded(*this, bufferA.data(), n, channels,
                                         detectedMask.load(std::memory_order_relaxed), left,
                                         right) >= 0;
      if (!decoded) {
        virtualizer.render(bufferA.data(), bufferA.data(), n, channels, virtualizerChannels,
                           mask, left, right);
      }
    }
    if (needDownmix) {
      downmixToStereo(bufferB.data(), n, channels, mask, gains.downmixGain * volumeLeft,
                      gains.downmixGain * volumeRight);
    }

    float* out = surround ? bufferA.data() : bufferB.data();
    const float* old = !rateSupported ? bufferB.data() : surround ? bufferB.data() : bufferA.data();
    if (fading) crossfade(out, old, n);
    runEqualizer(out, n);
    toDevice(out, data + done * deviceFrameBytes, n);
    done += n;
  }
  return done * deviceFrameBytes;
}

}  // namespace quillon
