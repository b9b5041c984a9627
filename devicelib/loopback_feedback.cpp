/*
 * Loads PipeWire's loopback module on a thread loop of its own to play a capture node into a
 * render node. Both ways to start end in StartLoopback, which creates the loop once, drops a
 * running module, has Connect supply the context and core, and loads the new module. Callers'
 * threads take startLock_ first and the loop's lock second; PipeWire's callbacks run on the loop's
 * thread, which holds the loop's lock while it dispatches. The module can also end by itself, and
 * then OnModuleDestroyed clears module_ and tells the handler.
 */
#include "devicelib/loopback_feedback.h"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <cerrno>
#include <new>

#include "devicelib/endpoint_nodes.h"

namespace quillon {

using namespace win32;

namespace {

// Safe to reach from several engines at once: the flag is shared by the whole process, so pw_init
// runs one time.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A string value in PipeWire's relaxed JSON.
std::string quoted(const std::string& text) {
  // Quotes and backslashes are escaped, so a node name cannot end the string early and spill into
  // the module's other arguments.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The capture and playback streams get their targets separately. The latency of 256/48000 asks for
// a quantum of about 5.3 ms.
std::string loopbackArguments(const std::string& capture, const std::string& render) {
  return std::string("{ node.name = \"quillon.microphone-check\"") +
         " node.description = \"Microphone check\"" + " node.latency = \"" +
         LoopbackFeedback::kLatency + "\"" + " audio.channels = 2 audio.position = [ FL FR ]" +
         " capture.props = { target.object = " + quoted(capture) +
         " node.dont-reconnect = true }" + " playback.props = { target.object = " + quoted(render) +
         " node.dont-reconnect = true stream.dont-remix = true media.role = \"Communication\" } }";
}

}  // namespace

// PipeWire keeps pointers to these hooks and event tables while a listener is attached, so they
// live on the heap until the destructor has detached both.
struct LoopbackFeedback::Hooks {
  spa_hook module{};
  spa_hook core{};
  pw_impl_module_events moduleEvents{};
  pw_core_events coreEvents{};
};

LoopbackFeedback::LoopbackFeedback(std::string captureTarget, std::string renderTarget)
    : captureTarget_(std::move(captureTarget)),
      renderTarget_(std::move(renderTarget)),
      hooks_(new Hooks) {
  hooks_->moduleEvents.version = PW_VERSION_IMPL_MODULE_EVENTS;
  hooks_->moduleEvents.destroy = &LoopbackFeedback::OnModuleDestroyed;
  hooks_->coreEvents.version = PW_VERSION_CORE_EVENTS;
  hooks_->coreEvents.error = &LoopbackFeedback::OnCoreError;
}

// A link without endpoint names does not fail here: its target stays empty, and Start then returns
// 0. StartWithIds still works on such an engine.
LoopbackFeedback* LoopbackFeedback::FromLinks(const char16_t* capturePath,
                                              const char16_t* renderPath) {
  const std::optional<EndpointNames> capture = endpointNamesOfLink(capturePath);
  const std::optional<EndpointNames> render = endpointNamesOfLink(renderPath);
  return new (std::nothrow) LoopbackFeedback(capture ? capture->captureSource : std::string(),
                                             render ? render->renderSink : std::string());
}

// Stop has to come first. It detaches the module's listener, so tearing down the context in
// Disconnect cannot call the ended handler on a half-destroyed object.
LoopbackFeedback::~LoopbackFeedback() {
  Stop();
  Disconnect();
  delete hooks_;
}

BOOL LoopbackFeedback::Start() {
  if (captureTarget_.empty() || renderTarget_.empty()) return 0;
  return StartLoopback(captureTarget_, renderTarget_);
}

// The parameters come render first, while StartLoopback takes capture first: StartWithIds(52, 47)
// captures from "47" and plays into "52". Zero is accepted, a negative number is not.
BOOL LoopbackFeedback::StartWithIds(int32_t renderWaveId, int32_t captureWaveId) {
  if (renderWaveId < 0 || captureWaveId < 0) return 0;
  return StartLoopback(std::to_string(captureWaveId), std::to_string(renderWaveId));
}

bool LoopbackFeedback::StartLoopback(const std::string& capture, const std::string& render) {
  std::lock_guard start(startLock_);
  initPipeWireOnce();
  // Kept after Stop, so later starts reuse the thread and the connection.
  if (!loop_) {
    loop_ = pw_thread_loop_new("quillon-monitor", nullptr);
    if (!loop_ || pw_thread_loop_start(loop_) < 0) {
      if (loop_) pw_thread_loop_destroy(loop_);
      loop_ = nullptr;
      return false;
    }
  }
  pw_thread_loop_lock(loop_);
  if (module_) {  // a running loopback is replaced
    // Detached before the destroy, so that replacing a loopback does not count as one that ended
    // by itself and does not call the handler.
    spa_hook_remove(&hooks_->module);
    pw_impl_module_destroy(module_);
    module_ = nullptr;
  }
  bool started = false;
  if (Connect()) {
    // The old loopback is already gone here; if loading fails, nothing runs and module_ stays
    // null.
    module_ = pw_context_load_module(context_, "libpipewire-module-loopback",
                                     loopbackArguments(capture, render).c_str(), nullptr);
    if (module_) {
      pw_impl_module_add_listener(module_, &hooks_->module, &hooks_->moduleEvents, this);
      started = true;
    }
  }
  pw_thread_loop_unlock(loop_);
  return started;
}

bool LoopbackFeedback::Connect() {
  // A core whose connection broke is replaced here, at the next start, rather than in the error
  // callback that noticed it. The context survives and is used again.
  if (core_ && coreBroken_) {
    spa_hook_remove(&hooks_->core);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  if (!context_) {
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) return false;
  }
  if (!core_) {
    core_ = pw_context_connect(
        context_, pw_properties_new(PW_KEY_APP_NAME, "Quillon microphone check", nullptr), 0);
    if (!core_) return false;
    coreBroken_ = false;
    pw_core_add_listener(core_, &hooks_->core, &hooks_->coreEvents, this);
  }
  return true;
}

void LoopbackFeedback::Stop() {
  std::lock_guard start(startLock_);
  if (!loop_) return;
  pw_thread_loop_lock(loop_);
  if (module_) {
    spa_hook_remove(&hooks_->module);
    pw_impl_module_destroy(module_);
    module_ = nullptr;
  }
  pw_thread_loop_unlock(loop_);
}

BOOL LoopbackFeedback::IsRunning() const {
  std::lock_guard start(startLock_);
  if (!loop_) return 0;
  pw_thread_loop_lock(loop_);
  const bool running = module_ != nullptr;
  pw_thread_loop_unlock(loop_);
  return running;
}

// Does not unload the module, so Stop must have run. The core goes before the context it belongs
// to.
void LoopbackFeedback::Disconnect() {
  if (!loop_) return;
  pw_thread_loop_lock(loop_);
  if (core_) {
    spa_hook_remove(&hooks_->core);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  if (context_) pw_context_destroy(context_);
  context_ = nullptr;
  pw_thread_loop_unlock(loop_);
  // Stopping waits for the loop's thread to finish, and that thread needs the lock to do so; the
  // lock must be released before this.
  pw_thread_loop_stop(loop_);
  pw_thread_loop_destroy(loop_);
  loop_ = nullptr;
}

void LoopbackFeedback::SetEndedHandler(std::function<void()> handler) {
  std::lock_guard start(startLock_);
  if (!loop_) {
    ended_ = std::move(handler);
    return;
  }
  // Taking the loop's lock waits out a callback in progress, so the old handler is not running
  // when it is replaced.
  pw_thread_loop_lock(loop_);
  ended_ = std::move(handler);
  pw_thread_loop_unlock(loop_);
}

// On the loop's thread: the module ended by itself (a stream lost its target or the
// connection broke).
void LoopbackFeedback::OnModuleDestroyed(void* self) {
  auto* engine = static_cast<LoopbackFeedback*>(self);
  // The module is being destroyed already, so the hook is just unlinked and the pointer cleared;
  // destroying it again here would be a double free.
  spa_hook_remove(&engine->hooks_->module);
  engine->module_ = nullptr;
  // Runs with the loop's lock held and after module_ is cleared.
  if (engine->ended_) engine->ended_();
}

void LoopbackFeedback::OnCoreError(void* self, uint32_t id, int seq, int res, const char* message) {
  // Errors on other objects leave the connection usable. A broken pipe on the core itself means it
  // is lost, which Connect acts on later.
  if (id == PW_ID_CORE && res == -EPIPE) static_cast<LoopbackFeedback*>(self)->coreBroken_ = true;
}

}  // namespace quillon
