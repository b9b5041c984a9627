// quillonctl: the command line of a headset's driver settings, over QuillonDevice.
//   quillonctl list
//   quillonctl [-d HEADSET] get eq-state|eq-bands|eq-band N|surround|dolby|pl2|pl2-settings|pl2-auto|
//                               channel-mask|version|formats|interface-link|speakers|
//                               clipping
//   quillonctl [-d HEADSET] set eq-state 0|1 | eq-bands L0,...,L9 | eq-band N LEVEL |
//                               surround|dolby 0|1 | pl2 0|1 | pl2-settings M,P1,...,P6 |
//                               pl2-auto 0|1 | speakers stereo|quad|5.1|7.1|MASK
//   quillonctl [-d HEADSET] get|set volume|mute|mic-volume|mic-mute [VALUE]
//   quillonctl [-d HEADSET] watch [--count N]
//   quillonctl [-d HEADSET] monitor
//   quillonctl [-d HEADSET] eq import FILE [--name NAME]   (--name before FILE too)
//   quillonctl [-d HEADSET] test-speakers [POSITION...]
//   quillonctl --version | --help
//   --json  machine-readable output
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "devicelib/quillon_device.h"
#include "devicelib/win32/socket_transport.h"
#include "platform/win32/win32_platform.h"
#include "protocol/daemon_status.h"
#include "protocol/nt_status.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"

namespace quillon {
namespace {

using win32::BOOL;
using win32::DWORD;

constexpr char kUsage[] =
    "usage: quillonctl [--json] list\n"
    "       quillonctl [--json] [-d HEADSET] get SETTING [BAND]\n"
    "       quillonctl [--json] [-d HEADSET] set SETTING VALUE...\n"
    "       quillonctl [--json] [-d HEADSET] watch [--count N]\n"
    "       quillonctl [--json] [-d HEADSET] monitor   (microphone check until ^C)\n"
    "       quillonctl [--json] [-d HEADSET] eq import FILE [--name NAME]\n"
    "       quillonctl [--json] [-d HEADSET] test-speakers [POSITION...]\n"
    "       quillonctl --version | --help\n"
    "HEADSET is a name from 'quillonctl list' or a socket path. --json prints\n"
    "records, failures with their error code. Exit status: 0; 1 when the headset or\n"
    "the daemon fails (list: when no headset is served, saying why); 2 when the\n"
    "command line is not what quillonctl takes.\n"
    "watch prints the driver's events and the changes of the sink's and the\n"
    "microphone's volume and mute, one line each, until ^C or N lines.\n"
    "Settings and what set takes (get takes nothing more unless said):\n";

constexpr char kEqImportHelp[] =
    "eq import reads a correction curve (a \"GraphicEQ:\" line, or \"Filter N: ON PK|LSC|HSC\n"
    "Fc F Hz Gain G dB Q Q\" lines) and applies the ten band levels whose response, with the\n"
    "equalizer's own filters at the headset's rate, is closest to it in the least-squares\n"
    "sense: 48 points per octave from 20 Hz to 16 kHz, every point weighted the same. The\n"
    "overall level of a GraphicEQ curve is left to the volume; \"Preamp:\" is ignored.\n";

constexpr char kSpeakerTestHelp[] =
    "test-speakers plays a short noise burst at each POSITION in turn, through surround\n"
    "(which must be on) and mixed with what plays: FL front left, FR front right, FC front\n"
    "centre, LFE low frequency, BL back left, BR back right, SL side left, SR side right\n"
    "(any case, at most eight, each in the speaker configuration). Without a POSITION,\n"
    "every speaker of the configuration but LFE.\n";

// The list of settings comes from settingsHelp(), built from the same table that get and set
// search, so a setting added there shows up here by itself.
int help() {
  std::printf("%s%s%s%s", kUsage, settingsHelp().c_str(), kEqImportHelp, kSpeakerTestHelp);
  return 0;
}

// A command line that is not what quillonctl takes: one line saying why.
int usageError(const std::string& why) {
  std::fprintf(stderr, "quillonctl: %s\n", why.c_str());
  return kExitUsage;
}

// Writes what a command printed.
int finish(int code, const CommandOutput& output) {
  // The commands only append to the two strings. They are written here, once the command has
  // returned, and its exit status passes through unchanged.
  std::fputs(output.out.c_str(), stdout);
  std::fputs(output.err.c_str(), stderr);
  return code;
}

// Reports a failed call made in this file the way the commands report theirs: reportFailure fills
// a fresh CommandOutput with the line for stderr and, with json, the record for stdout, and its
// kExitFailure is returned. socketPath has to be set first, because the reason is worded from it.
int failure(const std::string& what, const char* operation, DWORD error, bool json,
            const std::string& socketPath, DeviceErrorStage stage = DeviceErrorStage::Request) {
  CommandOutput output{json};
  output.socketPath = socketPath;
  // finish takes output by reference, so it sees what reportFailure appended whichever argument is
  // evaluated first.
  return finish(reportFailure(what, operation, error, output, stage), output);
}

// ---- watch ----

// Written to when the watch has something to do (the count reached, a signal, an endpoint
// that changed).
int wakePipe[2] = {-1, -1};
// Ends the poll in watch() or monitor(). The byte itself says nothing: each caller sets its own
// flag first (signalled, finished_ or changed_) and the woken thread looks at those. It calls
// nothing but write, which a signal handler may do.
void wake() {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &c, 1);
}
std::atomic<bool> signalled{false};
void onSignal(int) {
  // Stored before the byte is written, so that the thread woken by the byte finds it true.
  signalled.store(true);
  wake();
}

// Every field is padded with zeros: 9:05:02 and 40 ms reads 09:05:02.040.
std::string localTimeText(const win32::SYSTEMTIME& t) {
  char time[64];
  std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return time;
}

// Gives endpoint changes, which arrive without a time, a stamp of the same form as the one that
// comes with a driver event.
std::string localTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  win32::SYSTEMTIME t{};
  // tm counts years from 1900 and months from 0, SYSTEMTIME from 0 and 1: tm_year 100 with tm_mon
  // 0 becomes year 2000, month 1.
  t.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  t.wDay = static_cast<uint16_t>(local.tm_mday);
  t.wHour = static_cast<uint16_t>(local.tm_hour);
  t.wMinute = static_cast<uint16_t>(local.tm_min);
  t.wSecond = static_cast<uint16_t>(local.tm_sec);
  // The division rounds down, so even 999999999 ns gives 999 and the three digits of the text are
  // enough.
  t.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return localTimeText(t);
}

// Prints the driver's events as they arrive (events thread) and the endpoints' volume and
// mute changes (library threads note them; the watch's own thread reads and prints them).
class Printer final : public IQuillonDeviceEventsListener, public IAudioDeviceHandler {
 public:
  Printer(long count, bool json) : remaining_(count), json_(json) {}

  // The payload is turned into text before this returns; the pointer is not kept.
  void OnQuillonDeviceEvent(win32::SYSTEMTIME t, QuillonDriverEvents event,
                            void* payload) override {
    emit(describeEvent(localTimeText(t), event, payload, json_));
  }
  void OnDeviceChanged() override {}
  void OnEndpointStateChanged(EndpointType, EndpointState) override {}
  // Only notes which endpoint changed and leaves the values it was given aside.
  // printEndpointChanges reads the current ones later, so several quick changes of one endpoint
  // can end up as a single line.
  void OnEndpointVolumeChanged(EndpointType type, DWORD, DWORD) override {
    changed_.fetch_or(1u << type);
    wake();
  }

  // Prints the endpoints that changed since the last call, as they are now.
  void printEndpointChanges(AudioDevice& audio) {
    // exchange takes and clears the bits in one step. A change noted after it sets its bit again
    // and is printed by the next call; a separate load and store could wipe it out.
    const uint32_t changed = changed_.exchange(0);
    for (EndpointType type : {EndpointRender, EndpointCapture}) {
      if (!(changed & (1u << type))) continue;
      emit(describeEndpointChange(localTimeNow(), type, audio.GetVolume(type),
                                  audio.GetMute(type), json_));
    }
  }

  // Read by the watch loop without the lock, which is why finished_ is atomic.
  bool done() const { return finished_.load(); }

 private:
  // Called from the events thread and from the watch's own. The lock keeps the count exact: with
  // --count 2, two lines come out, and a third call finds done() true and prints nothing.
  void emit(const std::string& line) {
    std::lock_guard guard(lock_);
    if (done()) return;
    std::printf("%s\n", line.c_str());
    // stdout is buffered in blocks when it goes to a pipe or a file; without the flush a reader
    // there would get the events late.
    std::fflush(stdout);
    // With no limit remaining_ is 0 and the first test fails, so it is not counted down. Otherwise
    // the line that brings it to 0 is the last: finished_ is set before wake(), so the loop in
    // watch() sees it at once.
    if (remaining_ > 0 && --remaining_ == 0) {
      finished_.store(true);
      wake();
    }
  }

  std::mutex lock_;
  long remaining_;  // 0: no limit
  const bool json_;
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> changed_{0};  // bit per EndpointType
};

// Waits until the printer has its N lines, a signal comes or the headset stops answering; the
// first two return 0, the last kExitFailure. Driver events do not pass through here, since run()
// opened the device with the printer as its listener. If the endpoint session fails, the watch
// says so and goes on with the driver's events alone.
int watch(QuillonDevice& device, Printer& printer, bool json, const std::string& path) {
  // Gone when this function returns, while the device and the printer it refers to belong to run()
  // and live longer.
  EndpointSession endpoints(device, &printer);
  if (endpoints.error()) {
    std::fprintf(stderr, "quillonctl: the sink's volume and mute are not watched: %s\n",
                 DescribeDeviceError(endpoints.error(), DeviceErrorStage::Request, path, SocketState::Ours).c_str());
  }
  std::fprintf(stderr, "quillonctl: watching\n");
  // From here on a signal writes to wakePipe, so the pipe must exist already; run() makes it
  // before it opens the device.
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  bool interrupted = false;
  while (!printer.done() && !interrupted) {
    pollfd p{wakePipe[0], POLLIN, 0};
    // Three outcomes: a byte is there (above 0), a second passed without one (0), or a signal cut
    // the wait short (-1). The last matches neither branch below, and the next round finds the
    // byte the handler wrote.
    const int ready = ::poll(&p, 1, 1000);
    if (ready > 0) {
      char drained[64];
      // Takes up to 64 wake-ups at once. The pipe is emptied before the flags are looked at, so a
      // wake that comes in between leaves its byte for the next poll and no change is missed.
      [[maybe_unused]] ssize_t n = ::read(wakePipe[0], drained, sizeof drained);
      if (!endpoints.error()) printer.printEndpointChanges(endpoints.audio());
      interrupted = signalled.load();
      continue;
    }
    // Once a second: a daemon or headset that went away ends the watch.
    BOOL state;
    if (ready == 0) {
      // Only the error matters here; the state that was read is not used.
      if (DWORD e = device.GetEQState(state)) {
        return failure("the watch ended", "GetEQState", e, json, path);
      }
    }
  }
  return 0;
}

// ---- monitor ----

// Prints whether the microphone check runs: it does while the headset's sink and microphone
// are both there. States arrive on the library's threads; nothing is printed before start()
// or after ended().
class MonitorReport final : public IAudioDeviceHandler {
 public:
  explicit MonitorReport(bool json) : json_(json) {}

  void OnDeviceChanged() override {}
  // The state is kept even before start(), so the first line printed already reflects what was
  // reported during the session's setup.
  void OnEndpointStateChanged(EndpointType type, EndpointState state) override {
    std::lock_guard guard(lock_);
    states_[type] = state;
    if (running_) printState();
  }
  void OnEndpointVolumeChanged(EndpointType, DWORD, DWORD) override {}
  void start() {
    std::lock_guard guard(lock_);
    running_ = true;
    printState();
  }
  // running_ is cleared under the lock, so a state that arrives on another thread afterwards is
  // stored but prints nothing after "off".
  void ended() {
    std::lock_guard guard(lock_);
    running_ = false;
    print("off", "");
  }

 private:
  // Needs lock_ held, as print() does, since both use states_ or last_. The missing part is chosen
  // by what is there: sink only gives "microphone", microphone only gives "sink", neither gives
  // both. With both present the word passed is "microphone" too, but print() uses it for "waiting"
  // alone.
  void printState() {
    const bool sink = states_[EndpointRender] == EndpointStateActive;
    const bool mic = states_[EndpointCapture] == EndpointStateActive;
    print(sink && mic ? "on" : "waiting", sink  ? "microphone"
                                          : mic ? "sink"
                                                : "sink and microphone");
  }
  void print(const std::string& state, const std::string& missing) {
    JsonWriter writer;
    writer.beginObject().key("monitor").value(state);
    if (state == "waiting") writer.key("missing").value(missing);
    const std::string line = json_                ? writer.endObject().text()
                             : state == "waiting" ? "waiting for the headset's " + missing
                                                  : state;
    // A state report that changes nothing in the text, such as a repeated "on", prints no second
    // line.
    if (line == last_) return;
    last_ = line;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  const bool json_;
  std::mutex lock_;
  bool running_ = false;
  // Indexed by EndpointType. Unknown is not Active, so an endpoint counts as missing until its
  // state is reported.
  EndpointState states_[3] = {EndpointStateUnknown, EndpointStateUnknown, EndpointStateUnknown};
  std::string last_;
};

// Keeps the microphone check on between the two EnableAudioInputFeedback calls and reports its
// state through MonitorReport. An endpoint session that fails ends the command, as nothing can be
// done without it.
int monitor(QuillonDevice& device, bool json, const std::string& path) {
  MonitorReport report(json);
  // Declared after report, so it is destroyed first and the handler outlives the session that
  // calls it.
  EndpointSession session(device, &report);
  if (session.error()) {
    return failure("cannot start the microphone check", "Bind", session.error(), json, path);
  }
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  std::fprintf(stderr, "quillonctl: microphone check on until interrupted\n");
  session.audio().EnableAudioInputFeedback(1);
  report.start();
  pollfd p{wakePipe[0], POLLIN, 0};
  // Waits without a limit. The signal itself makes poll fail with EINTR; polling again then finds
  // the byte onSignal wrote. MonitorReport does not call wake() and the device has no listener
  // here, so a byte means a signal.
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  // The check is switched off before "off" is printed, so the line is true when it appears.
  session.audio().EnableAudioInputFeedback(0);
  report.ended();
  return 0;
}

// ---- list ----

// Why no headset is served, as far as the socket folder tells.
std::string whyNothingServed(const std::string& socketDir) {
  const std::vector<RunningDaemon> daemons = runningDaemons(socketDir);
  if (daemons.empty()) {
    return "sonavexd is not running (start it with 'systemctl --user start sonavexd', or run "
           "sonavexd)";
  }
  std::string why;
  // One clause per daemon, joined by "; ". A daemon that has given no status yet reads, for
  // process 12, "sonavexd (process 12) says: starting".
  for (const RunningDaemon& d : daemons) {
    why += (why.empty() ? "" : "; ") + std::string("sonavexd (process ") + std::to_string(d.pid) +
           ") says: " + (d.status.empty() ? "starting" : d.status);
  }
  return why;
}

// A failure before any headset is opened, as --json prints it.
void printErrorRecord(DWORD error, const std::string& message) {
  // Has no operation or error name, unlike reportFailure's record, because no call to a headset
  // was made.
  std::printf("%s\n", JsonWriter()
                          .beginObject()
                          .key("error")
                          .value(int64_t{error})
                          .key("message")
                          .value(message)
                          .endObject()
                          .text()
                          .c_str());
}

// Prints "no headset is served: WHY" (and its record with --json); returns kExitFailure.
int nothingServed(const std::string& socketDir, bool json) {
  const std::string why = whyNothingServed(socketDir);
  // The sentence goes to stderr with --json too; stdout then holds the record alone and stays
  // parseable.
  std::fprintf(stderr, "quillonctl: no headset is served: %s\n", why.c_str());
  if (json) printErrorRecord(ERROR_FILE_NOT_FOUND, "no headset is served: " + why);
  return kExitFailure;
}

int list(win32::SocketTransport& transport, bool json) {
  const auto headsets = transport.presentInterfaces(kControlInterfaceClass);
  if (headsets.empty()) return nothingServed(transport.directory(), json);
  JsonWriter writer;
  writer.beginArray();
  // One loop serves both forms: text lines (name, tab, path) are printed as it goes, while the
  // JSON array is built regardless and printed after the loop if asked for.
  for (const auto& headset : headsets) {
    const std::string name = win32::pathFromUtf16(headset.instanceId);
    const std::string path = win32::pathFromUtf16(headset.path);
    writer.beginObject().key("name").value(name).key("path").value(path).endObject();
    if (!json) std::printf("%s\t%s\n", name.c_str(), path.c_str());
  }
  if (json) std::printf("%s\n", writer.endArray().text().c_str());
  return 0;
}

// Sorts options from words wherever they stand, refuses what it can before a headset is looked
// for, then finds the socket path, opens the device and hands the remaining words to the command.
// The words of get, set and eq are judged by their own functions, so those errors show only once
// the device is open.
int run(int argc, char** argv) {
  std::vector<std::string> args;
  std::string headset;
  bool json = false;
  // 0 stands for "not given" and for no limit; --count takes nothing below 1, so the two cannot be
  // confused.
  long count = 0;
  std::vector<std::string> named;  // --name NAME, once or more
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "-d" || arg == "--device") {
      // The next word is taken as it is, even if it starts with a dash. Given twice, the last -d
      // wins.
      if (++i >= argc) return usageError(arg + " takes a headset's name or socket path");
      headset = argv[i];
    } else if (arg == "--count") {
      if (++i >= argc || !parseNumber(argv[i], 1, INT32_MAX, count)) {
        return usageError("--count takes a number of events from 1 to 2147483647");
      }
    } else if (arg == "--name") {
      // eq import's own option, wherever it stands: handed to the command with its words.
      if (i + 1 >= argc) return usageError("--name takes the profile's name");
      // Option and value are kept as a pair, and repeats are kept as well, so that
      // importCorrection can refuse a second --name.
      named.push_back(arg);
      named.push_back(argv[++i]);
    } else if (arg == "-h" || arg == "--help") {
      return help();
    } else if (arg == "--version") {
      std::printf("quillonctl %s\n", QUILLON_VERSION);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      return usageError("no option named " + arg + " (--help lists them)");
    } else {
      // Also reached by a lone "-" and by a dash followed by a digit, so that levels such as -3 or
      // -3,0,2 pass as values and are not taken for options.
      args.push_back(arg);
    }
  }
  if (args.empty()) {
    return usageError(
        "needs a command: list, get, set, watch, monitor, eq or test-speakers (--help explains "
        "them)");
  }
  const std::string command = args[0];
  args.erase(args.begin());

  win32::SocketTransport transport;
  if (command != "list" && command != "get" && command != "set" && command != "watch" &&
      command != "monitor" && command != "eq" && command != "test-speakers") {
    return usageError("no command named '" + command +
                      "'; the commands are list, get, set, watch, monitor, eq and test-speakers");
  }
  if (command == "test-speakers") {
    // The result is thrown away, as testSpeakers parses the words again. Checking here makes a
    // misspelt position a usage error even when no headset is served.
    std::vector<DWORD> positions;
    std::string error;
    if (!parseSpeakerPositions(args, positions, error)) return usageError(error);
  }
  if ((command == "list" || command == "watch" || command == "monitor") && !args.empty()) {
    return usageError(command + " takes nothing more, not '" + args[0] + "'");
  }
  if (command != "watch" && count != 0) return usageError("--count goes with watch");
  if (command != "eq" && !named.empty()) return usageError("--name goes with eq import");
  // Put behind the other words, so "--name X eq import FILE" reaches the command as import FILE
  // --name X.
  args.insert(args.end(), named.begin(), named.end());
  if (command == "list") return list(transport, json);

  // Without -d the single headset served is used. With -d, a text containing a slash is a socket
  // path and is used as it stands; anything else is a name, looked up in the transport's folder.
  std::string path = headset;
  if (headset.empty()) {
    const auto headsets = transport.presentInterfaces(kControlInterfaceClass);
    if (headsets.empty()) return nothingServed(transport.directory(), json);
    // No headset is picked at random: the names go to stderr for the user to choose from, and the
    // status is 1.
    if (headsets.size() > 1) {
      std::fprintf(stderr, "quillonctl: several headsets; choose one with -d:\n");
      for (const auto& h : headsets) {
        std::fprintf(stderr, "  %s\n", win32::pathFromUtf16(h.instanceId).c_str());
      }
      if (json) printErrorRecord(ERROR_INVALID_PARAMETER, "several headsets are served");
      return kExitFailure;
    }
    path = win32::pathFromUtf16(headsets[0].path);
  } else if (headset.find('/') == std::string::npos) {
    path = transport.directory() + "/" + headset;
  }

  // Made before the device is opened: the printer may get an event as soon as Open runs, and the
  // event that reaches the count calls wake().
  if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
    return failure("cannot start", "pipe", ERROR_NOT_ENOUGH_MEMORY, json, path);
  }
  win32::Win32Platform api(transport);
  // The order of these declarations matters. They are destroyed in reverse, so the device goes
  // before the printer it calls and the platform it works through.
  Printer printer(count, json);
  QuillonDevice device(api);
  const std::u16string wide = win32::pathToUtf16(path);
  // Only watch listens for events; with the other commands no listener is given, so no event line
  // mixes with their output.
  if (DWORD e = device.Open(wide.c_str(), command == "watch" ? &printer : nullptr)) {
    return failure("cannot reach " + (headset.empty() ? path : headset), "Open", e, json, path,
                   DeviceErrorStage::Open);
  }
  CommandOutput output{json};
  output.socketPath = path;
  if (command == "get") return finish(getSetting(device, args, output), output);
  if (command == "set") return finish(setSetting(device, args, output), output);
  if (command == "monitor") return monitor(device, json, path);
  if (command == "eq") return finish(importCorrection(device, args, output), output);
  if (command == "test-speakers") return finish(testSpeakers(device, args, output), output);
  return watch(device, printer, json, path);
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::run(argc, argv); }
