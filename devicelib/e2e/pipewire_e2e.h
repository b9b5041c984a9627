// What the end-to-end tests of the PipeWire back end need around the library: running the
// desktop's own tools (pactl, wpctl, pw-play), a child process, a level meter on a sink's
// monitor, and waiting for a condition.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_stream;

namespace quillon::e2e {

// Runs a shell command; its standard output without the trailing newline. exitCode gets
// the command's status when given.
std::string run(const std::string& command, int* exitCode = nullptr);

// Polls condition every 20 ms until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// PipeWire's object id of the node with that name (what wpctl takes); empty when none.
std::string nodeId(const std::string& nodeName);
// PipeWire's object serial of the node with that name (unlike its id, never used again for
// another node); empty when none.
std::string nodeSerial(const std::string& nodeName);

// A process started with argv; terminated (SIGTERM, then waited for) on destruction.
class Child {
 public:
  Child() = default;
  // Output and errors go to logPath when one is given.
  explicit Child(const std::vector<std::string>& argv, const std::string& logPath = {});
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  pid_t pid() const { return pid_; }
  // Sends the signal and waits for the process; its exit status.
  int stop(int signal);

 private:
  pid_t pid_ = -1;
};

// Records a sink's monitor in this process and keeps the loudness of what it hears.
class SinkLevelMeter {
 public:
  // sinkMonitor false: records the source of that name itself.
  explicit SinkLevelMeter(const std::string& sinkName, bool sinkMonitor = true);
  ~SinkLevelMeter();
  SinkLevelMeter(const SinkLevelMeter&) = delete;
  SinkLevelMeter& operator=(const SinkLevelMeter&) = delete;

  // Blocks louder than loud since the call; consecutive quiet blocks up to now.
  void resetCounts();
  uint64_t loudBlocks() const { return loud_.load(); }
  uint64_t quietRun() const { return quietRun_.load(); }
  uint64_t blocks() const { return blocks_.load(); }

  static constexpr float kLoud = 0.05f;    // a tone at -12 dBFS is 0.25
  static constexpr float kQuiet = 0.001f;  // -60 dBFS

 private:
  static void OnProcess(void* self);

  pw_thread_loop* loop_ = nullptr;
  pw_stream* stream_ = nullptr;
  struct Hook;
  Hook* hook_;
  std::atomic<uint64_t> loud_{0}, quietRun_{0}, blocks_{0};
};

}  // namespace quillon::e2e
