// A headset's virtual 7.1 sink on PipeWire: a sink node (media.class Audio/Sink) and an
// output stream to the headset's own sink, in one node group. Each cycle the sink wakes the
// output stream, whose real-time callback runs the sink's buffer through the headset's render
// path and plays the stereo result in the same cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/linux/render_path.h"

struct pw_core;
struct pw_context;

namespace quillon {

struct SinkOptions {
  uint32_t rate = 48000;
  uint32_t preferredBits = 24;  // 16 or 24; the other width is offered second
  std::string description = "Quillon Gaming Headset 7.1";
};

class PipeWireSink {
 public:
  // Loop thread. The sink takes the device's speaker configuration; a new configuration
  // needs a new sink.
  PipeWireSink(pw_context* context, pw_core* core, HeadsetDevice& device, RenderPath& path,
               SinkOptions options);
  ~PipeWireSink();
  PipeWireSink(const PipeWireSink&) = delete;
  PipeWireSink& operator=(const PipeWireSink&) = delete;

  bool start(std::string& error);

  // The channels (mask) the applications playing into the sink use, when known: the
  // processing frame runs on those alone (see stream_layout.h). 0 changes nothing; the
  // last layout stays while nothing plays. Loop thread.
  void setStreamLayout(uint32_t mask);

  // The speaker test plays for ms milliseconds: until then the frame runs on every channel of
  // the sink, whatever the streams playing into it use, and a silent stream of our own keeps
  // the headset running when nothing else plays. A new call extends or shortens the time.
  // Loop thread.
  void holdForSpeakerTest(uint32_t ms);

  // The node id of the virtual sink once PipeWire has given it one, else 0xFFFFFFFF.
  uint32_t nodeId() const;
  // Cycles in which no buffer was free to play into.
  uint64_t droppedCycles() const { return dropped_.load(std::memory_order_relaxed); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace quillon
