// quillon-setup: the setup step for the current user (see user_setup.h).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "coinstaller/user_setup.h"

namespace {

constexpr char kUsage[] =
    "Usage: quillon-setup [--autostart-daemon] [--wait SECONDS]\n"
    "       quillon-setup --undo [--wait SECONDS]\n"
    "Sets up the Quillon headset suite for the current user: enables and starts the\n"
    "sonavexd user unit, makes the tonedeck panel start in the tray at login, and sets\n"
    "each served headset's virtual sink to 7.1 at the largest sample width and rate the\n"
    "headset supports. Running it again changes nothing that is already in place.\n"
    "\n"
    "  --autostart-daemon  without systemd's user manager, start sonavexd at login from\n"
    "                      the desktop's autostart instead of its user unit\n"
    "  --undo              put back everything an earlier run changed\n"
    "  --wait SECONDS      how long to wait for sonavexd to serve a headset after\n"
    "                      starting it (default 15)\n"
    "  -h, --help          show this help\n"
    "  --version           show the version\n"
    "\n"
    "Exit status: 0 done (or nothing to change), 1 a step failed, 2 wrong command line,\n"
    "3 done as far as this session allows (no headset served yet, or a sink format that\n"
    "the running sonavexd takes only at its next start); the messages say what is left.\n";

// The folder this program is in; empty when it cannot be told.
std::string programDirectory() {
  char path[4096];
  // readlink() writes no terminating zero, so the string below is built from the returned length,
  // and one byte of the buffer stays spare.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  // /usr/bin/quillon-setup gives /usr/bin. A program directly in the root folder gives an empty
  // string, which main() treats like an unknown folder.
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

// A bad command line, --help and --version each return before run() is called, so none of them
// starts any setup work. Help is tested first and wins when both are given.
int main(int argc, char** argv) {
  namespace setup = quillon::setup;
  setup::Options options;
  std::string error;
  if (!setup::parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "quillon-setup: %s (see quillon-setup --help)\n", error.c_str());
    // This is the exit status from the setup namespace, not the help text of the same name above.
    return setup::kUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return setup::kDone;
  }
  if (options.version) {
    std::printf("quillon-setup %s\n", QUILLON_VERSION);
    return setup::kDone;
  }
  // The data folder is looked up relative to the program's own folder, so an installation moved as
  // a whole still finds its files. The compiled-in folders serve only when the program cannot tell
  // where it is.
  const std::string bin = programDirectory();
  return setup::run(
      options, bin.empty()
                   ? setup::pathsFromEnvironment(QUILLON_SETUP_INSTALLED_DATA_DIR,
                                                 QUILLON_SETUP_INSTALLED_BIN_DIR)
                   : setup::pathsFromEnvironment(bin + "/" + QUILLON_SETUP_DATA_FROM_BINDIR, bin));
}
