#include "driver/linux/daemon.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "driver/dsp/channel_activity.h"
#include "driver/linux/control_server.h"
#include "driver/linux/pipewire_monitor.h"
#include "driver/linux/state_file.h"
#include "driver/linux/virtual_output.h"
#include "protocol/socket_paths.h"

namespace quillon {
namespace {

constexpr char kUsage[] =
    "usage: sonavexd [--virtual [--output FILE.wav] [--play FILE.wav [--quit-after-play]]]\n"
    "                [--device SINK]... [--set-default] [--format s16|s24] [--rate HZ]\n"
    "\n"
    "Serves every USB headset (and each --device sink) as a virtual 7.1 sink on PipeWire,\n"
    "with its control socket in $XDG_RUNTIME_DIR/quillon. Without PipeWire, or with\n"
    "--virtual, serves one virtual headset whose output is discarded or written to --output.\n";

void log(const std::string& text) { std::fprintf(stderr, "sonavexd: %s\n", text.c_str()); }

// One served headset, torn down in the reverse order of building.
struct ServedHeadset {
  std::string socketPath;
  std::unique_ptr<StateFile> store;
  std::unique_ptr<HeadsetDevice> device;
  std::unique_ptr<ChannelActivity> activity;
  std::unique_ptr<RenderPath> path;
  std::unique_ptr<PipeWireSink> sink;
  std::unique_ptr<VirtualOutput> virtualOutput;
};

class Daemon {
 public:
  explicit Daemon(const DaemonOptions& options) : options_(options), server_(loop_) {}

  int run() {
    if (!loop_.valid()) {
      log("cannot create the event loop");
      return 1;
    }
    std::string error;
    socketDir_ = socketDirectory();
    if (!makePrivateDirectory(socketDir_, error)) {
      log(error);
      return 1;
    }
    if (!watchSignals() || !watchClipping()) return 1;

    bool onPipeWire = false;
    if (!options_.virtualHeadset) {
      monitor_ = std::make_unique<PipeWireMonitor>();
      if (monitor_->connect(
              loop_, [this] { refreshPending_ = true; },
              [this] {
                log("the PipeWire server went away");
                exitCode_ = 1;
                loop_.quit();
              },
              error) &&
          monitor_->sync()) {
        onPipeWire = true;
      } else {
        log((error.empty() ? std::string("PipeWire is not answering") : error) +
            "; serving a virtual headset");
        monitor_.reset();
      }
    }
    if (onPipeWire) {
      refreshPending_ = true;
    } else if (!addVirtualHeadset()) {
      return 1;
    }
    loop_.run(-1, [this] {
      if (refreshPending_) refreshHeadsets();
    });
    while (!headsets_.empty()) removeHeadset(headsets_.begin()->first);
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

  // Once a second every headset's clipping count is looked at.
  bool watchClipping() {
    clippingTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const itimerspec second{{1, 0}, {1, 0}};
    if (clippingTimer_ < 0 || timerfd_settime(clippingTimer_, 0, &second, nullptr) != 0) {
      log("cannot start the clipping timer");
      return false;
    }
    return loop_.add(clippingTimer_, EPOLLIN, [this](uint32_t) {
      uint64_t expirations;
      while (::read(clippingTimer_, &expirations, sizeof expirations) == sizeof expirations) {
      }
      for (const auto& [name, served] : headsets_) served->device->clipping.tick();
    });
  }

  ServedHeadset* build(const HeadsetIdentity& identity) {
    auto served = std::make_unique<ServedHeadset>();
    const std::string file = socketFileName(identity.instanceName);
    served->socketPath = socketDir_ + "/" + file;
    served->store = std::make_unique<StateFile>(stateDirectory() + "/" + file + ".conf");
    served->device = std::make_unique<HeadsetDevice>(identity, clock_, *served->store);
    HeadsetDevice& device = *served->device;
    device.setOfferedFormats(options_.sink.rate, 16, 24);
    served->activity =
        std::make_unique<ChannelActivity>(device.core.settings, device.core.streams,
                                          device.core.events, clock_);
    served->activity->startWorker();
    served->path = std::make_unique<RenderPath>(device, served->activity.get(), clock_);
    ServedHeadset* raw = served.get();
    std::string error;
    if (!server_.serve(served->socketPath, device.core.requests, device.core.events, error,
                       [this, raw](uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
                         return hostRequest(*raw, code, buffer, in, out);
                       })) {
      log(error);
      served->activity->stopWorker();
      return nullptr;
    }
    log("serving \"" + options_.sink.description + "\" (" + identity.instanceName + ") on " +
        served->socketPath);
    headsets_[identity.instanceName] = std::move(served);
    return raw;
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
    return result;
  }

  bool addVirtualHeadset() {
    HeadsetIdentity identity;
    identity.instanceName = "virtual-headset";
    identity.virtualSinkName = "quillon_sonavex.virtual-headset";
    ServedHeadset* served = build(identity);
    if (!served) return false;
    served->virtualOutput =
        std::make_unique<VirtualOutput>(*served->device, *served->path, options_.outputPath);
    if (!options_.playPath.empty()) {
      std::string error;
      auto onDone = [this] {
        log("played " + options_.playPath);
        if (options_.quitAfterPlay) loop_.quit();
      };
      if (!served->virtualOutput->play(options_.playPath, true, onDone, error)) {
        log(error);
        return false;
      }
    }
    return true;
  }

  // Compares PipeWire's sinks with the served headsets: serves new ones, drops gone ones.
  void refreshHeadsets() {
    refreshPending_ = false;
    std::map<std::string, AudioNodeInfo> wanted;
    const std::vector<AudioNodeInfo> nodes = monitor_->audioNodes();
    const std::set<std::string> named(options_.devices.begin(), options_.devices.end());
    for (const AudioNodeInfo& node : nodes) {
      if (node.ours || node.mediaClass != "Audio/Sink" || node.name.empty()) continue;
      if (node.bus == "usb" || named.count(node.name)) wanted[node.name] = node;
    }
    std::vector<std::string> gone;
    for (const auto& [name, served] : headsets_) {
      if (!wanted.count(name)) gone.push_back(name);
    }
    for (const std::string& name : gone) removeHeadset(name);
    for (const auto& [name, node] : wanted) {
      if (headsets_.count(name)) continue;
      HeadsetIdentity identity;
      identity.instanceName = node.name;
      identity.sinkName = node.name;
      identity.virtualSinkName = "quillon_sonavex." + socketFileName(node.name);
      identity.vendorId = node.bus == "usb" ? node.vendorId : 0;
      identity.productId = node.bus == "usb" ? node.productId : 0;
      for (const AudioNodeInfo& source : nodes) {
        if (source.mediaClass == "Audio/Source" && node.deviceId != 0 &&
            source.deviceId == node.deviceId) {
          identity.sourceName = source.name;
        }
      }
      ServedHeadset* served = build(identity);
      if (!served) continue;
      served->sink = std::make_unique<PipeWireSink>(monitor_->context(), monitor_->core(),
                                                    *served->device, *served->path, options_.sink);
      std::string error;
      if (!served->sink->start(error)) {
        log(error);
        removeHeadset(name);
        continue;
      }
      if (options_.setDefault && !defaultSet_) {
        defaultSet_ = monitor_->setDefaultSink(identity.virtualSinkName);
        if (!defaultSet_) log("no default-sink metadata; the default sink is unchanged");
      }
    }
  }

  void rebuildSink(const std::string& name) {
    auto it = headsets_.find(name);
    if (it == headsets_.end() || !it->second->sink) return;
    ServedHeadset& served = *it->second;
    served.sink.reset();
    served.sink = std::make_unique<PipeWireSink>(monitor_->context(), monitor_->core(),
                                                 *served.device, *served.path, options_.sink);
    std::string error;
    if (!served.sink->start(error)) log(error);
  }

  void removeHeadset(const std::string& name) {
    auto it = headsets_.find(name);
    if (it == headsets_.end()) return;
    ServedHeadset& served = *it->second;
    if (served.sink && served.sink->droppedCycles() > 0) {
      log(std::to_string(served.sink->droppedCycles()) + " cycles of " + name +
          " found no free output buffer");
    }
    served.sink.reset();
    served.virtualOutput.reset();
    served.activity->stopWorker();
    server_.remove(served.socketPath);
    log("headset " + name + " is gone");
    headsets_.erase(it);
  }

  const DaemonOptions& options_;
  EventLoop loop_;
  ControlServer server_;
  WallClock clock_;
  std::unique_ptr<PipeWireMonitor> monitor_;
  std::map<std::string, std::unique_ptr<ServedHeadset>> headsets_;
  std::string socketDir_;
  int signalFd_ = -1;
  int clippingTimer_ = -1;
  int exitCode_ = 0;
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
      char* end = nullptr;
      const unsigned long rate = std::strtoul(v.c_str(), &end, 10);
      if (!end || *end || rate < 8000 || rate > 192000) {
        error = "--rate takes a rate in Hz between 8000 and 192000";
        return false;
      }
      options.sink.rate = static_cast<uint32_t>(rate);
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
