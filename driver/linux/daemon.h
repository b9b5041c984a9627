// sonavexd: finds the headsets, serves each on its control socket and carries its audio,
// on PipeWire or, without it, as a virtual headset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/linux/pipewire_sink.h"

namespace quillon {

struct DaemonOptions {
  bool virtualHeadset = false;    // serve a virtual headset instead of PipeWire's sinks
  std::string outputPath;         // virtual headset: where what it hears goes ("" discards)
  std::string playPath;           // virtual headset: a WAV file to play at start
  bool quitAfterPlay = false;     // virtual headset: stop once the file has played
  std::vector<std::string> devices;  // sink names to take besides the USB sinks
  bool setDefault = false;        // make the (first) virtual sink the default sink
  SinkOptions sink;
};

// Parses the command line; false with a message in error (or the usage text for --help,
// with help set).
bool parseDaemonOptions(int argc, char** argv, DaemonOptions& options, std::string& error,
                        bool& help);

// Exit code of a daemon whose headsets another daemon already serves (its user unit does
// not restart it for that).
constexpr int kExitServedElsewhere = 3;

// Runs until SIGINT or SIGTERM (or the end of the play file with quitAfterPlay). Returns the
// process exit code: 0, 1 on a failure, kExitServedElsewhere.
int runDaemon(const DaemonOptions& options);

}  // namespace quillon
