// quillon-setup: the setup step for the current user on Linux. It enables and starts
// sonavexd's user unit (or, without systemd's user manager and when asked, installs an
// autostart entry for sonavexd), installs the panel's autostart entry and sets every served
// headset's virtual sink to the largest speaker configuration at the highest width and rate
// the headset reports. What it changes is kept in an undo record, so --undo can put back exactly
// that, and a second run finds everything in place and changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::setup {

inline constexpr char kUnit[] = "sonavexd.service";
// The daemon options line quillon-setup owns in the unit's environment file.
inline constexpr char kSinkFormatKey[] = "SONAVEXD_SINK_FORMAT";

// Exit codes.
inline constexpr int kDone = 0;    // everything in place (or put back)
inline constexpr int kFailed = 1;  // a step failed; the message says which and why
inline constexpr int kUsage = 2;   // the command line is wrong
inline constexpr int kPartly = 3;  // done as far as this session allows; the message says what is left

struct Options {
  bool undo = false;
  bool autostartDaemon = false;  // without systemd's user manager, start sonavexd at login
                                 // from the desktop's autostart
  int waitSeconds = 15;  // how long to wait for sonavexd to serve a headset after starting it
  bool help = false;
  bool version = false;
};

// False with a one-line reason in error.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

struct Paths {
  std::string autostartEntry;     // the user's autostart entry for the panel
  std::string autostartTemplate;  // the installed entry it is copied from
  std::string daemonOptions;      // the unit's environment file
  std::string undoRecord;
  std::string autostartBackup;    // a user's own entry that setup replaced
  std::string daemonEntry;        // the user's autostart entry for sonavexd
  std::string daemonEntryBackup;  // a user's own entry of that name that setup replaced
  std::string daemonProgram;      // the installed sonavexd the entry starts
  std::string socketDirectory;
};

// From $XDG_CONFIG_HOME, $XDG_STATE_HOME (or their defaults under $HOME), the installed data
// folder and the folder the programs are installed in.
Paths pathsFromEnvironment(const std::string& dataDirectory, const std::string& binDirectory);

// The autostart entry that starts sonavexd at login as its user unit would: with the unit's
// environment file (optionsFile, when it exists) and its two option variables. Systemd's own
// autostart generator skips it, as the unit starts the daemon wherever systemd runs.
std::string daemonAutostartEntry(const std::string& program, const std::string& optionsFile);

// ---- The unit's environment file (systemd's KEY=VALUE lines) ------------------------------

// The value of the last assignment of key, without its quotes; empty when there is none.
std::optional<std::string> environmentValue(std::string_view text, std::string_view key);
// text with every assignment of key replaced by one KEY="value" line where the first one was
// (appended when there was none), or removed when value is empty. Other lines are kept as
// they are.
std::string withEnvironmentValue(std::string_view text, std::string_view key,
                                 const std::optional<std::string>& value);

// The daemon options that give its sinks a width and rate ("--format s24 --rate 48000").
// What the daemon cannot take (a width below 16 bits, a rate outside 8000..192000, 0 for not
// yet known) is left out, so the daemon keeps its own choice for it.
std::string sinkFormatOptions(uint32_t bitsPerSample, uint32_t sampleRate);

// ---- The undo record ------------------------------------------------------------------------

enum class AutostartChange { None, Created, Replaced };

struct UndoRecord {
  bool enabledUnit = false;                                 // setup enabled the unit
  bool startedUnit = false;                                 // setup started it
  AutostartChange autostart = AutostartChange::None;        // the panel's entry
  AutostartChange daemonAutostart = AutostartChange::None;  // sonavexd's entry
  // Set once setup has written the sink format line: the line's value before ("" for none).
  std::optional<std::string> sinkFormatBefore;
  // Headset name -> its speaker configuration before setup changed it.
  std::map<std::string, uint32_t> speakersBefore;

  bool empty() const {
    return !enabledUnit && !startedUnit && autostart == AutostartChange::None &&
           daemonAutostart == AutostartChange::None && !sinkFormatBefore && speakersBefore.empty();
  }
};

// Reads what it understands; each line it cannot use is named in problems ("line N: ...").
UndoRecord parseUndoRecord(std::string_view text, std::vector<std::string>& problems);
std::string formatUndoRecord(const UndoRecord& record);

// ---- Running it ---------------------------------------------------------------------------

// Runs the setup step (or its undo) and returns the exit code. Reports each step on stdout
// and every problem on stderr.
int run(const Options& options, const Paths& paths);

}  // namespace quillon::setup
