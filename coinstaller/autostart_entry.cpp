#include "coinstaller/autostart_entry.h"

#include <string_view>

namespace quillon::setup {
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

}  // namespace quillon::setup
