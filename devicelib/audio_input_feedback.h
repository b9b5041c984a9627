// Microphone monitoring: a media graph that plays the headset's microphone into its own
// headphones. The capture filter's output and the renderer's input agree on a format when the
// graph connects them; nothing here chooses one. The calling thread must have COM initialised.
#pragma once

#include "platform/win32/win32_api.h"

namespace quillon {

class AudioInputFeedback {
 public:
  // Uses the process's platform: the media graph on a Windows desktop, a PipeWire loopback
  // where there is none (the paths are then the headset's audio interface links). Null when
  // the object cannot be allocated.
  static AudioInputFeedback* Create(const win32::WCHAR* capturePath, const win32::WCHAR* renderPath);

  virtual ~AudioInputFeedback() = default;
  AudioInputFeedback(const AudioInputFeedback&) = delete;
  AudioInputFeedback& operator=(const AudioInputFeedback&) = delete;

  virtual win32::BOOL Start() = 0;
  virtual void Stop() = 0;

 protected:
  AudioInputFeedback() = default;
};

// What AudioDevice's monitoring rule drives: an engine that plays one capture endpoint into
// one render endpoint, both named by the numbers the back end's GetWaveDeviceId gives.
class MonitoringEngine : public AudioInputFeedback {
 public:
  virtual win32::BOOL StartWithIds(int32_t renderWaveId, int32_t captureWaveId) = 0;
  virtual win32::BOOL IsRunning() const = 0;
};

// The media-graph engine of the Windows back ends.
class AudioInputFeedbackImpl : public MonitoringEngine {
 public:
  // Paths may be null (the engine inside AudioDevice starts only through StartWithIds).
  AudioInputFeedbackImpl(win32::Win32Api& api, const win32::WCHAR* capturePath,
                         const win32::WCHAR* renderPath);
  ~AudioInputFeedbackImpl() override;

  // Finds the waveform device numbers of both paths through their mixer lines, then starts.
  win32::BOOL Start() override;
  void Stop() override;
  // Plays the capture device captureWaveId into the render device renderWaveId.
  win32::BOOL StartWithIds(int32_t renderWaveId, int32_t captureWaveId) override;
  win32::BOOL IsRunning() const override { return running; }

 private:
  win32::IBaseFilter* FindFilter(const GUID& category, const win32::WCHAR* property, int32_t id);
  win32::BOOL BuildAndRun(win32::IBaseFilter* renderer, win32::IBaseFilter* capturer);
  void ReleaseGraph();

  win32::Win32Api& api;
  win32::WCHAR* renderPath;
  win32::WCHAR* capturePath;
  win32::IGraphBuilder* graph = nullptr;
  win32::BOOL running = 0;
};

}  // namespace quillon
