#include "protocol/socket_paths.h"

#include <unistd.h>

#include <cstdlib>

namespace quillon {

std::string socketDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::string(runtime) + "/quillon";
  }
  return "/tmp/quillon-" + std::to_string(::geteuid());
}

std::string socketFileName(const std::string& instanceName) {
  std::string name = instanceName;
  for (char& c : name) {
    if (!isSocketNameCharacter(c)) c = '_';
  }
  // Hidden names are a daemon's sockets that do not listen yet.
  if (!name.empty() && name[0] == '.') name[0] = '_';
  if (name.empty()) name = "headset";
  return name;
}

}  // namespace quillon
