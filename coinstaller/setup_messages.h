// What quillon-setup tells its user: each step on stdout, each problem on stderr, one line
// each with the program's name in front.
#pragma once

#include <cstdio>
#include <string>

namespace quillon::setup {

inline void say(const std::string& text) {
  std::printf("quillon-setup: %s\n", text.c_str());
  std::fflush(stdout);
}

inline void complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "quillon-setup: %s\n", text.c_str());
}

}  // namespace quillon::setup
