#include "driver/linux/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "driver/dsp/channel_activity.h"
#include "driver/linux/control_server.h"
#include "driver/linux/pipewire_monitor.h"
#include "driver/linux/state_file.h"
#include "driver/linux/virtual_output.h"
#include "protocol/daemon_requests.h"
#include "protocol/daemon_status.h"
#include "protocol/parse_number.h"
#include "protocol/socket_paths.h"

namespace quillon {
namespace {

constexpr char kUsage[] =
    "usage: sonavexd [--virtual [--output FILE.wav] [--play FILE.wav [--quit-after-play]]]\n"
    "                [--device SINK]... [--set-default] [--format s16|s24] [--rate HZ]\n"
    "\n"
    "Serves every USB headset (and each --device sink) as a virtual 7.1 sink on PipeWire,\n"
    "with its control socket in $XDG_RUNTIME_DIR/quillon. It waits for PipeWire when it is\n"
    "not there yet and attaches again when it comes back. With --virtual it serves one\n"
    "virtual headset without PipeWire, whose output is discarded or written to --output.\n"
    "\n"
    "Exit status: 0 when stopped, 1 on a failure, 2 on a bad command line, 3 when another\n"
    "sonavexd already serves its headsets.\n";

void log(const std::string& text) { std::fprintf(stderr, "sonavexd: %s\n", text.c_str()); }

// Whether a file can be made at path: its folder exists and takes files.
bool writableFolder(const std::string& path, std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
  error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

// Our sinks' node names begin so.
constexpr std::string_view kVirtualSinkPrefix = "quillon_sonavex.";

// Retries to reach PipeWire: 250 ms after the first failure, doubling to 4 s.
constexpr int kFirstRetryMs = 250;
constexpr int kLongestRetryMs = 4000;

// The speaker test holds the sink a little beyond its bursts: the wait for the chain's
// channels and the output's latency.
constexpr uint32_t kSpeakerTestSlackMs = SpeakerTest::kWaitMs + 500;

// A one-shot timer on the daemon's loop.
class LoopTimer {
 public:
  LoopTimer(EventLoop& loop, std::function<void()> onFire)
      : loop_(loop), onFire_(std::move(onFire)) {
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd_ >= 0) {
      loop_.add(fd_, EPOLLIN, [this](uint32_t) {
        uint64_t expirations;
        if (::read(fd_, &expirations, sizeof expirations) == sizeof expirations) onFire_();
      });
    }
  }
  ~LoopTimer() {
    if (fd_ >= 0) {
      loop_.remove(fd_);
      ::close(fd_);
    }
  }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  bool valid() const { return fd_ >= 0; }
  void start(int ms) {
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::timerfd_settime(fd_, 0, &spec, nullptr);
  }

 private:
  EventLoop& loop_;
  std::function<void()> onFire_;
  int fd_ = -1;
};

// Holds a headset for this daemon alone: an exclusive lock on a file beside its socket,
// released when the daemon ends however it ends.
class HeadsetLock {
 public:
  ~HeadsetLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False with the reason in error; busy when another daemon holds it.
  bool take(const std::string& path, bool& busy, std::string& error) {
    busy = false;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      busy = errno == EWOULDBLOCK;
      error = busy ? std::string() : "cannot lock " + path + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// One headset the daemon knows. While it is served it has a socket and, on PipeWire, a
// sink; while its sink is gone (unplugged, or PipeWire away) it keeps its settings and
// volume and serves nothing. Torn down in the reverse order of building.
struct ServedHeadset {
  std::string socketPath;
  HeadsetLock lock;
  std::unique_ptr<StateFile> store;
  std::unique_ptr<HeadsetDevice> device;
  std::unique_ptr<ChannelActivity> activity;
  std::unique_ptr<RenderPath> path;
  std::unique_ptr<PipeWireSink> sink;
  std::unique_ptr<VirtualOutput> virtualOutput;
  bool serving = false;
  bool savePending = false;  // a save of the driver settings is posted
};

class Daemon {
 public:
  explicit Daemon(const DaemonOptions& options)
      : options_(options), server_(loop_), retry_(loop_, [this] { attach(); }) {}

  int run() {
    if (!loop_.valid() || !retry_.valid()) {
      log("cannot create the event loop");
      return 1;
    }
    std::string error;
    socketDir_ = socketDirectory();
    if (!makePrivateDirectory(socketDir_, error)) {
      log(error);
      return 1;
    }
    // Without it clients only lose the reason why nothing is served.
    if (!status_.open(socketDir_, error)) log(error);
    if (!watchSignals() || !watchClipping()) return 1;

    if (options_.virtualHeadset) {
      if (!addVirtualHeadset()) return exitCode_ ? exitCode_ : 1;
    } else {
      attach();
    }
    loop_.run(-1, [this] {
      if (refreshPending_ && monitor_) refreshHeadsets();
    });
    stopping_ = true;
    detach();
    while (!headsets_.empty()) forget(headsets_.begin()->first);
    // A daemon that ends on an error has said why; "stopped" is for an ordinary end.
    if (exitCode_ == 0) log("stopped");
    return exitCode_;
  }

 private:
  bool watchSignals() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signalFd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) {
      log("cannot watch signals");
      return false;
    }
    return loop_.add(signalFd_, EPOLLIN, [this](uint32_t) {
      signalfd_siginfo info;
      while (::read(signalFd_, &info, sizeof info) == sizeof info) {
      }
      loop_.quit();
    });
  }

  // While a headset's render path runs, its clipping count is looked at once a second; the
  // timer stops after the first look that finds no path running, so an idle daemon sleeps.
  bool watchClipping() {
    clippingTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (clippingTimer_ < 0) {
      log("cannot create the clipping timer");
      return false;
    }
    return loop_.add(clippingTimer_, EPOLLIN, [this](uint32_t) {
      uint64_t expirations;
      while (::read(clippingTimer_, &expirations, sizeof expirations) == sizeof expirations) {
      }
      for (const auto& [name, served] : headsets_) served->device->clipping.tick();
      if (!anyPathRunning()) armClippingTimer(false);
    });
  }

  bool anyPathRunning() const {
    return std::any_of(headsets_.begin(), headsets_.end(),
                       [](const auto& entry) { return entry.second->path->running(); });
  }

  void armClippingTimer(bool on) {
    if (on == clippingArmed_) return;
    const itimerspec spec = on ? itimerspec{{1, 0}, {1, 0}} : itimerspec{};
    if (timerfd_settime(clippingTimer_, 0, &spec, nullptr) == 0) clippingArmed_ = on;
  }

  // Connects to PipeWire; without it, tries again later (logging once per absence).
  void attach() {
    auto monitor = std::make_unique<PipeWireMonitor>();
    std::string error;
    const bool connected =
        monitor->connect(
            loop_, [this] { refreshPending_ = true; }, [this] { onPipeWireLost(); }, error) &&
        monitor->sync();
    if (!connected) {
      status_.write("PipeWire is not answering; it waits for it");
      if (!waitingLogged_) {
        log((error.empty() ? std::string("PipeWire is not answering") : error) +
            "; waiting for it");
        waitingLogged_ = true;
      }
      monitor.reset();
      retry_.start(retryMs_);
      retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
      return;
    }
    monitor_ = std::move(monitor);
    if (waitingLogged_) log("PipeWire is here; attaching");
    waitingLogged_ = false;
    retryMs_ = kFirstRetryMs;
    refreshPending_ = true;
  }

  void onPipeWireLost() {
    if (!monitor_) return;
    log("the PipeWire server went away; serving nothing until it returns");
    status_.write("PipeWire went away; it waits for it to return");
    detach();
    waitingLogged_ = true;
    defaultSet_ = false;
    retry_.start(retryMs_);
  }

  // Parks every headset and lets go of PipeWire.
  void detach() {
    for (auto& [name, served] : headsets_) park(*served);
    monitor_.reset();
  }

  // The headset's lock, state, device, activity worker and render path: made once per
  // headset and kept while it is away. Null when it cannot be had; busy is set when another
  // daemon serves it.
  ServedHeadset* build(const HeadsetIdentity& identity, bool& busy) {
    busy = false;
    auto served = std::make_unique<ServedHeadset>();
    const std::string file = socketFileName(identity.instanceName);
    served->socketPath = socketDir_ + "/" + file;
    std::string error;
    if (!served->lock.take(served->socketPath + ".lock", busy, error)) {
      log(busy ? identity.instanceName + " is already served by another sonavexd" : error);
      return nullptr;
    }
    served->store = std::make_unique<StateFile>(stateDirectory() + "/" + file + ".conf", log);
    served->device = std::make_unique<HeadsetDevice>(identity, clock_, *served->store, log);
    HeadsetDevice& device = *served->device;
    device.setOfferedFormats(options_.sink.rate, 16, 24);
    served->activity = std::make_unique<ChannelActivity>(device.core.settings, device.core.streams,
                                                         device.core.events, clock_);
    served->path = std::make_unique<RenderPath>(device, served->activity.get(), clock_);
    // Starts come from PipeWire's loop (this thread) or the virtual output's thread.
    served->path->onRunningChanged([this] {
      loop_.post([this] {
        if (anyPathRunning()) armClippingTimer(true);
      });
    });
    ServedHeadset* raw = served.get();
    headsets_[identity.instanceName] = std::move(served);
    return raw;
  }

  // Opens the headset's socket. False (logged) when it cannot.
  bool serve(ServedHeadset& served) {
    if (served.serving) return true;
    ServedHeadset* raw = &served;
    std::string error;
    if (!server_.serve(served.socketPath, served.device->core.requests, served.device->core.events,
                       error,
                       [this, raw](uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
                         return hostRequest(*raw, code, buffer, in, out);
                       },
                       [this, raw] { saveSettingsSoon(*raw); })) {
      log(error);
      return false;
    }
    served.activity->startWorker();
    served.serving = true;
    log("serving \"" + sinkOptions(served).description + "\" (" +
        served.device->identity().instanceName + ") on " + served.socketPath);
    return true;
  }

  // The settings are saved once the loop has handled what it has at hand: changes that
  // arrive together are one write.
  void saveSettingsSoon(ServedHeadset& served) {
    if (served.savePending) return;
    served.savePending = true;
    loop_.post([this, name = served.device->identity().instanceName] {
      auto it = headsets_.find(name);
      if (it == headsets_.end()) return;
      it->second->savePending = false;
      it->second->device->saveSettings();
    });
  }

  // The sink's options; its description names the headset it serves, so that two are told
  // apart in the mixers.
  SinkOptions sinkOptions(const ServedHeadset& served) const {
    SinkOptions options = options_.sink;
    const std::string& headset = served.device->identity().description;
    if (!headset.empty()) options.description += " (" + headset + ")";
    return options;
  }

  // The headset's sink went away: its socket closes, its clients see it removed, its
  // settings stay for when it returns.
  void park(ServedHeadset& served) {
    reportDropped(served);
    served.sink.reset();
    if (!served.serving) return;
    served.virtualOutput.reset();
    served.activity->stopWorker();
    server_.remove(served.socketPath);
    served.serving = false;
    if (!stopping_) log("headset " + served.device->identity().instanceName + " is gone");
  }

  void forget(const std::string& name) {
    auto it = headsets_.find(name);
    if (it == headsets_.end()) return;
    park(*it->second);
    headsets_.erase(it);
  }

  void reportDropped(ServedHeadset& served) {
    if (!served.sink) return;
    const uint64_t dropped = served.sink->droppedCycles();
    if (dropped > 0) {
      log(std::to_string(dropped) + " cycles of " + served.device->identity().instanceName +
          " found no buffer to process");
    }
  }

  std::optional<ControlResult> hostRequest(ServedHeadset& served, uint32_t code, uint8_t* buffer,
                                           uint32_t in, uint32_t out) {
    const uint32_t before = served.device->core.speakerConfig();
    const std::optional<ControlResult> result = served.device->daemonRequest(code, buffer, in, out);
    if (served.device->core.speakerConfig() != before && served.sink) {
      // A linked sink keeps its negotiated format: the sink is made anew in the new
      // layout, and the session manager links its clients to it again.
      loop_.post([this, name = served.device->identity().instanceName] { rebuildSink(name); });
    }
    if (code == IOCTL_SONAVEXD_TEST_SPEAKERS && result && result->status == STATUS_SUCCESS &&
        served.sink) {
      served.sink->holdForSpeakerTest(served.device->speakerTestMs() + kSpeakerTestSlackMs);
    }
    return result;
  }

  bool addVirtualHeadset() {
    HeadsetIdentity identity;
    identity.instanceName = "virtual-headset";
    identity.virtualSinkName = std::string(kVirtualSinkPrefix) + "virtual-headset";
    bool busy;
    ServedHeadset* served = build(identity, busy);
    if (busy) exitCode_ = kExitServedElsewhere;
    if (!served) return false;
    // The files are opened before anything is served: a path that fails ends the daemon.
    served->virtualOutput =
        std::make_unique<VirtualOutput>(*served->device, *served->path, options_.outputPath);
    std::string error;
    if (!options_.playPath.empty()) {
      if (!served->virtualOutput->open(options_.playPath, error)) {
        log(error);
        return false;
      }
    } else if (!options_.outputPath.empty() && !writableFolder(options_.outputPath, error)) {
      log(error);
      return false;
    }
    if (!serve(*served)) return false;
    status_.write("serves a virtual headset");
    if (!options_.playPath.empty()) {
      served->virtualOutput->start(true, [this] {
        log("played " + options_.playPath +
            (options_.outputPath.empty() ? "" : " into " + options_.outputPath));
        if (options_.quitAfterPlay) loop_.quit();
      });
    }
    return true;
  }

  // Compares PipeWire's sinks with the served headsets: serves new and returning ones,
  // parks gone ones.
  void refreshHeadsets() {
    refreshPending_ = false;
    std::map<std::string, AudioNodeInfo> wanted;
    const std::vector<AudioNodeInfo> nodes = monitor_->audioNodes();
    const std::set<std::string> named(options_.devices.begin(), options_.devices.end());
    std::set<std::string> skipped;  // one line per sink left alone, with why
    bool undescribed = false;       // a sink whose bus is not known yet
    for (const AudioNodeInfo& node : nodes) {
      if (node.ours || node.mediaClass != "Audio/Sink" || node.name.empty()) continue;
      if (node.bus == "usb" || named.count(node.name)) {
        wanted[node.name] = node;
      } else if (!node.described || node.name.starts_with(kVirtualSinkPrefix)) {
        // Told when PipeWire has described it; our own sinks while they are being made.
        undescribed |= !node.described;
      } else {
        skipped.insert("skipping sink " + node.name +
                       (node.description.empty() ? "" : " (\"" + node.description + "\")") +
                       ": not a USB device (" +
                       (node.bus.empty() ? "no device.bus" : "device.bus " + node.bus) + ")");
      }
    }
    for (const std::string& name : named) {
      if (!wanted.count(name)) skipped.insert("no sink named " + name + " (--device) yet");
    }
    // Each line once while it holds; a sink that comes back is told again.
    for (const std::string& line : skipped) {
      if (!skipLogged_.count(line)) log(line);
    }
    skipLogged_ = std::move(skipped);
    if (wanted.empty() && !undescribed) {
      if (!noneLogged_) log("no USB headset is known to PipeWire; serving none until one comes");
      noneLogged_ = true;
      status_.write("no USB headset is known to PipeWire");
    } else {
      noneLogged_ = false;
    }
    for (auto& [name, served] : headsets_) {
      if (!wanted.count(name)) park(*served);
    }
    bool refused = false;
    for (const auto& [name, node] : wanted) {
      auto known = headsets_.find(name);
      if (known != headsets_.end() && known->second->serving) continue;
      ServedHeadset* served = nullptr;
      if (known != headsets_.end()) {
        served = known->second.get();
      } else {
        bool busy = false;
        served = build(identityOf(node, nodes), busy);
        refused |= busy;
      }
      if (!served || !serve(*served)) continue;
      served->sink = std::make_unique<PipeWireSink>(monitor_->context(), monitor_->core(),
                                                    *served->device, *served->path,
                                                    sinkOptions(*served));
      std::string error;
      if (!served->sink->start(error)) {
        log(error);
        park(*served);
        continue;
      }
      if (options_.setDefault && !defaultSet_) {
        defaultSet_ = monitor_->setDefaultSink(served->device->identity().virtualSinkName);
        if (!defaultSet_) log("no default-sink metadata; the default sink is unchanged");
      }
    }
    for (auto& [name, served] : headsets_) {
      if (served->sink)
        served->sink->setStreamLayout(monitor_->streamLayoutInto(served->sink->nodeId()));
      // A microphone that appears after its headset's sink is named from then on.
      if (auto node = wanted.find(name); node != wanted.end()) {
        served->device->setSourceName(identityOf(node->second, nodes).sourceName);
      }
    }
    std::string serving;
    for (const auto& [name, served] : headsets_) {
      if (served->serving) serving += (serving.empty() ? "" : ", ") + name;
    }
    if (!wanted.empty()) {
      status_.write(serving.empty() ? "serves none of the headsets it found (see its log)"
                                    : "serves " + serving);
    }
    // A daemon whose headsets are all served by another one has nothing to do.
    if (refused && headsets_.empty()) {
      exitCode_ = kExitServedElsewhere;
      loop_.quit();
    }
  }

  static HeadsetIdentity identityOf(const AudioNodeInfo& node,
                                    const std::vector<AudioNodeInfo>& nodes) {
    HeadsetIdentity identity;
    identity.instanceName = node.name;
    identity.sinkName = node.name;
    identity.virtualSinkName = std::string(kVirtualSinkPrefix) + socketFileName(node.name);
    identity.vendorId = node.bus == "usb" ? node.vendorId : 0;
    identity.productId = node.bus == "usb" ? node.productId : 0;
    identity.description = node.description.empty() ? node.name : node.description;
    // Its microphone: the first source of the same device or, for a sink without a device
    // (a stand-in), of the same bus path.
    for (const AudioNodeInfo& source : nodes) {
      const bool sameDevice = node.deviceId != 0 && source.deviceId == node.deviceId;
      const bool sameBusPath = node.deviceId == 0 && !node.busPath.empty() &&
                               source.busPath == node.busPath;
      if (source.mediaClass.starts_with("Audio/Source") && (sameDevice || sameBusPath) &&
          identity.sourceName.empty()) {
        identity.sourceName = source.name;
      }
    }
    return identity;
  }

  void rebuildSink(const std::string& name) {
    auto it = headsets_.find(name);
    if (it == headsets_.end() || !it->second->sink || !monitor_) return;
    ServedHeadset& served = *it->second;
    reportDropped(served);
    served.sink.reset();
    served.sink = std::make_unique<PipeWireSink>(monitor_->context(), monitor_->core(),
                                                 *served.device, *served.path,
                                                 sinkOptions(served));
    std::string error;
    if (!served.sink->start(error)) log(error);
  }

  const DaemonOptions& options_;
  EventLoop loop_;
  ControlServer server_;
  WallClock clock_;
  LoopTimer retry_;
  std::unique_ptr<PipeWireMonitor> monitor_;
  std::map<std::string, std::unique_ptr<ServedHeadset>> headsets_;
  std::string socketDir_;
  int signalFd_ = -1;
  int clippingTimer_ = -1;
  bool clippingArmed_ = false;
  int exitCode_ = 0;
  int retryMs_ = kFirstRetryMs;
  DaemonStatusFile status_;
  std::set<std::string> skipLogged_;
  bool noneLogged_ = false;
  bool stopping_ = false;
  bool waitingLogged_ = false;
  bool refreshPending_ = false;
  bool defaultSet_ = false;
};

}  // namespace

bool parseDaemonOptions(int argc, char** argv, DaemonOptions& options, std::string& error,
                        bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      help = true;
      error = kUsage;
      return false;
    } else if (arg == "--virtual") {
      options.virtualHeadset = true;
    } else if (arg == "--output") {
      if (!value(options.outputPath)) return false;
    } else if (arg == "--play") {
      if (!value(options.playPath)) return false;
    } else if (arg == "--quit-after-play") {
      options.quitAfterPlay = true;
    } else if (arg == "--device") {
      if (!value(v)) return false;
      options.devices.push_back(v);
    } else if (arg == "--set-default") {
      options.setDefault = true;
    } else if (arg == "--format") {
      if (!value(v)) return false;
      if (v != "s16" && v != "s24") {
        error = "--format takes s16 or s24";
        return false;
      }
      options.sink.preferredBits = v == "s16" ? 16 : 24;
    } else if (arg == "--rate") {
      if (!value(v)) return false;
      if (!parseNumber(v, 8000, 192000, options.sink.rate, 10)) {
        error = "--rate takes a rate in Hz between 8000 and 192000";
        return false;
      }
    } else {
      error = "unknown option " + arg + "\n" + kUsage;
      return false;
    }
  }
  if (!options.virtualHeadset && (!options.outputPath.empty() || !options.playPath.empty())) {
    error = "--output and --play go with --virtual";
    return false;
  }
  if (options.quitAfterPlay && options.playPath.empty()) {
    error = "--quit-after-play goes with --play";
    return false;
  }
  return true;
}

int runDaemon(const DaemonOptions& options) {
  Daemon daemon(options);
  return daemon.run();
}

}  // namespace quillon
