/*
 * Runs systemctl without a shell, gathers both output streams through one pipe and returns them
 * with the exit status. Failures come back in the result, not as exceptions of its own.
 */
#include "coinstaller/systemctl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "coinstaller/text_lines.h"

extern char** environ;

namespace quillon::setup {

CommandResult systemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"systemctl", "--user", "--no-pager"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers go into words, which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  CommandResult result;
  int pipeFds[2];
  // The copies dup2 makes on 1 and 2 lose the close-on-exec flag, so the child keeps just those.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    result.output = std::string("systemctl: ") + std::strerror(spawned);
    return result;
  }
  char buffer[1024];
  ssize_t n;
  // Reading ends once every write end is closed; waiting first could hang on a full pipe.
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = trim(result.output);
  return result;
}

}  // namespace quillon::setup
