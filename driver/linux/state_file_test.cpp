#include "driver/linux/state_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillon {
namespace {

TEST(StateText, ParsesValuesAndSkipsWhatItCannotRead) {
  const StateValues values = parseStateText(
      "# comment\n"
      "\n"
      "VolumeLevels=hex:0000ecff0000F6FF\r\n"
      "InitialVolumeLevel = dword:50\n"
      "NoEquals\n"
      "=hex:00\n"
      "OddHex=hex:abc\n"
      "BadHex=hex:zz\n"
      "Unknown=string:x\n"
      "BigNumber=dword:4294967296\n"
      "Negative=dword:-1\n"
      "Trailing=dword:5x\n"
      "Empty=hex:\n");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at("VolumeLevels"),
            (std::vector<uint8_t>{0x00, 0x00, 0xec, 0xff, 0x00, 0x00, 0xf6, 0xff}));
  EXPECT_EQ(values.at("InitialVolumeLevel"), (std::vector<uint8_t>{50, 0, 0, 0}));
  EXPECT_TRUE(values.at("Empty").empty());
}

TEST(StateText, FormatRoundTrips) {
  StateValues values;
  values["VolumeLevels"] = {1, 2, 3, 0xff, 0, 0, 0, 0x80};
  values["InitialVolumeLevel"] = {75, 0, 0, 0};
  const std::string text = formatStateText(values);
  EXPECT_NE(text.find("InitialVolumeLevel=dword:75\n"), std::string::npos);
  EXPECT_NE(text.find("VolumeLevels=hex:010203ff00000080\n"), std::string::npos);
  EXPECT_EQ(parseStateText(text), values);
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillon-state-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/headset.conf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(StateFileTest, WriteKeepsOtherValuesAndLeavesNoTemporaryFile) {
  {
    std::ofstream(path_) << "InitialVolumeLevel=dword:50\nJunk line\n";
  }
  StateFile file(path_);
  const uint8_t levels[8] = {0, 0, 0xf6, 0xff, 0, 0, 0xec, 0xff};
  ASSERT_TRUE(file.writeBinary("VolumeLevels", levels));
  std::vector<uint8_t> data;
  ASSERT_TRUE(file.readValue("VolumeLevels", data));
  EXPECT_EQ(data, std::vector<uint8_t>(levels, levels + 8));
  ASSERT_TRUE(file.readValue("InitialVolumeLevel", data));
  EXPECT_EQ(data, (std::vector<uint8_t>{50, 0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StateFileTest, MissingFileOrValueReadsAsMissing) {
  StateFile file(path_);
  std::vector<uint8_t> data;
  EXPECT_FALSE(file.readValue("VolumeLevels", data));
  StateFile nowhere(dir_ + "/no/such/dir/headset.conf");
  EXPECT_FALSE(nowhere.writeBinary("VolumeLevels", std::vector<uint8_t>(8)));
}

TEST_F(StateFileTest, StateDirectoryFollowsXdgStateHome) {
  ::setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  const std::string dir = stateDirectory();
  EXPECT_EQ(dir, dir_ + "/state/quillon");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace quillon
