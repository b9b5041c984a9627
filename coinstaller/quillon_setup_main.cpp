// quillon-setup: the setup step for the current user (see user_setup.h).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "coinstaller/user_setup.h"

namespace {

constexpr char kUsage[] =
    "Usage: quillon-setup [--undo] [--wait SECONDS]\n"
    "Sets up the Quillon headset suite for the current user: enables and starts the\n"
    "sonavexd user unit, makes the tonedeck panel start in the tray at login, and sets\n"
    "each served headset's virtual sink to 7.1 at the largest sample width and rate the\n"
    "headset supports. Running it again changes nothing that is already in place.\n"
    "\n"
    "  --undo          put back everything an earlier run changed\n"
    "  --wait SECONDS  how long to wait for sonavexd to serve a headset after starting it\n"
    "                  (default 15)\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 done, 1 a step failed, 2 wrong command line, 3 done as far as this\n"
    "session allows (no systemd user manager, or no headset served yet); the messages say\n"
    "what is left.\n";

// The installed data folder, found from where this program is.
std::string dataDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return QUILLON_SETUP_INSTALLED_DATA_DIR;
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/')) + "/" + QUILLON_SETUP_DATA_FROM_BINDIR;
}

}  // namespace

int main(int argc, char** argv) {
  namespace setup = quillon::setup;
  setup::Options options;
  std::string error;
  if (!setup::parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "quillon-setup: %s (see quillon-setup --help)\n", error.c_str());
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
  return setup::run(options, setup::pathsFromEnvironment(dataDirectory()));
}
