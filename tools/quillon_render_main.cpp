/*
 * Runs renderMain on the command's words; SIGINT and SIGTERM only set the stop flag whose address
 * it is given.
 */
#include <csignal>
#include <string>
#include <vector>

#include "tools/render.h"

namespace {
std::atomic<bool> gStop{false};
extern "C" void onSignal(int) { gStop.store(true); }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillon::tools::renderMain(args, stdout, stderr, &gStop);
}
