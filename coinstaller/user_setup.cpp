/*
 * Reads the command line into Options and works out the file locations the rest of the program
 * uses.
 */
#include "coinstaller/user_setup.h"

#include "coinstaller/setup_files.h"
#include "protocol/parse_number.h"
#include "protocol/socket_paths.h"

namespace quillon::setup {

// Stops at the first bad argument; options then keeps what was read before it, so it should be
// used only when this returns true.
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
      // The next word is taken whatever it is: "--wait --undo" fails with '--undo' as a bad
      // number.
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

// Files that other programs read lie under config, setup's own record and backups under state. A
// backup kept in the autostart directory as a .desktop file would be started at login as well.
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

}  // namespace quillon::setup
