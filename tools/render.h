// quillon-render: runs a WAV file through the headset's processing chain and writes what the
// headset would play.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quillon::tools {

struct RenderOptions {
  std::string input;
  std::string output;
  bool surround = false;
  bool eq = true;
  std::array<int32_t, 10> bands{};
  int32_t volumeLevel = 0;  // 1/65536 dB
  bool pl2 = false;
  bool pl2Auto = false;
  std::array<int32_t, 7> pl2Settings{1, 0, 7, 0, 1, 0, 0};
  double switchSurroundAt = -1;  // seconds; negative: never
  uint32_t mask = 0;             // 0: from the file
  uint32_t block = 480;
  uint32_t seed = 1;
  bool json = false;
  bool help = false;
};

// Parses the command line (without the program name). Returns an error text, empty on
// success.
std::string parseRenderArgs(const std::vector<std::string>& args, RenderOptions& options);

struct RenderSummary {
  uint64_t framesIn = 0;
  uint64_t framesOut = 0;
  uint32_t channelsIn = 0;
  uint32_t channelMask = 0;        // the input's positions
  uint32_t activeChannelMask = 0;  // positions that carried sound anywhere in the file
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  bool surroundRendered = false;   // the rate is one the virtualizer renders
};

// Renders options.input into options.output. Returns an error text (empty on success); on
// failure nothing is left at options.output. progress(done, total) is called now and then;
// stop, when set, ends the render early as a failure.
std::string renderFile(const RenderOptions& options, RenderSummary& summary,
                       const std::function<void(uint64_t, uint64_t)>& progress = {},
                       const std::atomic<bool>* stop = nullptr);

// The whole command: parse, render, report. Returns the exit status (0 done, 1 failed,
// 2 bad command line).
int renderMain(const std::vector<std::string>& args, FILE* out, FILE* err,
               const std::atomic<bool>* stop = nullptr);

}  // namespace quillon::tools
