#include <cstdio>

#include "driver/linux/daemon.h"

int main(int argc, char** argv) {
  quillon::DaemonOptions options;
  std::string error;
  bool help = false;
  if (!quillon::parseDaemonOptions(argc, argv, options, error, help)) {
    std::fprintf(help ? stdout : stderr, "%s%s", help ? "" : "sonavexd: ", error.c_str());
    if (!help) std::fputc('\n', stderr);
    return help ? 0 : 2;
  }
  return quillon::runDaemon(options);
}
