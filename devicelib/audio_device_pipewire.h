// AudioDevicePipeWire: the back end for Linux desktops. The endpoints are PipeWire nodes seen
// through the pulse protocol (pipewire-pulse): the render endpoint is the headset's virtual
// 7.1 sink that sonavexd makes, the capture endpoint the headset's microphone source, both
// named by the headset's audio interface link ("...\render=<sink>;capture=<source>"). The
// pulse protocol is what the desktop's mixers speak, so the percentages here are the ones the
// user sees in pavucontrol, the volume applet and wpctl, and changes made there arrive as the
// server's change events. The speaker configuration goes to sonavexd.
//
// Threads: Initialize, Uninitialize and Destroy run on one thread (the caller's). The library
// keeps two threads of its own: the pulse client's loop and a notification thread. Every
// handler call comes on the notification thread, one at a time and in the server's order,
// except those made while Initialize or Uninitialize run (the initial Active and the final
// Absent states, on the calling thread) and the un-mute report of SetVolume (on the thread
// that called it). A handler may call any operation except Uninitialize and Destroy. Every
// other operation may be called from any thread; none of them may be called from inside
// pulse's own callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/audio_device.h"
#include "devicelib/endpoint_nodes.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

namespace quillon {

class LoopbackFeedback;
struct PulseCallbacks;

class AudioDevicePipeWire final : public AudioDevice {
 public:
  // How long a call waits for the pulse server before it gives up.
  static constexpr int kServerTimeoutMs = 3000;

  AudioDevicePipeWire(IAudioDeviceHandler* handler, const win32::WCHAR* renderPath,
                      const win32::WCHAR* capturePath);
  ~AudioDevicePipeWire() override;

  // Connects to the pulse server and binds what it finds. False when no server answers.
  win32::BOOL Initialize() override;
  void Uninitialize() override;
  win32::BOOL IsInitialized() override;
  win32::DWORD GetVolume(EndpointType type) override;
  // False for a percentage above 100, an unbound type or a refused change.
  win32::BOOL SetVolume(EndpointType type, win32::DWORD percent) override;
  win32::BOOL GetMute(EndpointType type) override;
  win32::BOOL SetMute(EndpointType type, win32::BOOL mute) override;
  win32::DWORD GetChannelCount(EndpointType type) override;
  // The bound node's server index (its object serial); -1 when unbound.
  int32_t GetWaveDeviceId(EndpointType type) override;
  // Render only; sonavexd applies the mask. The sample width and rate of a virtual sink are
  // the graph's, so bitsPerSample and sampleRate are not applied.
  win32::HRESULT SetSpeakerConfig(EndpointType type, win32::DWORD channelMask,
                                  win32::WORD channels, win32::WORD bitsPerSample,
                                  win32::DWORD sampleRate) override;
  // Render: sonavexd's speaker configuration; capture: the microphone's channel map.
  win32::HRESULT GetSpeakerConfig(EndpointType type, win32::DWORD* channelMask) override;

 private:
  friend struct PulseCallbacks;
  struct Report {
    enum Kind { State, Volume, DeviceChanged } kind;
    EndpointType type;
    uint32_t value;  // the state or the flags
  };
  struct Scan;
  struct Wait;

  // Pulse client loop side (its lock held).
  bool Connect();
  void OnContextState(pa_context* context);
  void StartScan();
  void FinishScan(Scan& scan);
  void ApplyNode(EndpointType type, const NodeRecord* found, bool volumesCurrent);
  void DropBindings();
  void Queue(Report report);

  // Calls from outside the loop (they take its lock).
  bool IsBound(EndpointType type) const;
  bool WaitFor(Wait& wait);
  bool QueryNode(EndpointType type, NodeRecord* node);
  bool SendVolume(EndpointType type, const std::vector<uint32_t>& volumes);
  bool SendMute(EndpointType type, bool mute);
  void BeginOwnChange();
  void EndOwnChange(EndpointType type);
  void Disconnect();  // takes the lock itself
  win32::HRESULT SpeakerRequest(bool set, win32::DWORD* mask);

  // A loopback that ended on its own is started again by the monitoring rule, at most once a
  // second, on the notification thread.
  void RetryMonitoring();

  // Notification thread.
  void Deliver(const Report& report);
  void DeliverQueued();  // on the calling thread, before the notification thread runs
  void NotificationLoop();

  std::optional<EndpointNames> names_[3];
  LoopbackFeedback* loopback_;  // AudioDevice's feedback
  std::recursive_mutex rules_;  // states, monitoring switch and engine (AudioDevice::ruleLock)

  pa_threaded_mainloop* loop_ = nullptr;  // set and cleared by Initialize and Uninitialize
  std::atomic<bool> initialized_{false};
  // Guarded by the loop's lock:
  pa_context* context_ = nullptr;
  pa_time_event* reconnectTimer_ = nullptr;
  bool ready_ = false;
  bool connectFailed_ = false;
  NodeRecord bound_[3];
  bool isBound_[3] = {false, false, false};
  std::string defaultSink_, defaultSource_;
  bool haveDefaults_ = false;
  Scan* scan_ = nullptr;      // the scan in flight
  bool scanAgain_ = false;    // another event came while it ran
  uint64_t scansDone_ = 0;
  uint64_t ownChanges_ = 0;   // changes this object made; a scan older than one is stale
  int ownChangesBusy_ = 0;    // and those still under way

  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<Report> reports_;
  bool stopNotifications_ = false;
  bool retryPending_ = false;
  std::chrono::steady_clock::time_point retryAt_{}, lastRetry_{};
  std::thread notifier_;
};

}  // namespace quillon
