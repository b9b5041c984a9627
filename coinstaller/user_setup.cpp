#include "coinstaller/user_setup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "coinstaller/largest_format.h"
#include "devicelib/error_text.h"
#include "devicelib/quillon_device.h"
#include "devicelib/speaker_config.h"
#include "devicelib/win32/socket_transport.h"
#include "devicelib/win32/win32_platform.h"
#include "protocol/nt_status.h"
#include "protocol/parse_number.h"
#include "protocol/socket_paths.h"
#include "protocol/speaker_layouts.h"

extern char** environ;

namespace quillon::setup {
namespace {

using win32::DWORD;

void say(const std::string& text) {
  std::printf("quillon-setup: %s\n", text.c_str());
  std::fflush(stdout);
}

void complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "quillon-setup: %s\n", text.c_str());
}

std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// "7.1 (0x63F)".
std::string layoutName(uint32_t mask) {
  const SpeakerLayout* layout = speakerLayout(mask);
  return layout ? std::string(layout->label) + " (" + maskText(mask) + ")" : maskText(mask);
}

bool isHeadsetName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isSocketNameCharacter);
}

// ---- Files ----------------------------------------------------------------------------------

// False when the file does not exist; error set when it exists but cannot be read.
bool readFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    if (errno != ENOENT) error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

bool makeParents(const std::string& path, std::string& error) {
  for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
    const std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      error = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Writes beside the file and renames it into place, so a reader sees the old or the new file.
bool writeFile(const std::string& path, const std::string& text, std::string& error) {
  if (!makeParents(path, error)) return false;
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(written ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool removeFile(const std::string& path, std::string& error) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string homeBased(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback;
}

// ---- systemctl --user -----------------------------------------------------------------------

struct CommandResult {
  int status = -1;  // exit status; -1 when it could not run
  std::string output;  // stdout and stderr together
};

CommandResult systemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"systemctl", "--user", "--no-pager"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  CommandResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    result.output = std::string("systemctl: ") + std::strerror(spawned);
    return result;
  }
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = trim(result.output);
  return result;
}

// ---- The headsets sonavexd serves -------------------------------------------------------------

struct Headset {
  std::string name;
  std::string path;
};

class HeadsetAccess {
 public:
  explicit HeadsetAccess(const std::string& socketDirectory)
      : transport_(socketDirectory), api_(transport_) {}

  // The headsets whose socket answers now.
  std::vector<Headset> served() {
    std::vector<Headset> out;
    for (const win32::InterfaceInfo& info : transport_.presentInterfaces(kControlInterfaceClass)) {
      Headset headset{win32::pathFromUtf16(info.instanceId), win32::pathFromUtf16(info.path)};
      QuillonDevice device(api_);
      if (device.Open(info.path.c_str(), nullptr) == 0) out.push_back(std::move(headset));
    }
    return out;
  }

  // Waits up to seconds for at least one headset to answer.
  std::vector<Headset> waitForServed(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool told = false;
    while (true) {
      std::vector<Headset> headsets = served();
      if (!headsets.empty() || std::chrono::steady_clock::now() >= deadline) return headsets;
      if (!told) {
        say("waiting up to " + std::to_string(seconds) + " s for sonavexd to serve a headset");
        told = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  win32::Win32Api& api() { return api_; }

 private:
  win32::SocketTransport transport_;
  win32::Win32Platform api_;
};

// One served headset as setup sees it: its largest format and its speaker configuration.
struct HeadsetState {
  Headset headset;
  std::optional<SpeakerFormat> best;
  uint32_t speakers = 0;
};

bool readHeadset(HeadsetAccess& access, const Headset& headset, HeadsetState& state,
                 std::string& error) {
  state = {headset, std::nullopt, 0};
  QuillonDevice device(access.api());
  const std::u16string path = win32::pathToUtf16(headset.path);
  DWORD result = device.Open(path.c_str(), nullptr);
  if (result != 0) {
    error = "headset " + headset.name + ": " +
            DescribeDeviceError(result, DeviceErrorStage::Open, headset.path);
    return false;
  }
  _QuillonSupportedDataFormats* formats = nullptr;
  result = device.GetDataFormatRange(&formats);
  if (result == 0) {
    state.best = largestFormat(*formats);
    QuillonDevice::Free(formats);
    DWORD mask = 0;
    result = GetSpeakerConfig(device, mask);
    state.speakers = mask;
  }
  if (result != 0) {
    error = "headset " + headset.name + ": " +
            DescribeDeviceError(result, DeviceErrorStage::Request, headset.path);
  }
  return result == 0;
}

bool setSpeakers(HeadsetAccess& access, const Headset& headset, uint32_t mask,
                 std::string& error) {
  QuillonDevice device(access.api());
  const std::u16string path = win32::pathToUtf16(headset.path);
  DWORD result = device.Open(path.c_str(), nullptr);
  const DeviceErrorStage stage = result ? DeviceErrorStage::Open : DeviceErrorStage::Request;
  if (result == 0) result = SetSpeakerConfig(device, mask);
  if (result != 0) {
    error = "headset " + headset.name + ": " + DescribeDeviceError(result, stage, headset.path);
  }
  return result == 0;
}

// ---- The run --------------------------------------------------------------------------------

class Run {
 public:
  Run(const Options& options, const Paths& paths)
      : options_(options), paths_(paths), headsets_(paths.socketDirectory) {}

  int setup() {
    loadRecord();
    std::string why;
    const bool systemd = checkSystemd(why);
    if (systemd && (!enableAndStart() || !dropDaemonEntry())) return finish(kFailed);
    if (!systemd && !startAtLoginWithoutSystemd(why)) return finish(kFailed);
    if (!installPanelEntry()) return finish(kFailed);
    if (!configureHeadsets(systemd)) return finish(kFailed);
    if (!changed_) say("everything was already in place; nothing changed");
    return finish(partly_ ? kPartly : kDone);
  }

  int undo() {
    loadRecord();
    if (record_.empty()) {
      say("nothing to undo");
      return kDone;
    }
    std::string why;
    const bool systemd = checkSystemd(why);
    bool ok = undoSinkFormat(systemd);
    ok = undoSpeakers() && ok;
    ok = undoEntry(panelEntry()) && ok;
    ok = undoEntry(daemonEntry()) && ok;
    if (systemd) {
      ok = undoUnit() && ok;
    } else if (record_.enabledUnit || record_.startedUnit) {
      complain("systemd's user manager is not available here" + why +
               ", so sonavexd.service stays as it is; run quillon-setup --undo again in a "
               "session that has one");
      partly_ = true;
    }
    if (!ok) return finish(kFailed);
    if (record_.empty()) say("everything quillon-setup changed is put back");
    return finish(partly_ ? kPartly : kDone);
  }

 private:
  void loadRecord() {
    std::string text, error;
    if (!readFile(paths_.undoRecord, text, error)) {
      if (!error.empty()) complain(error + "; starting a new record");
      return;
    }
    std::vector<std::string> problems;
    record_ = parseUndoRecord(text, problems);
    for (const std::string& problem : problems)
      complain(paths_.undoRecord + ": " + problem + " (ignored)");
    savedRecord_ = problems.empty() ? text : std::string();
  }

  bool saveRecord() {
    const std::string text = formatUndoRecord(record_);
    if (text == savedRecord_) return true;
    std::string error;
    const bool ok = record_.empty() ? removeFile(paths_.undoRecord, error)
                                    : writeFile(paths_.undoRecord, text, error);
    if (!ok) {
      complain("cannot keep what was changed, so --undo could not put it back: " + error);
      return false;
    }
    savedRecord_ = text;
    return true;
  }

  int finish(int code) { return saveRecord() || code != kDone ? code : kFailed; }

  // False without systemd's user manager; why is then " (what systemctl said)" or empty.
  bool checkSystemd(std::string& why) {
    const CommandResult probe = systemctl({"show-environment"});
    if (probe.status == 0) return true;
    why = probe.output.empty() ? std::string() : " (" + firstLine(probe.output) + ")";
    return false;
  }

  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  bool unitCommand(const std::string& verb) {
    const CommandResult result = systemctl({verb, kUnit});
    if (result.status == 0) return true;
    complain("systemctl --user " + verb + " " + kUnit + " failed" +
             (result.output.empty() ? std::string() : ": " + result.output));
    return false;
  }

  bool enableAndStart() {
    const CommandResult enabled = systemctl({"is-enabled", kUnit});
    if (enabled.status != 0) {
      const std::string state = firstLine(enabled.output);
      if (state == "masked" || state == "masked-runtime") {
        complain(std::string(kUnit) + " is masked; 'systemctl --user unmask " + kUnit +
                 "' lets quillon-setup enable it");
        return false;
      }
      if (state != "disabled") {
        complain(std::string(kUnit) + " cannot be enabled" +
                 (state.empty() ? std::string() : " (" + state + ")") +
                 "; is the quillon package installed?");
        return false;
      }
      if (!unitCommand("enable")) return false;
      record_.enabledUnit = true;
      changed_ = true;
      if (!saveRecord()) return false;
      say(std::string("enabled ") + kUnit + ": sonavexd starts at every login");
    }
    if (systemctl({"is-active", kUnit}).status != 0) {
      if (!headsets_.served().empty()) {
        // A second daemon would find the headsets taken; this one stays until the next login.
        say(std::string("sonavexd already runs outside ") + kUnit +
            "; the unit takes over at the next login");
        outsideUnit_ = true;
        return true;
      }
      if (!unitCommand("start")) return false;
      record_.startedUnit = true;
      started_ = true;
      changed_ = true;
      if (!saveRecord()) return false;
      say(std::string("started ") + kUnit);
    }
    return true;
  }

  // One autostart entry setup may own: where it goes, where a user's own entry of that name is
  // kept meanwhile, what it holds and how it is recorded.
  struct Entry {
    std::string path;
    std::string backup;
    std::string wanted;  // empty when the program it starts is not installed
    AutostartChange& change;
    const char* installed;  // the message once it is in place
    const char* removed;    // the message once it is gone again
  };

  Entry panelEntry() {
    std::string wanted, error;
    readFile(paths_.autostartTemplate, wanted, error);
    return {paths_.autostartEntry,
            paths_.autostartBackup,
            wanted,
            record_.autostart,
            "the panel starts in the tray at every login",
            "the panel no longer starts at login"};
  }

  Entry daemonEntry() {
    return {paths_.daemonEntry,
            paths_.daemonEntryBackup,
            daemonAutostartEntry(paths_.daemonProgram, paths_.daemonOptions),
            record_.daemonAutostart,
            "sonavexd starts at every login from your desktop's autostart",
            "sonavexd no longer starts at login from your desktop's autostart"};
  }

  bool installEntry(const Entry& entry) {
    std::string current, error;
    const bool exists = readFile(entry.path, current, error);
    if (!error.empty()) {
      complain(error);
      return false;
    }
    if (exists && current == entry.wanted) return true;
    if (exists && entry.change == AutostartChange::None) {
      // The user's own entry: kept aside so --undo can put it back.
      if (!writeFile(entry.backup, current, error)) {
        complain("cannot keep the existing autostart entry aside: " + error);
        return false;
      }
      entry.change = AutostartChange::Replaced;
    } else if (entry.change == AutostartChange::None) {
      entry.change = AutostartChange::Created;
    }
    if (!saveRecord()) return false;
    if (!writeFile(entry.path, entry.wanted, error)) {
      complain("cannot install the autostart entry: " + error);
      return false;
    }
    changed_ = true;
    say(std::string(entry.installed) + " (" + entry.path + ")");
    return true;
  }

  bool installPanelEntry() {
    std::string text, error;
    if (!readFile(paths_.autostartTemplate, text, error)) {
      if (!error.empty()) {
        complain("the panel's autostart entry cannot be read: " + error);
        return false;
      }
      say("the panel (tonedeck) is not installed here; no autostart entry");
      return true;
    }
    return installEntry(panelEntry());
  }

  // Without systemd's user manager sonavexd starts at login from an autostart entry, once the
  // user asked for it; the sink format then goes into the file that entry reads.
  bool startAtLoginWithoutSystemd(const std::string& why) {
    daemonByEntry_ = options_.autostartDaemon || record_.daemonAutostart != AutostartChange::None;
    if (daemonByEntry_) return installEntry(daemonEntry());
    say("sonavexd does not start at login: systemd's user manager is not available here" + why +
        ". 'quillon-setup --autostart-daemon' starts it from your desktop's autostart instead.");
    return true;
  }

  // With systemd's user manager the unit starts the daemon; an entry an earlier run made
  // without it goes again.
  bool dropDaemonEntry() {
    if (options_.autostartDaemon) {
      say(std::string(kUnit) +
          " starts sonavexd at login; --autostart-daemon is for sessions "
          "without systemd's user manager");
    }
    if (record_.daemonAutostart == AutostartChange::None) return true;
    say(std::string(kUnit) + " starts sonavexd here; the autostart entry an earlier run made "
        "for it goes");
    if (!undoEntry(daemonEntry())) return false;
    changed_ = true;
    return true;
  }

  std::vector<HeadsetState> readAll(const std::vector<Headset>& headsets, bool& ok) {
    std::vector<HeadsetState> states;
    for (const Headset& headset : headsets) {
      HeadsetState state;
      std::string error;
      if (!readHeadset(headsets_, headset, state, error)) {
        complain(error);
        ok = false;
        continue;
      }
      if (!state.best || state.best->mask == 0) {
        say("headset " + headset.name + " reports no usable format; it is left as it is");
        continue;
      }
      states.push_back(state);
    }
    return states;
  }

  bool configureHeadsets(bool systemd) {
    std::vector<Headset> headsets = headsets_.waitForServed(started_ ? options_.waitSeconds : 0);
    if (headsets.empty()) {
      say("no headset is served now: sonavexd is not running or sees no headset. Once it serves "
          "the headset, run quillon-setup again to set its sink to 7.1 at its best format.");
      partly_ = true;
      return true;
    }
    bool ok = true;
    std::vector<HeadsetState> states = readAll(headsets, ok);
    if (states.empty()) return ok;
    // Each headset's configuration before anything below changes it, a restart included.
    for (const HeadsetState& state : states) {
      if (state.speakers != state.best->mask && !record_.speakersBefore.count(state.headset.name))
        record_.speakersBefore[state.headset.name] = state.speakers;
    }
    if (!saveRecord()) return false;

    // The daemon gives every sink one width and rate: the largest all headsets take.
    uint32_t bits = UINT32_MAX, rate = UINT32_MAX;
    for (const HeadsetState& state : states) {
      bits = std::min<uint32_t>(bits, state.best->bitsPerSample);
      rate = std::min<uint32_t>(rate, state.best->sampleRate);
    }
    const std::string format = sinkFormatOptions(bits, rate);
    if (systemd || daemonByEntry_) {
      bool restarted = false;
      if (!writeSinkFormat(format, restarted)) return false;
      if (restarted) {
        headsets = headsets_.waitForServed(options_.waitSeconds);
        states = readAll(headsets, ok);
      }
    } else if (!format.empty()) {
      say("sink format: not written, as neither sonavexd.service nor an autostart entry starts "
          "sonavexd here; start it as 'sonavexd " +
          format + "' for the headsets' best format");
    }

    for (const HeadsetState& state : states) {
      const uint32_t mask = state.best->mask;
      if (state.speakers == mask) continue;
      const std::string& name = state.headset.name;
      if (!record_.speakersBefore.count(name)) {
        record_.speakersBefore[name] = state.speakers;
        if (!saveRecord()) return false;
      }
      std::string error;
      if (!setSpeakers(headsets_, state.headset, mask, error)) {
        complain(error);
        ok = false;
        continue;
      }
      changed_ = true;
      say("headset " + name + ": speakers set to " + layoutName(mask) + " (were " +
          layoutName(state.speakers) + ")");
    }
    return ok;
  }

  bool restartUnit() {
    say(std::string("restarting ") + kUnit + " for the new sink format");
    return unitCommand("restart");
  }

  // Writes the sink format line when it differs and restarts the daemon so it takes it.
  bool writeSinkFormat(const std::string& options, bool& restarted) {
    restarted = false;
    if (options.empty()) return true;
    std::string text, error;
    readFile(paths_.daemonOptions, text, error);
    if (!error.empty()) {
      complain(error);
      return false;
    }
    const std::string current = environmentValue(text, kSinkFormatKey).value_or("");
    if (current == options) return true;
    if (!record_.sinkFormatBefore) {
      record_.sinkFormatBefore = current;
      if (!saveRecord()) return false;
    }
    if (!writeFile(paths_.daemonOptions, withEnvironmentValue(text, kSinkFormatKey, options),
                   error)) {
      complain("cannot write the sink format: " + error);
      return false;
    }
    changed_ = true;
    say("sink format: " + options + " (" + paths_.daemonOptions + ")");
    if (outsideUnit_) {
      say("the sink format applies once sonavexd runs from its unit");
      partly_ = true;
      return true;
    }
    if (daemonByEntry_) {
      say("the sink format applies once sonavexd starts from its autostart entry (at the next "
          "login)");
      partly_ = true;
      return true;
    }
    if (!restartUnit()) return false;
    restarted = true;
    return true;
  }

  bool undoSinkFormat(bool systemd) {
    if (!record_.sinkFormatBefore) return true;
    std::string text, error;
    readFile(paths_.daemonOptions, text, error);
    if (!error.empty()) {
      complain(error);
      return false;
    }
    const std::string& before = *record_.sinkFormatBefore;
    const std::string restored = withEnvironmentValue(
        text, kSinkFormatKey, before.empty() ? std::nullopt : std::optional<std::string>(before));
    if (restored != text) {
      const bool ok = trim(restored).empty() ? removeFile(paths_.daemonOptions, error)
                                             : writeFile(paths_.daemonOptions, restored, error);
      if (!ok) {
        complain("cannot put the sink format back: " + error);
        return false;
      }
      say(before.empty() ? "sink format: quillon-setup's line removed (" + paths_.daemonOptions + ")"
                         : "sink format: " + before + " again");
    }
    record_.sinkFormatBefore.reset();
    if (!saveRecord()) return false;
    // A daemon that stays running takes the format back at a restart; one that setup
    // started is stopped below.
    if (systemd && !record_.startedUnit && systemctl({"is-active", kUnit}).status == 0) {
      if (!restartUnit()) return false;
      headsets_.waitForServed(options_.waitSeconds);
    } else if (!systemd && !headsets_.served().empty()) {
      say("the running sonavexd keeps its sink format until it starts again");
    }
    return true;
  }

  bool undoSpeakers() {
    if (record_.speakersBefore.empty()) return true;
    bool ok = true;
    std::vector<Headset> served = headsets_.served();
    for (auto it = record_.speakersBefore.begin(); it != record_.speakersBefore.end();) {
      const std::string name = it->first;
      const uint32_t before = it->second;
      const auto headset = std::find_if(served.begin(), served.end(),
                                        [&](const Headset& h) { return h.name == name; });
      if (headset == served.end()) {
        say("headset " + name + " is not served now; its speakers are left as they are");
        it = record_.speakersBefore.erase(it);
        continue;
      }
      HeadsetState state;
      std::string error;
      if (!readHeadset(headsets_, *headset, state, error)) {
        complain(error);
        ok = false;
        ++it;
        continue;
      }
      if (!state.best || state.speakers != state.best->mask) {
        say("headset " + name + ": speakers were changed since (" + layoutName(state.speakers) +
            "); left as they are");
      } else if (state.speakers != before) {
        if (!setSpeakers(headsets_, *headset, before, error)) {
          complain(error);
          ok = false;
          ++it;
          continue;
        }
        say("headset " + name + ": speakers set back to " + layoutName(before));
      }
      it = record_.speakersBefore.erase(it);
    }
    return saveRecord() && ok;
  }

  bool undoEntry(const Entry& entry) {
    if (entry.change == AutostartChange::None) return true;
    std::string error;
    if (entry.change == AutostartChange::Replaced) {
      std::string saved;
      if (!readFile(entry.backup, saved, error)) {
        complain("the earlier autostart entry is gone (" + (error.empty() ? entry.backup : error) +
                 "); " + entry.path + " stays");
        if (!error.empty()) return false;
      } else {
        if (!writeFile(entry.path, saved, error) || !removeFile(entry.backup, error)) {
          complain("cannot put the earlier autostart entry back: " + error);
          return false;
        }
        say("the earlier autostart entry is back (" + entry.path + ")");
      }
    } else {
      std::string current;
      const bool exists = readFile(entry.path, current, error);
      if (exists && !entry.wanted.empty() && current != entry.wanted) {
        say("the autostart entry was edited since; it stays (" + entry.path + ")");
      } else if (exists) {
        if (!removeFile(entry.path, error)) {
          complain("cannot remove the autostart entry: " + error);
          return false;
        }
        say(std::string(entry.removed) + " (" + entry.path + " removed)");
      }
    }
    entry.change = AutostartChange::None;
    return saveRecord();
  }

  bool undoUnit() {
    if (record_.startedUnit) {
      if (!unitCommand("stop")) return false;
      say(std::string("stopped ") + kUnit);
      record_.startedUnit = false;
      if (!saveRecord()) return false;
    }
    if (record_.enabledUnit) {
      if (!unitCommand("disable")) return false;
      say(std::string("disabled ") + kUnit + ": sonavexd no longer starts at login");
      record_.enabledUnit = false;
      if (!saveRecord()) return false;
    }
    return true;
  }

  const Options& options_;
  const Paths& paths_;
  HeadsetAccess headsets_;
  UndoRecord record_;
  std::string savedRecord_;     // the record as it is on disk
  bool started_ = false;        // this run started the daemon
  bool outsideUnit_ = false;    // a daemon runs that the unit did not start
  bool daemonByEntry_ = false;  // no systemd: sonavexd's autostart entry starts the daemon
  bool changed_ = false;
  bool partly_ = false;
};

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--undo") {
      options.undo = true;
    } else if (arg == "--autostart-daemon") {
      options.autostartDaemon = true;
    } else if (arg == "--wait") {
      if (i + 1 >= argc) {
        error = "--wait needs a number of seconds";
        return false;
      }
      const std::string value = argv[++i];
      int seconds = 0;
      if (!parseNumber(value, 0, 600, seconds, 10)) {
        error = "--wait takes whole seconds from 0 to 600, not '" + value + "'";
        return false;
      }
      options.waitSeconds = seconds;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  return true;
}

Paths pathsFromEnvironment(const std::string& dataDirectory, const std::string& binDirectory) {
  const std::string config = homeBased("XDG_CONFIG_HOME", ".config");
  const std::string state = homeBased("XDG_STATE_HOME", ".local/state") + "/quillon";
  Paths paths;
  paths.autostartEntry = config + "/autostart/tonedeck.desktop";
  paths.autostartTemplate = dataDirectory + "/autostart/tonedeck.desktop";
  paths.daemonOptions = config + "/quillon/sonavexd.conf";
  paths.undoRecord = state + "/setup.state";
  paths.autostartBackup = state + "/setup-autostart-before.desktop";
  paths.daemonEntry = config + "/autostart/sonavexd.desktop";
  paths.daemonEntryBackup = state + "/setup-daemon-autostart-before.desktop";
  paths.daemonProgram = binDirectory + "/sonavexd";
  paths.socketDirectory = socketDirectory();
  return paths;
}

std::optional<std::string> environmentValue(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  for (std::string_view line : lines(text)) {
    const std::string stripped = trim(line);
    const size_t equals = stripped.find('=');
    if (equals == std::string::npos || trim(stripped.substr(0, equals)) != key) continue;
    std::string v = trim(std::string_view(stripped).substr(equals + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    value = v;
  }
  return value;
}

std::string withEnvironmentValue(std::string_view text, std::string_view key,
                                 const std::optional<std::string>& value) {
  std::string out;
  bool placed = false;
  const std::string assignment =
      value ? std::string(key) + "=\"" + *value + "\"\n" : std::string();
  const std::vector<std::string_view> all = lines(text);
  for (std::string_view line : all) {
    const std::string stripped = trim(line);
    const size_t equals = stripped.find('=');
    if (equals != std::string::npos && trim(stripped.substr(0, equals)) == key) {
      if (!placed) out += assignment;
      placed = true;
      continue;
    }
    out.append(line);
    out += '\n';
  }
  if (!placed) out += assignment;
  return out;
}

namespace {

// One argument of a desktop entry's Exec line, quoted where it needs it, with the entry's
// own escapes (a backslash is written twice, a percent sign as %%).
std::string execArgument(std::string_view word) {
  const bool plain =
      !word.empty() && word.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return out + "\"";
}

}  // namespace

std::string daemonAutostartEntry(const std::string& program, const std::string& optionsFile) {
  // Run through sh so that the options file reaches the daemon as the unit's
  // EnvironmentFile does: $1 is the file, $2 the program.
  const std::string script =
      "set -a; [ ! -r \"$1\" ] || . \"$1\"; set +a; "
      "exec \"$2\" $SONAVEXD_OPTIONS $SONAVEXD_SINK_FORMAT";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillon headset driver host\n"
         "Comment=Starts sonavexd, the virtual 7.1 sink of the Quillon headset\n"
         "Exec=sh -c " +
         execArgument(script) + " sonavexd " + execArgument(optionsFile) + " " +
         execArgument(program) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-systemd-skip=true\n";
}

std::string sinkFormatOptions(uint32_t bitsPerSample, uint32_t sampleRate) {
  std::string options;
  if (bitsPerSample >= 24) {
    options = "--format s24";
  } else if (bitsPerSample >= 16) {
    options = "--format s16";
  }
  if (sampleRate >= 8000 && sampleRate <= 192000)
    options += (options.empty() ? "" : " ") + std::string("--rate ") + std::to_string(sampleRate);
  return options;
}

UndoRecord parseUndoRecord(std::string_view text, std::vector<std::string>& problems) {
  UndoRecord record;
  int number = 0;
  for (std::string_view line : lines(text)) {
    ++number;
    const std::string stripped = trim(line);
    if (stripped.empty() || stripped[0] == '#') continue;
    auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    const size_t equals = stripped.find('=');
    if (equals == std::string::npos) {
      problem("not a key=value line");
      continue;
    }
    const std::string key = stripped.substr(0, equals);
    const std::string value = stripped.substr(equals + 1);
    auto flag = [&](bool& out) {
      if (value == "1" || value == "0") {
        out = value == "1";
      } else {
        problem(key + " takes 0 or 1, not '" + value + "'");
      }
    };
    if (key == "enabled-unit") {
      flag(record.enabledUnit);
    } else if (key == "started-unit") {
      flag(record.startedUnit);
    } else if (key == "autostart" || key == "daemon-autostart") {
      AutostartChange& change = key == "autostart" ? record.autostart : record.daemonAutostart;
      if (value == "created") {
        change = AutostartChange::Created;
      } else if (value == "replaced") {
        change = AutostartChange::Replaced;
      } else {
        problem(key + " is created or replaced, not '" + value + "'");
      }
    } else if (key == "sink-format-before") {
      record.sinkFormatBefore = value;
    } else if (key.rfind("speakers-before.", 0) == 0) {
      const std::string name = key.substr(std::strlen("speakers-before."));
      uint32_t mask = 0;
      if (!isHeadsetName(name)) {
        problem("'" + name + "' is not a headset name");
      } else if (!parseNumber(value, 0, UINT32_MAX, mask) || !isSupportedSpeakerMask(mask)) {
        problem("'" + value + "' is not a speaker configuration");
      } else {
        record.speakersBefore[name] = mask;
      }
    } else {
      problem("unknown key '" + key + "'");
    }
  }
  return record;
}

std::string formatUndoRecord(const UndoRecord& record) {
  if (record.empty()) return {};
  std::string out = "# What quillon-setup changed, so that quillon-setup --undo can put it back.\n";
  if (record.enabledUnit) out += "enabled-unit=1\n";
  if (record.startedUnit) out += "started-unit=1\n";
  if (record.autostart == AutostartChange::Created) out += "autostart=created\n";
  if (record.autostart == AutostartChange::Replaced) out += "autostart=replaced\n";
  if (record.daemonAutostart == AutostartChange::Created) out += "daemon-autostart=created\n";
  if (record.daemonAutostart == AutostartChange::Replaced) out += "daemon-autostart=replaced\n";
  if (record.sinkFormatBefore) out += "sink-format-before=" + *record.sinkFormatBefore + "\n";
  for (const auto& [name, mask] : record.speakersBefore)
    out += "speakers-before." + name + "=" + maskText(mask) + "\n";
  return out;
}

int run(const Options& options, const Paths& paths) {
  Run run(options, paths);
  return options.undo ? run.undo() : run.setup();
}

}  // namespace quillon::setup
