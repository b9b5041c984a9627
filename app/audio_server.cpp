/*
 * Connects to PipeWire, waits for the server's core info and turns the version in it into a text.
 * The calls run on a private main loop inside audioServerDescription(), and the callbacks share
 * one Query on its stack. The loop ends on the answer to the sync, on an error of the core or on
 * the timer, and a version received by then is used in each case.
 */
#include "app/audio_server.h"

#include <pipewire/pipewire.h>

#include <ctime>
#include <string>

namespace {

struct Query {
  pw_main_loop* loop = nullptr;
  int syncSeq = -1;
  std::string version;
};

void onInfo(void* data, const pw_core_info* info) {
  auto* query = static_cast<Query*>(data);
  if (info != nullptr && info->version != nullptr) query->version = info->version;
}

// Quits just for the answer to our own sync, told by its sequence number.
void onDone(void* data, uint32_t id, int seq) {
  auto* query = static_cast<Query*>(data);
  if (id == PW_ID_CORE && seq == query->syncSeq) pw_main_loop_quit(query->loop);
}

void onError(void* data, uint32_t id, int, int, const char*) {
  if (id == PW_ID_CORE) pw_main_loop_quit(static_cast<Query*>(data)->loop);
}

void onTimeout(void* data, uint64_t) { pw_main_loop_quit(static_cast<Query*>(data)->loop); }

// The listener keeps a pointer to this table, so it has static storage; events left null are not
// reported.
const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.info = onInfo;
  events.done = onDone;
  events.error = onError;
  return events;
}();

}  // namespace

QString audioServerDescription(int timeoutMs) {
  pw_init(nullptr, nullptr);
  Query query;
  query.loop = pw_main_loop_new(nullptr);
  if (query.loop == nullptr) return {};
  pw_loop* loop = pw_main_loop_get_loop(query.loop);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (core != nullptr) {
    spa_hook listener{};
    pw_core_add_listener(core, &listener, &kCoreEvents, &query);
    spa_source* timer = pw_loop_add_timer(loop, onTimeout, &query);
    // Whole seconds and the rest in nanoseconds: 1500 ms gives 1 s and 500000000 ns. Without an
    // interval the timer fires once.
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    pw_loop_update_timer(loop, timer, &timeout, nullptr, false);
    // The server sends its info on connecting; the sync answers after it.
    query.syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    pw_main_loop_run(query.loop);
    pw_loop_destroy_source(loop, timer);
    spa_hook_remove(&listener);
    pw_core_disconnect(core);
  }
  // Torn down in reverse order of creation, since the context runs on the loop.
  if (context != nullptr) pw_context_destroy(context);
  pw_main_loop_destroy(query.loop);
  if (query.version.empty()) return {};
  return "PipeWire " + QString::fromStdString(query.version);
}
