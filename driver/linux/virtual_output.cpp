/*
 * Plays a WAV file through the render path in 10 ms blocks on a thread of its own. open checks
 * everything that can fail and fills the members only when all of it passed; start then hands both
 * file handles to the thread, which closes them itself. stop_ ends the loop from outside, and open
 * joins an earlier thread before it touches the files.
 */
#include "driver/linux/virtual_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <chrono>
#include <vector>

#include "driver/dsp/wav_chunks.h"
#include "driver/linux/speaker_layout.h"

namespace quillon {

VirtualOutput::VirtualOutput(HeadsetDevice& device, RenderPath& path, std::string outputPath)
    : device_(device), path_(path), outputPath_(std::move(outputPath)) {}

VirtualOutput::~VirtualOutput() {
  // The thread uses this object's members, so it must be joined before they go. closeFiles then
  // finds only files that were opened and never started.
  stop();
  closeFiles();
}

void VirtualOutput::stop() {
  stop_.store(true);
  // onDone runs on this same thread, so it must not call stop, open or play: a thread cannot join
  // itself.
  if (thread_.joinable()) thread_.join();
}

namespace {

// Why path cannot be opened with flags, in the system's words; "" when it can.
std::string openFailure(const std::string& path, int flags) {
  // Without O_TRUNC the check leaves an existing output file's contents alone; the mode matters
  // only when O_CREAT makes the file.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

}  // namespace

bool VirtualOutput::open(const std::string& inputPath, std::string& error) {
  stop();
  closeFiles();
  if (const std::string why = openFailure(inputPath, O_RDONLY); !why.empty()) {
    error = "cannot read " + inputPath + ": " + why;
    return false;
  }
  if (const std::string damage = damagedWavChunk(inputPath); !damage.empty()) {
    error = inputPath + ": " + damage;
    return false;
  }
  SF_INFO info{};
  SNDFILE* input = sf_open(inputPath.c_str(), SFM_READ, &info);
  if (!input) {
    error = "cannot read " + inputPath + ": " + sf_strerror(nullptr);
    return false;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  // Any other sample format gives 0 bits and is refused below.
  const uint32_t bits = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : 0;
  const uint32_t channels = static_cast<uint32_t>(info.channels);
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (bits == 0 || (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || channels > 8 ||
      defaultMaskForChannels(channels) == 0) {
    error = inputPath + ": need a 16- or 24-bit PCM WAV file with 1, 2, 3, 4, 6 or 8 channels";
    sf_close(input);
    return false;
  }
  // The blocks are 10 ms of the file's rate: a rate no device runs at would make them empty
  // or take the memory of minutes of audio.
  if (info.samplerate < kLowestPlayRate || info.samplerate > kHighestPlayRate) {
    error = inputPath + ": need a sample rate of " + std::to_string(kLowestPlayRate) + " to " +
            std::to_string(kHighestPlayRate) + " Hz, not " + std::to_string(info.samplerate);
    sf_close(input);
    return false;
  }
  SNDFILE* output = nullptr;
  if (!outputPath_.empty()) {
    std::string why = openFailure(outputPath_, O_WRONLY | O_CREAT);
    if (why.empty()) {
      SF_INFO outInfo{};
      outInfo.samplerate = info.samplerate;
      outInfo.channels = 2;
      outInfo.format = SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
      output = sf_open(outputPath_.c_str(), SFM_WRITE, &outInfo);
      if (!output) why = sf_strerror(nullptr);
    }
    if (!output) {
      error = "cannot write " + outputPath_ + ": " + why;
      sf_close(input);
      return false;
    }
  }
  // Reached only when nothing failed. After a failure input_ stays null, as closeFiles left it,
  // and start does nothing.
  input_ = input;
  output_ = output;
  channels_ = channels;
  bits_ = bits;
  rate_ = static_cast<uint32_t>(info.samplerate);
  return true;
}

void VirtualOutput::start(bool paced, std::function<void()> onDone) {
  if (!input_) return;
  stop_.store(false);
  const uint32_t config = device_.core.speakerConfig();
  // A six-channel file takes the configured mask when that names six positions, otherwise the
  // default mask for six.
  const uint32_t mask = speakerPositionNames(config).size() == channels_
                            ? config
                            : defaultMaskForChannels(channels_);
  path_.setFormat(rate_, channels_, mask, bits_);
  path_.setRunning(true);
  // Ownership moves to the thread. With the members null, closeFiles cannot close the handles a
  // second time, and another start without an open returns at once.
  void* input = std::exchange(input_, nullptr);
  void* output = std::exchange(output_, nullptr);
  thread_ = std::thread([this, input, output, paced, onDone = std::move(onDone)] {
    run(input, output, channels_, bits_, paced, onDone);
  });
}

bool VirtualOutput::play(const std::string& inputPath, bool paced, std::function<void()> onDone,
                         std::string& error) {
  if (!open(inputPath, error)) return false;
  start(paced, std::move(onDone));
  return true;
}

void VirtualOutput::closeFiles() {
  if (input_) sf_close(static_cast<SNDFILE*>(std::exchange(input_, nullptr)));
  if (output_) sf_close(static_cast<SNDFILE*>(std::exchange(output_, nullptr)));
}

void VirtualOutput::run(void* inputHandle, void* outputHandle, uint32_t channels, uint32_t bits,
                        bool paced, std::function<void()> onDone) {
  auto* input = static_cast<SNDFILE*>(inputHandle);
  auto* output = static_cast<SNDFILE*>(outputHandle);
  SF_INFO inInfo{};
  sf_command(input, SFC_GET_CURRENT_SF_INFO, &inInfo, sizeof inInfo);
  // Blocks of 10 ms, like a device period.
  const uint32_t blockFrames = static_cast<uint32_t>(inInfo.samplerate) / 100;
  const uint32_t frameBytes = channels * bits / 8;
  std::vector<uint8_t> in(static_cast<size_t>(blockFrames) * frameBytes);
  std::vector<uint8_t> out(static_cast<size_t>(blockFrames) * 2 * bits / 8);
  const auto period = std::chrono::microseconds(10000);
  auto due = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    const sf_count_t got = sf_read_raw(input, in.data(), static_cast<sf_count_t>(in.size()));
    // Zero is the end of the file; a negative count also ends playback.
    if (got <= 0) break;
    const uint32_t bytes =
        path_.process(in.data(), static_cast<uint32_t>(got), out.data(), static_cast<uint32_t>(out.size()));
    if (output) sf_write_raw(output, out.data(), bytes);
    // Counts what was read, so a short last block adds only its own frames. The total carries on
    // from one file to the next.
    framesPlayed_.fetch_add(static_cast<uint64_t>(got) / frameBytes);
    if (paced) {
      // The due time advances by a fixed step rather than from now, so a late wake-up is made up
      // in the next blocks and does not add up.
      due += period;
      std::this_thread::sleep_until(due);
    }
  }
  if (output) sf_close(output);
  sf_close(input);
  path_.setRunning(false);
  // Both files are closed by now, so onDone can read a finished output file. A stopped playback
  // does not report.
  if (onDone && !stop_.load()) onDone();
}

}  // namespace quillon
