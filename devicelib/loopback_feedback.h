// Microphone monitoring on PipeWire: PipeWire's loopback module, loaded into this process's own
// connection, plays the headset's microphone into the headset's virtual sink, so the user hears
// themselves through the same processing as everything else. The loopback's capture stream
// drives its playback stream in the same graph cycle and asks for a small quantum, so the
// loopback adds at most one short quantum; stopping unloads it at once. Both streams stay on
// their targets and go away with them. The loopback dies with the process.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "devicelib/audio_input_feedback.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_impl_module;

namespace quillon {

class LoopbackFeedback final : public MonitoringEngine {
 public:
  // The graph quantum the loopback asks for while it runs.
  static constexpr const char* kLatency = "256/48000";

  // captureTarget and renderTarget: node names for Start; empty when none was given.
  LoopbackFeedback(std::string captureTarget, std::string renderTarget);
  // The engine of the exported Create: the targets come from the headsets' audio interface
  // links (a link that is not one leaves its target empty). Null when out of memory.
  static LoopbackFeedback* FromLinks(const char16_t* capturePath, const char16_t* renderPath);
  ~LoopbackFeedback() override;

  // Plays the named capture source into the named render sink. False when a target is
  // missing or PipeWire cannot be reached.
  win32::BOOL Start() override;
  // Unloads the loopback; nothing when none runs.
  void Stop() override;
  // The numbers are the server's node indexes (PipeWire object serials), as the PipeWire
  // back end's GetWaveDeviceId gives them.
  win32::BOOL StartWithIds(int32_t renderWaveId, int32_t captureWaveId) override;
  // False once the loopback has ended on its own (a target went away, the session manager
  // removed a stream).
  win32::BOOL IsRunning() const override;
  // Called on PipeWire's thread when a loopback ends on its own; it must not block. Once
  // this returns, the previous handler is not running and is not called again.
  void SetEndedHandler(std::function<void()> handler);

 private:
  bool StartLoopback(const std::string& capture, const std::string& render);
  bool Connect();  // under the loop's lock
  void Disconnect();
  static void OnModuleDestroyed(void* self);
  static void OnCoreError(void* self, uint32_t id, int seq, int res, const char* message);

  std::string captureTarget_;
  std::string renderTarget_;
  mutable std::mutex startLock_;  // serialises start and stop; the loop's lock guards the rest
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  bool coreBroken_ = false;
  pw_impl_module* module_ = nullptr;
  std::function<void()> ended_;  // guarded by the loop's lock
  struct Hooks;
  Hooks* hooks_;
};

}  // namespace quillon
