#include <malloc.h>

#include <cstdio>

#include "driver/linux/daemon.h"

int main(int argc, char** argv) {
  // Every PipeWire stream we make takes megabyte-sized scratch buffers when it starts and
  // frees them when it goes. With glibc's sliding mmap threshold the first such free moves
  // the threshold above them, so later ones land on the heap and their holes stay resident
  // across sink rebuilds and server restarts. A fixed threshold keeps large blocks mapped
  // and returned to the system on free.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
