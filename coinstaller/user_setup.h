// quillon-setup: the setup step for the current user on Linux. It enables and starts
// sonavexd's user unit (or, without systemd's user manager and when asked, installs an
// autostart entry for sonavexd), installs the panel's autostart entry and sets every served
// headset's virtual sink to the largest speaker configuration at the highest width and rate
// the headset reports. What it changes is kept in an undo record, so --undo can put back exactly
// that, and a second run finds everything in place and changes nothing.
#pragma once

#include <string>

#include "coinstaller/autostart_entry.h"
#include "coinstaller/undo_record.h"
#include "coinstaller/unit_environment.h"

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

// ---- Running it (setup_run.cpp) -----------------------------------------------------------

// Runs the setup step (or its undo) and returns the exit code. Reports each step on stdout
// and every problem on stderr.
int run(const Options& options, const Paths& paths);

}  // namespace quillon::setup
