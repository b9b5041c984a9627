// Where sonavexd's control sockets live: one per headset in a private directory.
#pragma once

#include <string>

namespace quillon {

// $XDG_RUNTIME_DIR/quillon (or /tmp/quillon-UID without a runtime directory).
std::string socketDirectory();

// A headset's instance name as a file name: letters, digits, '.', '-' and '_' are kept,
// anything else becomes '_'; a leading '.' becomes '_' too, since hidden names in the socket
// directory belong to sockets a daemon is still setting up.
std::string socketFileName(const std::string& instanceName);

}  // namespace quillon
