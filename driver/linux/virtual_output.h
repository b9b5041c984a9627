// The virtual headset's audio side, for machines without PipeWire (or --virtual): it plays a
// WAV file through the render path at the file's own pace, and discards what the headset
// would hear or writes it to a WAV file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "driver/linux/render_path.h"

namespace quillon {

// Sample rates a played file may have.
constexpr int kLowestPlayRate = 8000;
constexpr int kHighestPlayRate = 384000;

class VirtualOutput {
 public:
  // outputPath may be empty (the output is discarded).
  VirtualOutput(HeadsetDevice& device, RenderPath& path, std::string outputPath);
  ~VirtualOutput();
  VirtualOutput(const VirtualOutput&) = delete;
  VirtualOutput& operator=(const VirtualOutput&) = delete;

  // Starts playing inputPath (16- or 24-bit PCM WAV, 1 to 8 channels, a rate within the
  // bounds above) on a thread of its own; the channels take the speaker configuration when
  // the counts agree, else the usual layout of the count. paced: in real time, else as fast
  // as possible. onDone runs on that thread when the file has been played.
  bool play(const std::string& inputPath, bool paced, std::function<void()> onDone,
            std::string& error);
  // play in two steps: open checks and opens inputPath and the output file (false with
  // "cannot read/write PATH: reason" or what the file lacks); start plays what open opened.
  bool open(const std::string& inputPath, std::string& error);
  void start(bool paced, std::function<void()> onDone);
  void stop();

  uint64_t framesPlayed() const { return framesPlayed_.load(); }

 private:
  void run(void* input, void* output, uint32_t channels, uint32_t bits, bool paced,
           std::function<void()> onDone);
  void closeFiles();

  HeadsetDevice& device_;
  RenderPath& path_;
  std::string outputPath_;
  void* input_ = nullptr;  // opened, not yet playing
  void* output_ = nullptr;
  uint32_t channels_ = 0;
  uint32_t bits_ = 0;
  uint32_t rate_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> framesPlayed_{0};
};

}  // namespace quillon
