/*
 * Helpers that let end-to-end tests drive and observe a live PipeWire session. Lookups go through
 * a shell: nodeId and nodeSerial pass pw-cli's listing through awk by way of run. Child owns one
 * spawned process by its pid, with -1 meaning there is none, and stop is the one place that
 * signals and reaps it. SinkLevelMeter captures audio on PipeWire's own thread, where OnProcess
 * turns each buffer into counters that the test thread reads through atomics, typically from a
 * waitUntil condition.
 */
#include "devicelib/e2e/pipewire_e2e.h"

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

extern char** environ;

namespace quillon::e2e {

// Only standard output is captured; the command's errors still go wherever this process's errors
// go.
std::string run(const std::string& command, int* exitCode) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (exitCode) *exitCode = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit code and is reported as -1, the same as one that could
  // not be started.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit. A
// slow condition can push the return past the limit, as it is not interrupted.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string nodeId(const std::string& nodeName) {
  // Each node's listing opens with a tabbed id line, so awk remembers the latest id and prints it
  // on reaching the matching name; "id 42," gives 42. The name is pasted between single quotes and
  // must not contain one.
  return run("pw-cli ls Node | awk -v n='" + nodeName +
             "' '/^\\tid/{id=$2} $0 ~ \"node.name = \\\"\"n\"\\\"\" {gsub(\",\",\"\",id); print id}'");
}

std::string nodeSerial(const std::string& nodeName) {
  // The serial is cleared at each new node, so a node without one cannot inherit its
  // predecessor's. The match prints what has been seen so far, which relies on object.serial being
  // listed before node.name.
  return run("pw-cli ls Node | awk -v n='" + nodeName +
             "' '/^\\tid/{s=\"\"} /object.serial = /{s=$3; gsub(\"\\\"\",\"\",s)}"
             " $0 ~ \"node.name = \\\"\"n\"\\\"\" {print s}'");
}

Child::Child(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call below.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!logPath.empty()) {
    // Standard output is opened first and then duplicated onto standard error, so both share one
    // log; appending keeps what earlier children wrote there.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // posix_spawnp returns an error number instead of setting errno. On failure the pid goes back to
  // -1, which makes stop and the destructor do nothing.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { stop(SIGTERM); }

// The source gives up its pid, so just one object signals and reaps the process.
Child::Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended first; overwriting its pid would leave it running with
    // nobody to reap it.
    stop(SIGTERM);
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// Returns the raw status from waitpid, not the exit code: a process that exits with 3 gives 0x300,
// to be read with WEXITSTATUS.
int Child::stop(int signal) {
  // kill treats 0 and -1 as whole groups of processes, so an empty Child must never reach it.
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  // Blocks until the process ends, so the signal has to be one that ends it.
  waitpid(pid_, &status, 0);
  // Once reaped, the pid may be given to another process; forgetting it keeps a second stop from
  // hitting that one.
  pid_ = -1;
  return status;
}

// Keeps PipeWire's types out of the header. The stream refers to this event table for as long as
// it lives, so the table is on the heap and is deleted after the stream.
struct SinkLevelMeter::Hook {
  spa_hook listener{};
  pw_stream_events events{};
};

SinkLevelMeter::SinkLevelMeter(const std::string& sinkName, bool sinkMonitor) : hook_(new Hook) {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
  hook_->events.version = PW_VERSION_STREAM_EVENTS;
  hook_->events.process = &SinkLevelMeter::OnProcess;
  loop_ = pw_thread_loop_new("quillon-e2e-meter", nullptr);
  // Taken before the thread starts, so the loop cannot run stream callbacks until setup is
  // finished.
  pw_thread_loop_lock(loop_);
  pw_thread_loop_start(loop_);
  stream_ = pw_stream_new_simple(
      pw_thread_loop_get_loop(loop_), "quillon-e2e-meter",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_MEDIA_ROLE, "Music", PW_KEY_TARGET_OBJECT, sinkName.c_str(),
                        PW_KEY_STREAM_CAPTURE_SINK, sinkMonitor ? "true" : "false", nullptr),
      &hook_->events, this);
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.channels = 2;
  info.rate = 48000;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // Mapped buffers give OnProcess a readable data pointer. RT_PROCESS makes PipeWire call it on
  // its realtime thread, outside the loop lock, hence the atomic counters.
  pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                 PW_STREAM_FLAG_MAP_BUFFERS |
                                                 PW_STREAM_FLAG_RT_PROCESS),
                    params, 1);
  pw_thread_loop_unlock(loop_);
}

SinkLevelMeter::~SinkLevelMeter() {
  pw_thread_loop_lock(loop_);
  pw_stream_destroy(stream_);
  // Stopping joins the loop thread, which may need the lock to finish, so the lock is released
  // first.
  pw_thread_loop_unlock(loop_);
  pw_thread_loop_stop(loop_);
  pw_thread_loop_destroy(loop_);
  delete hook_;
}

// Clears the loud count alone; the quiet run and the block total carry on.
void SinkLevelMeter::resetCounts() { loud_.store(0); }

void SinkLevelMeter::OnProcess(void* self) {
  auto& meter = *static_cast<SinkLevelMeter*>(self);
  pw_buffer* b = pw_stream_dequeue_buffer(meter.stream_);
  if (!b) return;
  const spa_data& d = b->buffer->datas[0];
  float peak = 0.0f;
  if (d.data && d.chunk) {
    const auto* samples = static_cast<const float*>(SPA_PTROFF(d.data, d.chunk->offset, void));
    // The chunk size is in bytes and the samples of both channels are interleaved, so 8192 bytes
    // are 2048 samples, and the peak covers left and right together.
    const uint32_t n = d.chunk->size / sizeof(float);
    for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
  }
  // Hands the buffer back to PipeWire; the samples must not be read after this.
  pw_stream_queue_buffer(meter.stream_, b);
  meter.blocks_.fetch_add(1);
  if (peak > kLoud) meter.loud_.fetch_add(1);
  // A peak between the two limits, such as 0.01, ends the quiet run without counting as loud. A
  // block without data keeps peak 0 and counts as quiet.
  if (peak < kQuiet) {
    meter.quietRun_.fetch_add(1);
  } else {
    meter.quietRun_.store(0);
  }
}

}  // namespace quillon::e2e
