// The simulated audio engine: the one picture of the machine's audio devices that the
// user-mode audio services show. Every audio interface (KSCATEGORY_AUDIO) that the simulated
// kernel enables becomes a WDM DirectSound render and capture device on that interface path
// and a render and capture endpoint; a built-in onboard device sits beside them. Render volume
// and mute travel to the kernel as KS volume and mute property requests, the DirectSound
// speaker configuration as the channel-configuration property, and streams open in the
// endpoint's device format. Notification clients and volume callbacks are called on the
// engine's own thread, never under its locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsim/kernel/io.h"
#include "platform/winsim/kernel/system.h"
#include "platform/winsim/user/desktop.h"

namespace winsim {

// How the recording destination of a headset's mixer is built.
enum class MicrophoneLine {
  SourceWithControls,          // a line input, then a microphone source with volume and mute
  OnlySourceWithoutControls,   // a microphone source without controls, the destination's only one
};

struct AudioEngineConfig {
  DWORD renderFormFactor = quillon::win32::Headset;
  DWORD captureFormFactor = quillon::win32::Microphone;
  // While false, a new audio interface gets DirectSound devices but its endpoints stay
  // unknown to the endpoint enumerator (as before the audio service has built them).
  bool publishEndpoints = true;
  MicrophoneLine microphoneLine = MicrophoneLine::SourceWithControls;
  // Whether the engine asks a new device for its render pin's data ranges.
  bool askDataRanges = true;
};

// A render stream open on a headset through the kernel, in its endpoint's device format.
// Closed when the device goes away, when close() is called or at destruction.
class RenderStream {
 public:
  RenderStream(FILE_OBJECT* filter, FILE_OBJECT* pin, const quillon::win32::WAVEFORMATEXTENSIBLE& format)
      : filter_(filter), pin_(pin), format_(format) {}
  ~RenderStream() { close(); }
  RenderStream(const RenderStream&) = delete;
  RenderStream& operator=(const RenderStream&) = delete;

  // Writes whole frames; STATUS_DEVICE_REMOVED once closed.
  NTSTATUS write(const void* data, ULONG bytes);
  void close();
  bool isOpen();
  const quillon::win32::WAVEFORMATEXTENSIBLE& format() const { return format_; }

 private:
  std::mutex mutex_;
  FILE_OBJECT* filter_;
  FILE_OBJECT* pin_;
  quillon::win32::WAVEFORMATEXTENSIBLE format_;
};

class AudioEngine {
 public:
  struct Endpoint;
  struct Device;

  // Registers the services with the desktop and watches the kernel's audio interfaces. The
  // desktop and the system must outlive the engine. One engine per process at a time.
  AudioEngine(SimulatedDesktop& desktop, System& system, AudioEngineConfig config = {});
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Waits until every queued arrival, removal and notification has been handled.
  void settle();
  // Publishes endpoints held back by publishEndpoints = false.
  void publishEndpoints();

  // The endpoint ID of the headset endpoint on that interface path ("" when none).
  std::u16string endpointId(std::u16string_view interfacePath, bool render) const;
  // Sets volume or mute "elsewhere", as another program does; null event context.
  void setVolumeElsewhere(const std::u16string& endpointId, float scalar);
  void setMuteElsewhere(const std::u16string& endpointId, bool mute);
  // Both in one change (one notification).
  void setVolumeAndMuteElsewhere(const std::u16string& endpointId, float scalar, bool mute);
  // Raises a default-device change on the engine's thread.
  void changeDefaultDevice();
  // The endpoint's device format, DirectSound speaker configuration and a property (VT_UI4).
  quillon::win32::WAVEFORMATEXTENSIBLE deviceFormat(const std::u16string& endpointId) const;
  DWORD speakerConfig(const std::u16string& endpointId) const;
  DWORD propertyValue(const std::u16string& endpointId, DWORD pid) const;
  // Opens a render stream on the endpoint in its device format, writes `frames` frames of
  // silence and closes it; returns the first failing status.
  NTSTATUS playOnRender(const std::u16string& endpointId, ULONG frames);
  // Opens a render stream on a headset endpoint in its device format.
  std::shared_ptr<RenderStream> openRenderStream(const std::u16string& endpointId, NTSTATUS* status);
  // The simulated microphone's signal: 16-bit mono, one value per frame.
  static int16_t microphoneSample(uint64_t frame);
  // Render streams open now (through the kernel, on any headset).
  size_t openStreams() const;
  // Frames the media graph has moved from a microphone to a headphone.
  uint64_t monitoredFrames() const { return monitoredFrames_.load(); }
  void addMonitoredFrames(uint64_t frames) { monitoredFrames_ += frames; }
  // Registered notification clients and volume callbacks.
  size_t notificationClients() const;
  size_t volumeCallbacks() const;

  // Used by the services' objects.
  std::shared_ptr<Endpoint> find(std::u16string_view id) const;
  std::vector<std::shared_ptr<Endpoint>> endpoints() const;
  void post(std::function<void()> job);
  SimulatedDesktop& desktop() { return desktop_; }
  static AudioEngine* active();
  HRESULT getVolume(Endpoint& e, float* scalar);
  HRESULT setVolume(Endpoint& e, float scalar, const GUID* context);
  HRESULT getMute(Endpoint& e, BOOL* mute);
  HRESULT setMute(Endpoint& e, BOOL mute, const GUID* context);
  HRESULT setSpeakerConfig(Endpoint& e, DWORD config);
  void addClient(quillon::win32::IMMNotificationClient* client);
  bool removeClient(quillon::win32::IMMNotificationClient* client);
  void addCallback(Endpoint& e, quillon::win32::IAudioEndpointVolumeCallback* callback);
  bool removeCallback(Endpoint& e, quillon::win32::IAudioEndpointVolumeCallback* callback);
  void setDeviceFormat(Endpoint& e, const quillon::win32::WAVEFORMATEXTENSIBLE& format);
  void setProperty(Endpoint& e, DWORD pid, DWORD value);

 private:
  void onInterface(const std::u16string& link, bool arrived);
  void arrive(const std::shared_ptr<Device>& device);
  HRESULT applyVolume(Endpoint& e, float scalar);
  HRESULT applyMute(Endpoint& e, BOOL mute);
  void announceDeviceChange();
  // Tells volume callbacks and mixer windows about a change.
  void announce(Endpoint& e, const GUID* context, bool volume, bool mute);
  void notifyState(const std::shared_ptr<Endpoint>& e);
  void notifyVolume(Endpoint& e, const GUID* context);
  void run();
  // Waits for a delivery in progress on the engine's thread (not when called from it).
  void waitForDelivery();

  SimulatedDesktop& desktop_;
  System& system_;
  AudioEngineConfig config_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::vector<std::shared_ptr<Endpoint>> endpoints_;
  std::vector<quillon::win32::IMMNotificationClient*> clients_;
  std::deque<std::function<void()>> jobs_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stopping_ = false;
  std::mutex deliveryMutex_;
  std::thread thread_;
  int subscription_ = 0;
  int nextDevice_ = 1;
  std::atomic<uint64_t> monitoredFrames_{0};
  std::unique_ptr<class WaveMixer> mixer_;
  UINT deviceChangeMessage_ = 0;
};

}  // namespace winsim
