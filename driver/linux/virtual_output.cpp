#include "driver/linux/virtual_output.h"

#include <sndfile.h>

#include <chrono>
#include <vector>

#include "driver/linux/speaker_layout.h"

namespace quillon {

VirtualOutput::VirtualOutput(HeadsetDevice& device, RenderPath& path, std::string outputPath)
    : device_(device), path_(path), outputPath_(std::move(outputPath)) {}

VirtualOutput::~VirtualOutput() { stop(); }

void VirtualOutput::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

bool VirtualOutput::play(const std::string& inputPath, bool paced, std::function<void()> onDone,
                         std::string& error) {
  stop();
  stop_.store(false);
  SF_INFO info{};
  SNDFILE* input = sf_open(inputPath.c_str(), SFM_READ, &info);
  if (!input) {
    error = "cannot open " + inputPath + ": " + sf_strerror(nullptr);
    return false;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const uint32_t bits = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : 0;
  const uint32_t channels = static_cast<uint32_t>(info.channels);
  const uint32_t config = device_.core.speakerConfig();
  uint32_t mask = speakerPositionNames(config).size() == channels ? config
                                                                  : defaultMaskForChannels(channels);
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (bits == 0 || (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || channels > 8 ||
      mask == 0) {
    error = inputPath + ": need a 16- or 24-bit PCM WAV file with 1, 2, 3, 4, 6 or 8 channels";
    sf_close(input);
    return false;
  }
  path_.setFormat(static_cast<uint32_t>(info.samplerate), channels, mask, bits);
  thread_ = std::thread([this, input, channels, bits, paced, onDone = std::move(onDone)] {
    run(input, channels, bits, paced, onDone);
  });
  return true;
}

void VirtualOutput::run(void* inputHandle, uint32_t channels, uint32_t bits, bool paced,
                        std::function<void()> onDone) {
  auto* input = static_cast<SNDFILE*>(inputHandle);
  SF_INFO inInfo{};
  sf_command(input, SFC_GET_CURRENT_SF_INFO, &inInfo, sizeof inInfo);
  SNDFILE* output = nullptr;
  if (!outputPath_.empty()) {
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    output = sf_open(outputPath_.c_str(), SFM_WRITE, &outInfo);
  }
  // Blocks of 10 ms, like a device period.
  const uint32_t blockFrames = static_cast<uint32_t>(inInfo.samplerate) / 100;
  const uint32_t frameBytes = channels * bits / 8;
  std::vector<uint8_t> in(static_cast<size_t>(blockFrames) * frameBytes);
  std::vector<uint8_t> out(static_cast<size_t>(blockFrames) * 2 * bits / 8);
  const auto period = std::chrono::microseconds(10000);
  auto due = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    const sf_count_t got = sf_read_raw(input, in.data(), static_cast<sf_count_t>(in.size()));
    if (got <= 0) break;
    const uint32_t bytes =
        path_.process(in.data(), static_cast<uint32_t>(got), out.data(), static_cast<uint32_t>(out.size()));
    if (output) sf_write_raw(output, out.data(), bytes);
    framesPlayed_.fetch_add(static_cast<uint64_t>(got) / frameBytes);
    if (paced) {
      due += period;
      std::this_thread::sleep_until(due);
    }
  }
  if (output) sf_close(output);
  sf_close(input);
  if (onDone && !stop_.load()) onDone();
}

}  // namespace quillon
