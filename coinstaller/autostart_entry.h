// The desktop autostart entry setup writes for sonavexd where systemd's user manager is missing.
#pragma once

#include <string>

namespace quillon::setup {

// The autostart entry that starts sonavexd at login as its user unit would: with the unit's
// environment file (optionsFile, when it exists) and its two option variables. Systemd's own
// autostart generator skips it, as the unit starts the daemon wherever systemd runs.
std::string daemonAutostartEntry(const std::string& program, const std::string& optionsFile);

}  // namespace quillon::setup
