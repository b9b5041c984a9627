/*
 * Hands the words after the program name to loudnessMain and exits with its status.
 */
#include <string>
#include <vector>

#include "tools/loudness.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillon::tools::loudnessMain(args, stdout, stderr);
}
