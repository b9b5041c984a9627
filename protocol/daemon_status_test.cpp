// Running daemons are told apart from files that dead ones left.
#include "protocol/daemon_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quillon {
namespace {

TEST(DaemonStatus, OnlyLockedFilesCountAndTheirLineIsRead) {
  char tmpl[] = "/tmp/daemon-status-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  EXPECT_TRUE(runningDaemons(dir).empty());  // no folder yet
  {
    DaemonStatusFile status;
    std::string error;
    ASSERT_TRUE(status.open(dir, error)) << error;
    status.write("waiting for PipeWire");
    // Left by daemons that died: unlocked, or not named by a process id.
    std::ofstream(dir + "/daemons/999999") << "serves nothing\n";
    std::ofstream(dir + "/daemons/notes") << "x\n";
    auto running = runningDaemons(dir);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, ::getpid());
    EXPECT_EQ(running[0].status, "waiting for PipeWire");
    status.write("no USB headset is known to PipeWire");
    EXPECT_EQ(runningDaemons(dir).at(0).status, "no USB headset is known to PipeWire");
    DaemonStatusFile second;
    EXPECT_FALSE(second.open(dir, error));  // the same process id, already held
    EXPECT_NE(error.find("cannot take " + dir + "/daemons/"), std::string::npos) << error;
  }
  EXPECT_TRUE(runningDaemons(dir).empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/daemons/" + std::to_string(::getpid())));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillon
