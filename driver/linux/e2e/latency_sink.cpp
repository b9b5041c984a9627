// A stand-in headset for the end-to-end tests that, like a sound card's sink, tells the
// graph how late what it takes in is heard: a stereo Audio/Sink whose input reports a
// fixed latency in frames. It discards what it receives.
//   latency_sink NAME FRAMES        runs until SIGINT or SIGTERM
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Shared by main and the callbacks, which get its address as their data pointer. It lives on
// main's stack and outlasts the stream and the loop; frames is set before the stream exists and
// stays fixed.
struct Sink {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  uint32_t frames = 0;
};

// Hands each buffer straight back unread so that the graph can fill it again.
// PW_STREAM_FLAG_RT_PROCESS puts this on the realtime thread, so nothing here may block.
void onProcess(void* data) {
  auto* sink = static_cast<Sink*>(data);
  if (pw_buffer* b = pw_stream_dequeue_buffer(sink->stream))
    pw_stream_queue_buffer(sink->stream, b);
}

void publishLatency(Sink* sink) {
  spa_latency_info latency = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
  // Equal minimum and maximum make the latency a single value, not a range. It counts samples at
  // the stream's rate: 4800 means 100 ms at 48000 Hz.
  latency.min_rate = latency.max_rate = sink->frames;
  uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {spa_latency_build(&b, SPA_PARAM_Latency, &latency)};
  pw_stream_update_params(sink->stream, params, 1);
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  // A null param means the format was cleared, so there is nothing to publish for.
  if (id == SPA_PARAM_Format && param) publishLatency(static_cast<Sink*>(data));
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  // Pausing can recur; publishing again only repeats the same value.
  if (state == PW_STREAM_STATE_PAUSED) publishLatency(static_cast<Sink*>(data));
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Sink*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: latency_sink NAME FRAMES\n");
    return 2;
  }
  pw_init(&argc, &argv);
  Sink sink;
  sink.frames = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  sink.loop = pw_main_loop_new(nullptr);
  // The loop delivers these signals as ordinary events, so onSignal may call into PipeWire, which
  // a plain signal handler could not.
  pw_loop_add_signal(pw_main_loop_get_loop(sink.loop), SIGINT, onSignal, &sink);
  pw_loop_add_signal(pw_main_loop_get_loop(sink.loop), SIGTERM, onSignal, &sink);
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS,
      "Audio/Sink", PW_KEY_NODE_NAME, argv[1], PW_KEY_NODE_DESCRIPTION, "Latency-Headset", nullptr);
  // Static because the stream keeps a pointer to this table instead of copying it.
  static const pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = onParamChanged;
    e.state_changed = onStateChanged;
    e.process = onProcess;
    return e;
  }();
  // The stream takes ownership of props, so main does not free them.
  sink.stream =
      pw_stream_new_simple(pw_main_loop_get_loop(sink.loop), argv[1], props, &kEvents, &sink);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = 48000;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  if (pw_stream_connect(
          sink.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
          params, 1) < 0) {
    std::fprintf(stderr, "latency_sink: cannot connect\n");
    return 1;
  }
  pw_main_loop_run(sink.loop);
  // The stream runs on the loop, so it has to go first.
  pw_stream_destroy(sink.stream);
  pw_main_loop_destroy(sink.loop);
  pw_deinit();
  return 0;
}
