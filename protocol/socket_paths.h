// Where sonavexd's control sockets live: one per headset in a private directory.
#pragma once

#include <string>

namespace quillon {

// $XDG_RUNTIME_DIR/quillon (or /tmp/quillon-UID without a runtime directory).
std::string socketDirectory();

// Letters, digits, '.', '-' and '_': the characters a socket's file name keeps.
constexpr bool isSocketNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// A headset's instance name as a file name: the characters above are kept, any other
// becomes '_'; a leading '.' becomes '_' too, since hidden names in the socket
// directory belong to sockets a daemon is still setting up.
std::string socketFileName(const std::string& instanceName);

}  // namespace quillon
