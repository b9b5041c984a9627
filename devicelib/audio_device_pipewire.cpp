/*
 * Binds the headset's sink and source on a PulseAudio-compatible server and keeps their state
 * current. Server events start a scan on the client loop's thread; the scan compares the nodes
 * with the bound ones and queues reports, which a separate notifier thread delivers to the
 * handler. Volume and mute calls run on the caller's thread, wait for the server's answer and mark
 * themselves as own changes, so that their echo is not reported. The loop's lock guards connection
 * and bindings, rules_ the endpoint states, and queueLock_ the reports and the retry. Code that
 * needs both takes rules_ before the loop's lock.
 */
#include "devicelib/audio_device_pipewire.h"

#include <pulse/pulseaudio.h>

#include "devicelib/loopback_feedback.h"
#include "devicelib/speaker_config.h"
#include "devicelib/win32/process_platform.h"
#include "devicelib/win32/socket_transport.h"
#include "platform/win32/win32_platform.h"
#include "protocol/socket_paths.h"

namespace quillon {

using namespace win32;

namespace {

constexpr uint64_t kReconnectDelayUs = 1'000'000;

bool validType(EndpointType type) { return type == EndpointRender || type == EndpointCapture; }

// A sink is not a monitor; this overload exists so that recordOf can serve both node types.
bool isMonitor(const pa_sink_info&) { return false; }
bool isMonitor(const pa_source_info& info) { return info.monitor_of_sink != PA_INVALID_INDEX; }

// Copies what is needed out of the server's structure, which is valid only during the callback
// that received it.
template <class Info>
NodeRecord recordOf(const Info& info) {
  NodeRecord node;
  node.index = info.index;
  node.name = info.name ? info.name : "";
  node.card = info.card;
  if (const char* bus = pa_proplist_gets(info.proplist, "device.bus_path")) node.busPath = bus;
  node.monitor = isMonitor(info);
  node.volumes.assign(info.volume.values, info.volume.values + info.volume.channels);
  node.mute = info.mute != 0;
  std::vector<int> positions(info.channel_map.map, info.channel_map.map + info.channel_map.channels);
  node.channelMask = channelMaskOfPositions(positions);
  return node;
}

// Volumes beyond PA_CHANNELS_MAX are dropped to fit the fixed array. An empty list gives zero
// channels, which SendVolume then refuses as invalid.
pa_cvolume cvolumeOf(const std::vector<uint32_t>& volumes) {
  pa_cvolume cv{};
  cv.channels = static_cast<uint8_t>(std::min<size_t>(volumes.size(), PA_CHANNELS_MAX));
  for (uint8_t i = 0; i < cv.channels; ++i) cv.values[i] = volumes[i];
  return cv;
}

}  // namespace

// One look at the server: both node lists and the defaults, gathered by three queries.
struct AudioDevicePipeWire::Scan {
  Scan(AudioDevicePipeWire* self, uint64_t ownChanges) : self(self), ownChangesAtStart(ownChanges) {}
  AudioDevicePipeWire* self;
  // The value of ownChanges_ when the scan began. A different value at the end means that this
  // object changed a node in between, so the volumes read may be old.
  uint64_t ownChangesAtStart;
  // Counts the queries still open: sinks, sources and server information. The one that brings it
  // to 0 finishes the scan.
  int pending = 3;
  bool failed = false;
  std::vector<NodeRecord> sinks, sources;
  std::string defaultSink, defaultSource;
};

// One call waiting for the server.
struct AudioDevicePipeWire::Wait {
  // Lives on the waiting caller's stack, so the operation must be over or cancelled before the
  // caller returns; WaitFor sees to that.
  explicit Wait(AudioDevicePipeWire* self) : self(self) {}
  AudioDevicePipeWire* self;
  pa_operation* operation = nullptr;
  bool done = false;
  bool success = false;
  bool timedOut = false;
  NodeRecord node;
};

// The pulse client's callbacks; they run on its loop's thread with its lock held.
struct PulseCallbacks {
  using Self = AudioDevicePipeWire;

  static void contextState(pa_context* context, void* self) {
    static_cast<Self*>(self)->OnContextState(context);
  }

  static void subscription(pa_context*, pa_subscription_event_type_t event, uint32_t index,
                           void* userdata) {
    auto* self = static_cast<Self*>(userdata);
    // An event packs what it concerns and what happened into one value, separated here by the two
    // masks.
    const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && facility != PA_SUBSCRIPTION_EVENT_SERVER) {
      // A change to a node that is not bound cannot change what is bound.
      const EndpointType type =
          facility == PA_SUBSCRIPTION_EVENT_SINK ? EndpointRender : EndpointCapture;
      // The index is compared too, so volume changes on other sound cards cause no scan. New and
      // removed nodes and server events do not come through this test and start one.
      if (!self->isBound_[type] || self->bound_[type].index != index) return;
    }
    self->StartScan();
  }

  template <class Info>
  static void listed(Self::Scan& scan, std::vector<NodeRecord>& into, const Info* info, int eol) {
    // eol is 0 for an entry, positive at the end of the list and negative on an error. Both of the
    // latter close the query, but an error spoils the whole scan.
    if (eol < 0) scan.failed = true;
    if (eol != 0) {
      // FinishScan deletes the scan, so nothing may touch it after this call.
      if (--scan.pending == 0) scan.self->FinishScan(scan);
      return;
    }
    into.push_back(recordOf(*info));
  }
  static void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* scan) {
    auto& s = *static_cast<Self::Scan*>(scan);
    listed(s, s.sinks, info, eol);
  }
  static void sourceListed(pa_context*, const pa_source_info* info, int eol, void* scan) {
    auto& s = *static_cast<Self::Scan*>(scan);
    listed(s, s.sources, info, eol);
  }
  static void serverInfo(pa_context*, const pa_server_info* info, void* scan) {
    auto& s = *static_cast<Self::Scan*>(scan);
    if (info) {
      s.defaultSink = info->default_sink_name ? info->default_sink_name : "";
      s.defaultSource = info->default_source_name ? info->default_source_name : "";
    } else {
      s.failed = true;
    }
    // The last use of the scan here as well, since finishing deletes it.
    if (--s.pending == 0) s.self->FinishScan(s);
  }

  static void finished(Self::Wait& wait, bool success) {
    wait.done = true;
    wait.success = success;
    // Wakes the caller in WaitFor, which can go on once this callback has returned and the loop's
    // lock is free.
    pa_threaded_mainloop_signal(wait.self->loop_, 0);
  }
  static void succeeded(pa_context*, int success, void* wait) {
    finished(*static_cast<Self::Wait*>(wait), success != 0);
  }
  template <class Info>
  static void nodeRead(Self::Wait& wait, const Info* info, int eol) {
    // A lookup by index answers twice, first with the node and then with the end mark. The first
    // answer sets success and the second finishes the wait, so an end mark without a node counts
    // as a failure.
    if (eol == 0 && info) {
      wait.node = recordOf(*info);
      wait.success = true;
    } else {
      finished(wait, wait.success && eol > 0);
    }
  }
  static void sinkRead(pa_context*, const pa_sink_info* info, int eol, void* wait) {
    nodeRead(*static_cast<Self::Wait*>(wait), info, eol);
  }
  static void sourceRead(pa_context*, const pa_source_info* info, int eol, void* wait) {
    nodeRead(*static_cast<Self::Wait*>(wait), info, eol);
  }
  static void timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* wait) {
    auto& w = *static_cast<Self::Wait*>(wait);
    // Serves WaitFor as well as Initialize, which uses a Wait merely for its deadline.
    w.timedOut = true;
    pa_threaded_mainloop_signal(w.self->loop_, 0);
  }
  static void reconnect(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                        void* self) {
    api->time_free(event);
    auto* device = static_cast<Self*>(self);
    // Cleared before connecting, so that another failure can set the next timer.
    device->reconnectTimer_ = nullptr;
    if (device->initialized_) device->Connect();
  }
};

// The base class owns the monitoring engine; loopback_ is a second, typed pointer to it and is not
// deleted here. Pointing ruleLock at rules_ makes the base's queries and the enable call take the
// lock that Deliver holds around state changes.
AudioDevicePipeWire::AudioDevicePipeWire(IAudioDeviceHandler* handler, const WCHAR* renderPath,
                                         const WCHAR* capturePath)
    : AudioDevice(currentWin32(), handler, renderPath, capturePath,
                  new LoopbackFeedback(std::string(), std::string())) {
  ruleLock = &rules_;
  loopback_ = static_cast<LoopbackFeedback*>(feedback);
  loopback_->SetEndedHandler([this] { RetryMonitoring(); });
  // A type without a path keeps no names, and FinishScan then does not look for its node.
  if (paths[EndpointRender]) names_[EndpointRender] = endpointNamesOfLink(paths[EndpointRender]);
  if (paths[EndpointCapture]) names_[EndpointCapture] = endpointNamesOfLink(paths[EndpointCapture]);
}

// The ended handler calls into this object, so it is removed before teardown begins. The engine
// itself is deleted later, by the base destructor.
AudioDevicePipeWire::~AudioDevicePipeWire() {
  loopback_->SetEndedHandler(nullptr);
  Uninitialize();
}

// ---- Start and end ----------------------------------------------------------------------------

BOOL AudioDevicePipeWire::Initialize() {
  if (initialized_) return 1;
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return 0;
  connectFailed_ = false;
  // Reset because the wait below takes a count above 0 as proof of a scan on this connection.
  scansDone_ = 0;
  haveDefaults_ = false;
  // The connection is set up before the loop's thread runs, so everything the client library
  // makes for it is there before that thread starts.
  bool up = Connect();
  if (pa_threaded_mainloop_start(loop_) < 0) {
    Disconnect();
    return 0;
  }
  pa_threaded_mainloop_lock(loop_);
  Wait first(this);
  if (up) {
    // Connected, subscribed and looked once, or given up.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval deadline;
    pa_timeval_add(pa_gettimeofday(&deadline), uint64_t{kServerTimeoutMs} * 1000);
    pa_time_event* timer = api->time_new(api, &deadline, &PulseCallbacks::timedOut, &first);
    while (scansDone_ == 0 && !connectFailed_ && !first.timedOut) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    up = scansDone_ > 0;
  }
  // Set under the loop's lock and not before the first scan. OnContextState schedules a reconnect
  // when this is true, so a failed first attempt ends here instead of being retried.
  if (up) initialized_ = true;
  pa_threaded_mainloop_unlock(loop_);
  if (!up) {
    Disconnect();
    return 0;
  }
  // Runs with the loop's lock released, because delivering a state can start monitoring, which
  // takes rules_ and then the loop's lock.
  DeliverQueued();
  {
    std::lock_guard guard(queueLock_);
    // An earlier Uninitialize left this true; the new notifier thread would end at once if it
    // started before the reset.
    stopNotifications_ = false;
  }
  notifier_ = std::thread([this] { NotificationLoop(); });
  return 1;
}

// Ends the notifier first, then the connection, and then reports bound endpoints as absent from
// the calling thread. It must not be called from a handler call on the notifier thread, since a
// thread cannot join itself.
void AudioDevicePipeWire::Uninitialize() {
  {
    std::lock_guard guard(queueLock_);
    stopNotifications_ = true;
    retryPending_ = false;
    // Waiting reports are dropped; the final states are set directly below, so the handler still
    // learns that the endpoints are gone.
    reports_.clear();
  }
  queued_.notify_all();
  // Not joinable when Initialize did not get as far as starting the thread.
  if (notifier_.joinable()) notifier_.join();
  Disconnect();
  std::lock_guard rules(rules_);
  for (EndpointType type : {EndpointRender, EndpointCapture})
    if (states[type] != EndpointStateAbsent) SetEndpointState(type, EndpointStateAbsent);
}

BOOL AudioDevicePipeWire::IsInitialized() { return initialized_; }

// Replaces an existing connection. It runs before the loop's thread starts or on that thread from
// the reconnect timer.
bool AudioDevicePipeWire::Connect() {
  if (context_) {
    // The callbacks go first, so that disconnecting the old context is not taken for a new
    // failure.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillon headset endpoints");
  if (!context_) return false;
  pa_context_set_state_callback(context_, &PulseCallbacks::contextState, this);
  // The flag keeps the client library from starting a server of its own.
  return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

void AudioDevicePipeWire::Disconnect() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  // Cleared under the lock so that a failure seen from now on schedules no reconnect.
  initialized_ = false;
  if (reconnectTimer_) {
    pa_threaded_mainloop_get_api(loop_)->time_free(reconnectTimer_);
    reconnectTimer_ = nullptr;
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  ready_ = false;
  delete scan_;  // its queries died with the connection
  scan_ = nullptr;
  // Unbinds without queueing reports; Uninitialize sets the states to absent itself.
  for (EndpointType type : {EndpointRender, EndpointCapture}) isBound_[type] = false;
  // Stopping waits for the loop's thread to end, and that thread may need the lock to finish, so
  // it is released first.
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

// ---- The pulse client's loop --------------------------------------------------------------------

void AudioDevicePipeWire::OnContextState(pa_context* context) {
  // Ignores a context that is no longer the current one.
  if (context != context_) return;
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      ready_ = true;
      // Events are subscribed to before the first scan, so a change made while the scan runs leads
      // to another one instead of being missed.
      pa_context_set_subscribe_callback(context, &PulseCallbacks::subscription, this);
      if (pa_operation* op = pa_context_subscribe(
              context,
              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                  PA_SUBSCRIPTION_MASK_SOURCE |
                                                  PA_SUBSCRIPTION_MASK_SERVER),
              nullptr, nullptr))
        pa_operation_unref(op);
      StartScan();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      ready_ = false;
      connectFailed_ = true;
      delete scan_;
      scan_ = nullptr;
      scanAgain_ = false;
      DropBindings();
      // The next connection's first scan then stores the defaults without comparing them, and a
      // server restart alone does not report a device change.
      haveDefaults_ = false;
      if (initialized_ && !reconnectTimer_) {
        // The server went away: try again every second while this object lives.
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), kReconnectDelayUs);
        reconnectTimer_ = api->time_new(api, &when, &PulseCallbacks::reconnect, this);
      }
      break;
    default:
      break;
  }
  // Wakes Initialize and WaitFor, whose wait conditions include the values set above.
  pa_threaded_mainloop_signal(loop_, 0);
}

// Runs one scan at a time. Requests during a scan collapse into one flag, so ten events in that
// time lead to one more scan, not ten.
void AudioDevicePipeWire::StartScan() {
  if (!ready_) return;
  if (scan_) {
    scanAgain_ = true;
    return;
  }
  scan_ = new Scan(this, ownChanges_);
  pa_operation* ops[] = {
      pa_context_get_sink_info_list(context_, &PulseCallbacks::sinkListed, scan_),
      pa_context_get_source_info_list(context_, &PulseCallbacks::sourceListed, scan_),
      pa_context_get_server_info(context_, &PulseCallbacks::serverInfo, scan_)};
  for (pa_operation* op : ops) {
    if (op) {
      // Gives up just this reference; the query goes on and its callback still comes.
      pa_operation_unref(op);
    } else {
      scan_->failed = true;
      // A query that could not be sent gets no callback, so its share of the count is taken off
      // here.
      --scan_->pending;
    }
  }
  if (scan_->pending == 0) FinishScan(*scan_);
}

// Applies a complete scan to the bindings and ends it. A failed scan leaves bindings and defaults
// as they were and does not count as the first look that Initialize waits for.
void AudioDevicePipeWire::FinishScan(Scan& scan) {
  // If the scan began at count 4 and a volume change raised it to 5 and then 6, the scan is stale.
  // Its nodes still bind or unbind, but its volumes and mute are not trusted for a node already
  // bound.
  const bool stale = scan.ownChangesAtStart != ownChanges_ || ownChangesBusy_ > 0;
  if (!scan.failed) {
    if (names_[EndpointRender])
      ApplyNode(EndpointRender, findRenderNode(*names_[EndpointRender], scan.sinks), !stale);
    if (names_[EndpointCapture])
      ApplyNode(EndpointCapture,
                findCaptureNode(*names_[EndpointCapture], scan.sinks, scan.sources), !stale);
    if (haveDefaults_ &&
        (scan.defaultSink != defaultSink_ || scan.defaultSource != defaultSource_))
      Queue({Report::DeviceChanged, EndpointRender, 0});
    defaultSink_ = scan.defaultSink;
    defaultSource_ = scan.defaultSource;
    haveDefaults_ = true;
    // Initialize waits for this to leave 0; an endpoint need not have been found for that.
    ++scansDone_;
  }
  // The parameter refers to this object, so it must not be used from here on. Clearing the pointer
  // lets StartScan begin the next scan.
  delete scan_;
  scan_ = nullptr;
  // A stale scan is followed by a fresh one once this object's own changes have settled.
  if (scanAgain_ || (stale && ownChangesBusy_ == 0)) {
    scanAgain_ = false;
    StartScan();
  }
  pa_threaded_mainloop_signal(loop_, 0);
}

void AudioDevicePipeWire::ApplyNode(EndpointType type, const NodeRecord* found,
                                    bool volumesCurrent) {
  NodeRecord& bound = bound_[type];
  // A node that comes back under another index is a new node. Absent is queued before active, so
  // monitoring stops and starts again with the new index.
  if (isBound_[type] && (!found || found->index != bound.index)) {
    isBound_[type] = false;
    Queue({Report::State, type, EndpointStateAbsent});
  }
  if (!found) return;
  if (!isBound_[type]) {
    bound = *found;
    isBound_[type] = true;
    // A fresh binding reports its state but no volume change, as there is no earlier volume to
    // compare with.
    Queue({Report::State, type, EndpointStateActive});
    return;
  }
  NodeRecord seen = *found;
  if (!volumesCurrent) {
    // This object is changing the node: what the scan read may predate the change.
    seen.volumes = bound.volumes;
    seen.mute = bound.mute;
  }
  // Compared before the record is replaced. The result goes to the handler as its flags, and 0
  // queues nothing.
  const uint32_t flags = endpointChangeFlags(bound, seen);
  bound = std::move(seen);
  if (flags) Queue({Report::Volume, type, flags});
}

void AudioDevicePipeWire::DropBindings() {
  for (EndpointType type : {EndpointRender, EndpointCapture}) {
    if (!isBound_[type]) continue;
    isBound_[type] = false;
    Queue({Report::State, type, EndpointStateAbsent});
  }
}

// Called with the loop's lock held, so it just stores the report. Delivering here would take
// rules_ in the wrong order and run the handler on the loop's thread, where IsBound refuses calls
// that wait.
void AudioDevicePipeWire::Queue(Report report) {
  {
    std::lock_guard guard(queueLock_);
    reports_.push_back(report);
  }
  queued_.notify_one();
}

// ---- Calls that wait for the server -------------------------------------------------------------

bool AudioDevicePipeWire::WaitFor(Wait& wait) {
  if (!wait.operation) return false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval deadline;
  pa_timeval_add(pa_gettimeofday(&deadline), uint64_t{kServerTimeoutMs} * 1000);
  pa_time_event* timer = api->time_new(api, &deadline, &PulseCallbacks::timedOut, &wait);
  while (!wait.done && !wait.timedOut && ready_) pa_threaded_mainloop_wait(loop_);
  api->time_free(timer);
  // A cancelled operation makes no more callbacks; without this a late answer would write into a
  // Wait that has left the stack.
  if (pa_operation_get_state(wait.operation) == PA_OPERATION_RUNNING)
    pa_operation_cancel(wait.operation);
  pa_operation_unref(wait.operation);
  wait.operation = nullptr;
  return wait.done && wait.success;
}

// Callers hold the loop's lock from here on.
bool AudioDevicePipeWire::IsBound(EndpointType type) const {
  // On the loop's own thread a wait would block the thread that has to bring the answer, so the
  // node counts as not bound there.
  return loop_ && validType(type) && ready_ && isBound_[type] &&
         !pa_threaded_mainloop_in_thread(loop_);
}

bool AudioDevicePipeWire::QueryNode(EndpointType type, NodeRecord* node) {
  if (!IsBound(type)) return false;
  Wait wait(this);
  // Taken before the wait, during which a scan may bind another node.
  const uint32_t index = bound_[type].index;
  wait.operation = type == EndpointRender
                       ? pa_context_get_sink_info_by_index(context_, index, &PulseCallbacks::sinkRead, &wait)
                       : pa_context_get_source_info_by_index(context_, index, &PulseCallbacks::sourceRead, &wait);
  if (!WaitFor(wait)) return false;
  *node = std::move(wait.node);
  return true;
}

bool AudioDevicePipeWire::SendVolume(EndpointType type, const std::vector<uint32_t>& volumes) {
  if (!IsBound(type)) return false;
  const pa_cvolume cv = cvolumeOf(volumes);
  if (!pa_cvolume_valid(&cv)) return false;
  Wait wait(this);
  const uint32_t index = bound_[type].index;
  // Comes before the request is sent, so a scan that overlaps the change can already be recognised
  // as stale.
  BeginOwnChange();
  wait.operation =
      type == EndpointRender
          ? pa_context_set_sink_volume_by_index(context_, index, &cv, &PulseCallbacks::succeeded, &wait)
          : pa_context_set_source_volume_by_index(context_, index, &cv, &PulseCallbacks::succeeded, &wait);
  const bool ok = WaitFor(wait);
  // Needed after a failure too, because it takes back the busy count; a count left above 0 would
  // mark later scans as stale.
  EndOwnChange(type);
  return ok;
}

bool AudioDevicePipeWire::SendMute(EndpointType type, bool mute) {
  if (!IsBound(type)) return false;
  Wait wait(this);
  const uint32_t index = bound_[type].index;
  BeginOwnChange();
  wait.operation =
      type == EndpointRender
          ? pa_context_set_sink_mute_by_index(context_, index, mute, &PulseCallbacks::succeeded, &wait)
          : pa_context_set_source_mute_by_index(context_, index, mute, &PulseCallbacks::succeeded, &wait);
  const bool ok = WaitFor(wait);
  EndOwnChange(type);
  return ok;
}

void AudioDevicePipeWire::BeginOwnChange() {
  ++ownChanges_;
  ++ownChangesBusy_;
}

// The node as it is after this object's change becomes the known state, so the change's own
// event reports nothing; then a fresh look catches what others did meanwhile.
void AudioDevicePipeWire::EndOwnChange(EndpointType type) {
  NodeRecord now;
  // The query released the lock while waiting, so the binding is checked again before the volumes
  // are stored in it.
  if (QueryNode(type, &now) && isBound_[type] && now.index == bound_[type].index) {
    bound_[type].volumes = now.volumes;
    bound_[type].mute = now.mute;
  }
  // The second step of the count catches a scan that began during the change: it started at 5, and
  // 6 shows it as stale even when it finishes after the busy count is back at 0.
  ++ownChanges_;
  // With several threads changing volumes, the last one to finish starts the scan.
  if (--ownChangesBusy_ == 0) StartScan();
}

// ---- Volume and mute ----------------------------------------------------------------------------

DWORD AudioDevicePipeWire::GetVolume(EndpointType type) {
  if (!loop_ || !validType(type)) return 0;
  pa_threaded_mainloop_lock(loop_);
  NodeRecord node;
  // Asks the server rather than using the bound record; an endpoint that is not bound or does not
  // answer gives 0.
  const DWORD percent = QueryNode(type, &node) ? percentOfVolumes(node.volumes) : 0;
  pa_threaded_mainloop_unlock(loop_);
  return percent;
}

// Setting the headset's volume also unmutes it, even at 0 percent; the microphone's mute state is
// left alone. A failed unmute does not stop the volume from being set.
BOOL AudioDevicePipeWire::SetVolume(EndpointType type, DWORD percent) {
  if (!loop_ || !validType(type) || percent > 100) return 0;
  pa_threaded_mainloop_lock(loop_);
  if (type == EndpointRender && IsBound(type)) {
    NodeRecord now;
    // A mute state that cannot be read counts as muted.
    if (!QueryNode(type, &now) || now.mute) {
      const bool unmuted = SendMute(type, false);
      if (unmuted && handler) {
        // The lock is released so that the handler can use this object from another thread or take
        // rules_. The call is made directly because EndOwnChange has absorbed the mute change and
        // the scan would report nothing.
        pa_threaded_mainloop_unlock(loop_);
        handler->OnEndpointVolumeChanged(type, 2, 0);
        pa_threaded_mainloop_lock(loop_);
      }
    }
  }
  // Read again, as the node may have changed while the lock was free, and the new volumes are
  // worked out from the current ones.
  NodeRecord current;
  bool ok = false;
  if (QueryNode(type, &current)) ok = SendVolume(type, volumesForPercent(current.volumes, percent));
  pa_threaded_mainloop_unlock(loop_);
  return ok;
}

// An endpoint that is not bound counts as not muted, but one that is bound and cannot be read
// counts as muted.
BOOL AudioDevicePipeWire::GetMute(EndpointType type) {
  if (!loop_ || !validType(type)) return 0;
  pa_threaded_mainloop_lock(loop_);
  BOOL muted = 0;
  if (IsBound(type)) {
    NodeRecord node;
    muted = !QueryNode(type, &node) || node.mute;  // true when it cannot be read
  }
  pa_threaded_mainloop_unlock(loop_);
  return muted;
}

BOOL AudioDevicePipeWire::SetMute(EndpointType type, BOOL mute) {
  if (!loop_ || !validType(type)) return 0;
  pa_threaded_mainloop_lock(loop_);
  const bool ok = SendMute(type, mute != 0);
  pa_threaded_mainloop_unlock(loop_);
  return ok;
}

DWORD AudioDevicePipeWire::GetChannelCount(EndpointType type) {
  if (!loop_ || !validType(type)) return 0;
  pa_threaded_mainloop_lock(loop_);
  // Comes from the bound record without asking the server, so it does not wait for an answer.
  const DWORD channels = isBound_[type] ? static_cast<DWORD>(bound_[type].volumes.size()) : 0;
  pa_threaded_mainloop_unlock(loop_);
  return channels;
}

// The server's node index serves as the device ID that UpdateFeedbackState passes to the
// monitoring engine. -1 means not bound.
int32_t AudioDevicePipeWire::GetWaveDeviceId(EndpointType type) {
  if (!loop_ || !validType(type)) return -1;
  pa_threaded_mainloop_lock(loop_);
  const int32_t id = isBound_[type] ? static_cast<int32_t>(bound_[type].index) : -1;
  pa_threaded_mainloop_unlock(loop_);
  return id;
}

// ---- Speaker configuration ----------------------------------------------------------------------

// The sonavexd that serves the headset, over a connection of its own; the request's Win32
// result as an HRESULT.
HRESULT AudioDevicePipeWire::SpeakerRequest(bool set, DWORD* mask) {
  // Uses the names from the constructor and not the loop, so it also works before Initialize or
  // while the sound server is away.
  const std::optional<EndpointNames>& names = names_[EndpointRender];
  if (!names) return E_INVALIDARG;
  win32::SocketTransport transport;
  win32::Win32Platform api(transport);
  QuillonDevice device(api);
  const std::u16string path =
      win32::pathToUtf16(transport.directory() + "/" + socketFileName(names->headsetSink));
  DWORD error = device.Open(path.c_str(), nullptr);
  if (error == 0) {
    // Works on a copy, so the caller's mask stays unchanged when the request fails.
    DWORD value = *mask;
    error = set ? quillon::SetSpeakerConfig(device, value) : quillon::GetSpeakerConfig(device, value);
    if (error == 0) *mask = value;
  }
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT AudioDevicePipeWire::SetSpeakerConfig(EndpointType type, DWORD channelMask, WORD channels,
                                              WORD bitsPerSample, DWORD sampleRate) {
  if (!validType(type) || !paths[type]) return E_INVALIDARG;
  // Masks outside the table shared with the Windows back ends are refused before the daemon is
  // asked.
  if (!SpeakerConfigOfMask(channelMask)) return HRESULT_FROM_WIN32(ERROR_NO_MATCH);
  // The microphone's layout is its device's; only the headset's sink takes a configuration.
  if (type == EndpointCapture) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  // The count has to match the mask's bits: 0x3F goes with 6 channels, and 8 is refused.
  if (channels != GetMaskChannelsCount(channelMask)) return E_INVALIDARG;
  return SpeakerRequest(true, &channelMask);
}

// The headset's layout is asked from the daemon, the microphone's is read from its bound node. The
// output is written on success only.
HRESULT AudioDevicePipeWire::GetSpeakerConfig(EndpointType type, DWORD* channelMask) {
  if (!validType(type) || !paths[type]) return E_INVALIDARG;
  if (!channelMask) return E_POINTER;
  if (type == EndpointRender) {
    DWORD mask = 0;
    const HRESULT result = SpeakerRequest(false, &mask);
    if (SUCCEEDED(result)) *channelMask = mask;
    return result;
  }
  if (!loop_) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  pa_threaded_mainloop_lock(loop_);
  const bool bound = isBound_[type];
  const DWORD mask = bound ? bound_[type].channelMask : 0;
  pa_threaded_mainloop_unlock(loop_);
  if (!bound) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  *channelMask = mask;
  return S_OK;
}

// ---- Notifications ------------------------------------------------------------------------------

void AudioDevicePipeWire::Deliver(const Report& report) {
  switch (report.kind) {
    case Report::State: {
      // Held around the change, the handler call and the monitoring update, so queries from other
      // threads see them as one step. Volume and default-device reports change no state here and
      // go out without the lock.
      std::lock_guard rules(rules_);
      SetEndpointState(report.type, static_cast<EndpointState>(report.value));
      break;
    }
    case Report::Volume:
      if (handler) handler->OnEndpointVolumeChanged(report.type, report.value, 0);
      break;
    case Report::DeviceChanged:
      if (handler) handler->OnDeviceChanged();
      break;
  }
}

void AudioDevicePipeWire::DeliverQueued() {
  std::unique_lock guard(queueLock_);
  while (!reports_.empty()) {
    const Report report = reports_.front();
    reports_.pop_front();
    // The report is copied and removed first, then the queue is unlocked, so the loop's thread can
    // add reports while the handler runs.
    guard.unlock();
    Deliver(report);
    guard.lock();
  }
}

// Called when monitoring ends by itself. It just notes a time, and the notifier thread does the
// restart.
void AudioDevicePipeWire::RetryMonitoring() {
  {
    std::lock_guard guard(queueLock_);
    if (retryPending_ || stopNotifications_) return;
    retryPending_ = true;
    // Keeps restarts at least one second apart. With the last at 10.0 s, an end at 10.2 s is
    // retried at 11.0 s and an end at 15 s at once.
    retryAt_ = std::max(std::chrono::steady_clock::now(), lastRetry_ + std::chrono::seconds(1));
  }
  queued_.notify_one();
}

void AudioDevicePipeWire::NotificationLoop() {
  std::unique_lock guard(queueLock_);
  while (true) {
    // A retry that comes due later ends the untimed wait too, so that the next wait lasts
    // until it is due.
    if (retryPending_) {
      // Leaves early for a report or a stop; otherwise it ends when the retry is due.
      queued_.wait_until(guard, retryAt_, [&] { return stopNotifications_ || !reports_.empty(); });
    } else {
      queued_.wait(guard, [&] { return stopNotifications_ || !reports_.empty() || retryPending_; });
    }
    if (stopNotifications_) return;
    if (reports_.empty()) {
      // The untimed wait also ends when a retry has just been noted. If it is not due yet, the
      // loop goes round again into the timed wait.
      if (!retryPending_ || std::chrono::steady_clock::now() < retryAt_) continue;
      retryPending_ = false;
      lastRetry_ = std::chrono::steady_clock::now();
      guard.unlock();
      {
        std::lock_guard rules(rules_);
        // Checks the conditions afresh, so monitoring starts again only if both endpoints are
        // still active and it is still switched on.
        UpdateFeedbackState();
      }
      guard.lock();
      continue;
    }
    const Report report = reports_.front();
    reports_.pop_front();
    guard.unlock();
    Deliver(report);
    guard.lock();
  }
}

}  // namespace quillon
