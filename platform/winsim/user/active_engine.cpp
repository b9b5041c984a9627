// The process's one engine, as dsound.dll's class object finds it.
#include <atomic>

#include "platform/winsim/user/audio_engine_internal.h"

namespace winsim {
namespace {

std::atomic<AudioEngine*> gActive{nullptr};

}  // namespace

void setActiveEngine(AudioEngine* engine) { gActive = engine; }

AudioEngine* AudioEngine::active() { return gActive.load(); }

}  // namespace winsim
