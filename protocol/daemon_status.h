// What each running sonavexd says about itself, for clients that find no headset served: a
// file per daemon in <socket directory>/daemons, named by its process id, locked while the
// daemon runs and holding one line (why it serves nothing, or what it serves).
#pragma once

#include <string>
#include <vector>

namespace quillon {

// The daemon's side. Open once; the lock and the file go with the object.
class DaemonStatusFile {
 public:
  DaemonStatusFile() = default;
  ~DaemonStatusFile();
  DaemonStatusFile(const DaemonStatusFile&) = delete;
  DaemonStatusFile& operator=(const DaemonStatusFile&) = delete;

  // Creates and locks socketDir/daemons/<pid> (the folder 0700). False with the reason.
  bool open(const std::string& socketDir, std::string& error);
  // Replaces the line; an unchanged line is not written again.
  void write(const std::string& line);

 private:
  std::string path_;
  std::string line_;
  int fd_ = -1;
};

struct RunningDaemon {
  int pid = 0;
  std::string status;
};

// The daemons whose files are locked (running), by process id. A file left by a daemon that
// died is not one of them.
std::vector<RunningDaemon> runningDaemons(const std::string& socketDir);

}  // namespace quillon
