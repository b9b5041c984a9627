// systemctl --user, run as a child process with its output caught.
#pragma once

#include <string>
#include <vector>

namespace quillon::setup {

struct CommandResult {
  int status = -1;  // exit status; -1 when it could not run
  std::string output;  // stdout and stderr together
};

// Runs "systemctl --user --no-pager ARGUMENTS..." and waits for it; blocks.
CommandResult systemctl(const std::vector<std::string>& arguments);

}  // namespace quillon::setup
