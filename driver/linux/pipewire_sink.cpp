#include "driver/linux/pipewire_sink.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "driver/linux/pipewire_monitor.h"
#include "driver/linux/sink_params.h"
#include "driver/linux/speaker_layout.h"
#include "driver/linux/stream_layout.h"

namespace quillon {

struct PipeWireSink::Impl {
  Impl(PipeWireSink& o, pw_context* ctx, pw_core* c, HeadsetDevice& d, RenderPath& p,
       SinkOptions opts)
      : owner(o), context(ctx), core(c), device(d), path(p), options(std::move(opts)) {}

  PipeWireSink& owner;
  pw_context* context;
  pw_core* core;
  HeadsetDevice& device;
  RenderPath& path;
  SinkOptions options;
  pw_stream* capture = nullptr;   // the virtual sink applications play into
  pw_stream* playback = nullptr;  // into the headset's own sink
  spa_hook captureListener{};
  spa_hook playbackListener{};
  spa_source* testTimer = nullptr;
  pw_stream* keepAlive = nullptr;  // silence into the headset while the speaker test plays
  spa_hook keepAliveListener{};
  bool testing = false;  // the speaker test holds the frame on every channel
  bool restoringVolume = false;

  // What the frame runs on: the sink's negotiated format, narrowed to the channels the
  // streams playing into it use. Set on the loop thread, copied to the data thread.
  struct Layout {
    uint32_t rate = 0;
    uint32_t bits = 0;  // negotiated width of both streams
    uint32_t sinkMask = 0;
    uint32_t sinkChannels = 0;
    uint32_t chainMask = 0;
    uint32_t pickCount = 0;  // equal to sinkChannels when every channel is read
    uint8_t picks[32] = {};
  };
  Layout layout;             // loop thread
  Layout running;            // data thread
  uint32_t streamsMask = 0;  // loop thread
  static constexpr uint32_t kPickFrames = 1024;
  std::vector<uint8_t> picked = std::vector<uint8_t>(kPickFrames * 8 * 3);  // data thread

  // --- real-time thread ---
  // The sink's cycle only wakes the output stream; the output stream's process, run in the
  // same cycle right after, does the work, so what the sink took in is played in that cycle.
  static void onCaptureProcess(void* data) noexcept {
    auto* self = static_cast<Impl*>(data);
    pw_stream_trigger_process(self->playback);
  }

  static void onPlaybackProcess(void* data) noexcept {
    auto* self = static_cast<Impl*>(data);
    pw_buffer* in = pw_stream_dequeue_buffer(self->capture);
    pw_buffer* out = pw_stream_dequeue_buffer(self->playback);
    if (!in || !out) {
      self->owner.dropped_.fetch_add(1, std::memory_order_relaxed);
    } else {
      const spa_data& src = in->buffer->datas[0];
      spa_data& dst = out->buffer->datas[0];
      uint32_t written = 0;
      if (src.data && src.chunk && dst.data) {
        const uint32_t offset = std::min(src.chunk->offset, src.maxsize);
        const uint32_t bytes = std::min(src.chunk->size, src.maxsize - offset);
        written = self->render(static_cast<const uint8_t*>(src.data) + offset, bytes,
                               static_cast<uint8_t*>(dst.data), dst.maxsize);
      }
      dst.chunk->offset = 0;
      dst.chunk->stride = static_cast<int32_t>(self->path.deviceFrameBytes());
      dst.chunk->size = written;
    }
    if (in) pw_stream_queue_buffer(self->capture, in);
    if (out) pw_stream_queue_buffer(self->playback, out);
  }

  // The sink's frames through the render path, only the channels the layout picks.
  uint32_t render(const uint8_t* in, uint32_t inBytes, uint8_t* out,
                  uint32_t outCapacity) noexcept {
    const Layout& l = running;
    if (l.pickCount == 0 || l.pickCount == l.sinkChannels) {
      return path.process(in, inBytes, out, outCapacity);
    }
    const uint32_t width = l.bits / 8;
    const uint32_t sinkFrame = l.sinkChannels * width;
    uint32_t frames = inBytes / sinkFrame;
    uint32_t written = 0;
    while (frames > 0) {
      const uint32_t n = std::min(frames, kPickFrames);
      copyPickedChannels(in, n, l.sinkChannels, width, l.picks, l.pickCount, picked.data());
      written += path.process(picked.data(), n * l.pickCount * width, out + written,
                              outCapacity - written);
      in += static_cast<size_t>(n) * sinkFrame;
      frames -= n;
    }
    return written;
  }

  static void onKeepAliveProcess(void* data) noexcept {
    auto* self = static_cast<Impl*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(self->keepAlive);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    if (d.data && d.chunk) {
      const uint32_t frameBytes = 2 * 2;
      uint32_t bytes = d.maxsize / frameBytes * frameBytes;
      if (b->requested > 0) bytes = std::min<uint32_t>(bytes, uint32_t(b->requested) * frameBytes);
      std::memset(d.data, 0, bytes);
      d.chunk->offset = 0;
      d.chunk->stride = frameBytes;
      d.chunk->size = bytes;
    }
    pw_stream_queue_buffer(self->keepAlive, b);
  }

  static int applyLayoutOnDataThread(spa_loop*, bool, uint32_t, const void* msg, size_t,
                                     void* data) {
    auto* self = static_cast<Impl*>(data);
    std::memcpy(&self->running, msg, sizeof(Layout));
    const Layout& l = self->running;
    self->path.setFormat(l.rate, l.pickCount, l.chainMask, l.bits);
    return 0;
  }

  // --- loop thread ---
  // The latency seen downstream of the output (the headset's) is the sink's too, and what
  // the applications upstream report reaches the output: each stream passes on what the
  // other learns, so players see how late their sound reaches the ears.
  void forwardLatency(const spa_pod* param) {
    spa_latency_info latency;
    if (!parseSinkLatency(param, latency)) return;
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {spa_latency_build(&b, SPA_PARAM_Latency, &latency)};
    pw_stream_update_params(latency.direction == SPA_DIRECTION_INPUT ? capture : playback, params,
                            1);
  }

  static void onPlaybackParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Latency) static_cast<Impl*>(data)->forwardLatency(param);
  }

  static void onCaptureParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id == SPA_PARAM_Latency) {
      self->forwardLatency(param);
      return;
    }
    SinkFormat format;
    if (id != SPA_PARAM_Format || !parseSinkFormat(param, format)) return;
    if (format.bits != self->layout.bits) {
      uint8_t buffer[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      const spa_pod* params[1] = {buildSinkFormat(&b, format.rate, format.bits, 0x3)};
      pw_stream_update_params(self->playback, params, 1);
    }
    self->layout.rate = format.rate;
    self->layout.bits = format.bits;
    self->layout.sinkMask = format.mask;
    self->layout.sinkChannels = format.channels;
    self->layout.chainMask = 0;
    self->applyLayout();
  }

  // Narrows the frame to the channels the streams use (or widens it back) when that
  // changes; the change reaches the data thread between two cycles.
  void applyLayout() {
    if (layout.rate == 0) return;
    const uint32_t chain = testing ? layout.sinkMask : chainLayout(layout.sinkMask, streamsMask);
    if (chain == layout.chainMask) return;
    layout.chainMask = chain;
    layout.pickCount = pickChannels(layout.sinkMask, chain, layout.picks);
    pw_data_loop_invoke(pw_context_get_data_loop(context), applyLayoutOnDataThread, 0, &layout,
                        sizeof layout, true, this);
  }

  void holdForSpeakerTest(uint32_t ms) {
    if (!testTimer) {
      testTimer = pw_loop_add_timer(pw_context_get_main_loop(context), onTestTimer, this);
      if (!testTimer) return;
    }
    timespec value{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec none{0, 0};
    pw_loop_update_timer(pw_context_get_main_loop(context), testTimer, &value, &none, false);
    testing = true;
    applyLayout();
    if (!keepAlive) connectKeepAlive();
  }

  static void onTestTimer(void* data, uint64_t) {
    auto* self = static_cast<Impl*>(data);
    self->testing = false;
    self->applyLayout();
    self->destroyKeepAlive();
  }

  // A stereo stream of silence straight into the headset: the headset runs, and with it the
  // output and the sink in its group, while nothing else plays.
  void connectKeepAlive() {
    const HeadsetIdentity& id = device.identity();
    const std::string name = id.virtualSinkName + ".speaker-test";
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_NAME,
        name.c_str(), PW_KEY_NODE_NAME, name.c_str(), PW_KEY_TARGET_OBJECT, id.sinkName.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", "quillon.headset", id.instanceName.c_str(), nullptr);
    pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", options.rate);
    keepAlive = pw_stream_new(core, (options.description + " speaker test").c_str(), props);
    if (!keepAlive) return;
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = onKeepAliveProcess;
      return e;
    }();
    pw_stream_add_listener(keepAlive, &keepAliveListener, &kEvents, this);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {buildSinkFormat(&b, options.rate, 16, 0x3)};
    if (pw_stream_connect(keepAlive, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(
                              PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                              PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT),
                          params, 1) < 0) {
      destroyKeepAlive();
    }
  }

  void destroyKeepAlive() {
    if (!keepAlive) return;
    spa_hook_remove(&keepAliveListener);
    pw_stream_destroy(keepAlive);
    keepAlive = nullptr;
  }

  static void onCaptureControlInfo(void* data, uint32_t id, const pw_stream_control* control) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PROP_channelVolumes || !control || control->n_values < 2) return;
    self->device.setVolumeFromSink(control->values[0], control->values[1]);
    // The driver's volume ends at full scale: a level above it (a mixer's 130 %) is put back
    // to what plays, so that every mixer shows the truth.
    const bool above = std::any_of(control->values, control->values + control->n_values,
                                   [](float v) { return v > 1.0f; });
    if (above) {
      self->publishVolume();
    } else {
      self->keepConverterAtUnity(control->n_values);
    }
  }

  // The sink's volume is applied by the processing frame; PipeWire's converter in front of
  // the stream must not apply it again.
  void keepConverterAtUnity(uint32_t channels) {
    float ones[SPA_AUDIO_MAX_CHANNELS];
    for (float& v : ones) v = 1.0f;
    pw_stream_set_control(capture, SPA_PROP_softVolumes, channels, ones, 0);
  }

  // Shows the stored software volume as the sink's volume.
  void publishVolume() {
    const uint32_t channels =
        static_cast<uint32_t>(speakerPositionNames(device.core.speakerConfig()).size());
    float values[SPA_AUDIO_MAX_CHANNELS];
    const float left = device.core.volume.gains.left.load();
    const float right = device.core.volume.gains.right.load();
    for (uint32_t i = 0; i < channels; ++i) values[i] = i % 2 == 0 ? left : right;
    pw_stream_set_control(capture, SPA_PROP_channelVolumes, channels, values, 0);
    keepConverterAtUnity(channels);
  }

  static void onCaptureStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                    const char*) {
    auto* self = static_cast<Impl*>(data);
    // The graph calls the sink only while it streams; paused or suspended, nothing needs
    // the activity worker or the clipping look.
    self->path.setRunning(state == PW_STREAM_STATE_STREAMING);
    if (state == PW_STREAM_STATE_PAUSED && !self->restoringVolume) {
      self->restoringVolume = true;
      self->publishVolume();
    }
  }

  // Both streams carry a media name of their headset's own: the session manager keeps
  // stream volumes by it (before the node name), and a name shared by every headset, or a
  // media role shared with games, would hand one stream's volume to the others.
  bool connectCapture(std::string& error) {
    const uint32_t config = device.core.speakerConfig();
    const HeadsetIdentity& id = device.identity();
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS,
        "Audio/Sink", PW_KEY_NODE_NAME, id.virtualSinkName.c_str(), PW_KEY_NODE_DESCRIPTION,
        options.description.c_str(), PW_KEY_NODE_GROUP, ("quillon." + id.instanceName).c_str(),
        "node.link-group", ("quillon." + id.instanceName).c_str(), PW_KEY_NODE_VIRTUAL, "true",
        "quillon.headset", id.instanceName.c_str(), "audio.position",
        speakerPositionList(config).c_str(), PW_KEY_MEDIA_NAME, id.virtualSinkName.c_str(),
        nullptr);
    pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", options.rate);
    capture = pw_stream_new(core, options.description.c_str(), props);
    if (!capture) {
      error = "cannot create the virtual sink stream";
      return false;
    }
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = onCaptureStateChanged;
      e.control_info = onCaptureControlInfo;
      e.param_changed = onCaptureParamChanged;
      e.process = onCaptureProcess;
      return e;
    }();
    pw_stream_add_listener(capture, &captureListener, &kEvents, this);
    uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const uint32_t other = options.preferredBits == 16 ? 24 : 16;
    const spa_pod* params[2] = {buildSinkFormat(&b, options.rate, options.preferredBits, config),
                                buildSinkFormat(&b, options.rate, other, config)};
    const int res = pw_stream_connect(
        capture, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
        params, 2);
    if (res < 0) {
      error = std::string("cannot connect the virtual sink: ") + spa_strerror(res);
      return false;
    }
    return true;
  }

  bool connectPlayback(std::string& error) {
    const HeadsetIdentity& id = device.identity();
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_NAME,
        (id.virtualSinkName + ".output").c_str(), PW_KEY_NODE_NAME,
        (id.virtualSinkName + ".output").c_str(),
        PW_KEY_NODE_DESCRIPTION, (options.description + " output").c_str(), PW_KEY_NODE_GROUP,
        ("quillon." + id.instanceName).c_str(), "node.link-group",
        ("quillon." + id.instanceName).c_str(), PW_KEY_TARGET_OBJECT, id.sinkName.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_PASSIVE, "true", "quillon.headset",
        id.instanceName.c_str(), nullptr);
    pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%u", options.rate);
    playback = pw_stream_new(core, (options.description + " output").c_str(), props);
    if (!playback) {
      error = "cannot create the headset output stream";
      return false;
    }
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.param_changed = onPlaybackParamChanged;
      e.process = onPlaybackProcess;
      return e;
    }();
    pw_stream_add_listener(playback, &playbackListener, &kEvents, this);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    layout.bits = options.preferredBits;
    const spa_pod* params[1] = {buildSinkFormat(&b, options.rate, layout.bits, 0x3)};
    const int res = pw_stream_connect(
        playback, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT |
                                     PW_STREAM_FLAG_TRIGGER),
        params, 1);
    if (res < 0) {
      error = std::string("cannot connect to the headset: ") + spa_strerror(res);
      return false;
    }
    return true;
  }

  void destroy() {
    path.setRunning(false);
    destroyKeepAlive();
    if (testTimer) {
      pw_loop_destroy_source(pw_context_get_main_loop(context), testTimer);
      testTimer = nullptr;
    }
    // The sink goes first. Destroyed before it, the output would leave the sink's node to a
    // new driver, and the server announces that driver with a descriptor to a node we have
    // already let go of: the client library drops such a message and never closes the
    // descriptor. The output keeps its driver while the sink goes.
    if (capture) {
      spa_hook_remove(&captureListener);
      pw_stream_destroy(capture);
      capture = nullptr;
    }
    if (playback) {
      spa_hook_remove(&playbackListener);
      pw_stream_destroy(playback);
      playback = nullptr;
    }
  }
};

PipeWireSink::PipeWireSink(pw_context* context, pw_core* core, HeadsetDevice& device,
                           RenderPath& path, SinkOptions options)
    : impl_(std::make_unique<Impl>(*this, context, core, device, path, std::move(options))) {}

PipeWireSink::~PipeWireSink() { impl_->destroy(); }

bool PipeWireSink::start(std::string& error) {
  return impl_->connectPlayback(error) && impl_->connectCapture(error);
}

void PipeWireSink::setStreamLayout(uint32_t mask) {
  if (mask == 0 || mask == impl_->streamsMask) return;
  impl_->streamsMask = mask;
  impl_->applyLayout();
}

void PipeWireSink::holdForSpeakerTest(uint32_t ms) { impl_->holdForSpeakerTest(ms); }

uint32_t PipeWireSink::nodeId() const {
  return impl_->capture ? pw_stream_get_node_id(impl_->capture) : SPA_ID_INVALID;
}

}  // namespace quillon
