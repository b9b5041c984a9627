/*
 * Tests the text format on strings alone, then the store on real files. StateFileTest gives each
 * test its own directory under /tmp, removed afterwards, and path_ names a file there that does
 * not exist until the test or the store creates it. The file tests prepare the contents by hand,
 * act through StateFile, and check what it returns, what it reports or the raw text on disk.
 */
#include "driver/linux/state_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace quillon {
namespace {

// Among the malformed lines stand forms that must be accepted: a CRLF ending, spaces around '=',
// and hex digits in either case.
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
  // The three are VolumeLevels, InitialVolumeLevel and Empty; a malformed line that slipped
  // through would raise the count.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at("VolumeLevels"),
            (std::vector<uint8_t>{0x00, 0x00, 0xec, 0xff, 0x00, 0x00, 0xf6, 0xff}));
  EXPECT_EQ(values.at("InitialVolumeLevel"), (std::vector<uint8_t>{50, 0, 0, 0}));
  // No digits after "hex:" is a value of no bytes, not a missing name, for which at() would throw.
  EXPECT_TRUE(values.at("Empty").empty());
}

// Two values have number names and four bytes, so they print as dword: 75, and 0x3F as 63.
// VolumeLevels prints as hex. Parsing the text again ties both directions together.
TEST(StateText, FormatRoundTrips) {
  StateValues values;
  values["VolumeLevels"] = {1, 2, 3, 0xff, 0, 0, 0, 0x80};
  values["InitialVolumeLevel"] = {75, 0, 0, 0};
  values["SpeakerConfig"] = {0x3F, 0, 0, 0};
  const std::string text = formatStateText(values);
  EXPECT_NE(text.find("InitialVolumeLevel=dword:75\n"), std::string::npos);
  EXPECT_NE(text.find("SpeakerConfig=dword:63\n"), std::string::npos);
  EXPECT_NE(text.find("VolumeLevels=hex:010203ff00000080\n"), std::string::npos);
  EXPECT_EQ(parseStateText(text), values);
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/quillon-state-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/headset.conf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(StateFileTest, WriteKeepsOtherValuesAndLeavesNoTemporaryFile) {
  {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // StateFile reads it.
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
  // The stream above created the file with default permissions. Owner-only access afterwards shows
  // that the temporary file, opened with 0600, took its place.
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StateFileTest, MissingFileOrValueReadsAsMissing) {
  StateFile file(path_);
  std::vector<uint8_t> data;
  EXPECT_FALSE(file.readValue("VolumeLevels", data));
  // With the folder missing, load reports a missing file, which allows a save; opening the
  // temporary file is the step that fails.
  StateFile nowhere(dir_ + "/no/such/dir/headset.conf");
  EXPECT_FALSE(nowhere.writeBinary("VolumeLevels", std::vector<uint8_t>(8)));
}

// Each kind of failure is reported once, with the path and the reason, however often the
// headset reads or saves; what the file holds is never lost to a rewrite.
TEST_F(StateFileTest, FailuresAreReportedOnceWithPathAndReason) {
  const std::string missingDir = dir_ + "/gone/headset.conf";
  // Saving over an unreadable path expects two reports, because load reports the read and
  // writeBinary the refusal, each under its own flag. A missing folder gives only the write
  // report.
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> prepare;
    bool save;                          // save twice, else read twice
    std::vector<std::string> expected;  // a part of each report, in order
  } cases[] = {
      {"lines it cannot understand",
       path_,
       [&] { std::ofstream(path_) << "VolumeLevels=hex:zz\nInitialVolumeLevel=dword:50\nJunk\n"; },
       false,
       {path_ + ": lines 1, 3 not understood (want Name=hex:BYTES or Name=dword:NUMBER);"
                " ignored, kept in the file"}},
      {"a file that cannot be read",
       path_,
       [&] { std::filesystem::create_directory(path_); },
       false,
       {"cannot read " + path_ + ": Is a directory"}},
      {"no saving over a file that cannot be read",
       path_,
       [&] { std::filesystem::create_directory(path_); },
       true,
       {"cannot read " + path_ + ": Is a directory",
        "not saving to " + path_ + ": it cannot be read"}},
      {"a folder that is not there",
       missingDir,
       [] {},
       true,
       {"cannot write " + missingDir + ": No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three cases use path_, as a file or as a directory, so what the previous case left there
    // must go first.
    std::filesystem::remove_all(path_);
    c.prepare();
    std::vector<std::string> reports;
    // One object serves both rounds: the flags that suppress the second report live in it.
    StateFile file(c.path, [&](const std::string& text) { reports.push_back(text); });
    std::vector<uint8_t> data;
    for (int i = 0; i < 2; ++i) {
      if (c.save) {
        EXPECT_FALSE(file.writeBinary("VolumeLevels", std::vector<uint8_t>(8)));
      } else {
        // The result is not checked, since in these cases the value is malformed or the path is a
        // directory; the reports are what counts.
        file.readValue("VolumeLevels", data);
      }
    }
    // The sizes must match before the loop uses the same index for both lists.
    ASSERT_EQ(reports.size(), c.expected.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_NE(reports[i].find(c.expected[i]), std::string::npos) << reports[i];
    }
  }
}

TEST_F(StateFileTest, LinesItCannotUnderstandSurviveASave) {
  // Malformed lines stand before and after a good one, so keeping them must not depend on their
  // position.
  std::ofstream(path_) << "Junk\nInitialVolumeLevel=dword:50\nOdd=hex:abc\n";
  StateFile file(path_);
  const uint8_t levels[8] = {0, 0, 0xf6, 0xff, 0, 0, 0xec, 0xff};
  ASSERT_TRUE(file.writeBinary("VolumeLevels", levels));
  std::ifstream in(path_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The newline on each side makes the match a whole line. One always comes before it, as the
  // rewritten file starts with a header line.
  EXPECT_NE(text.find("\nJunk\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nOdd=hex:abc\n"), std::string::npos) << text;
  EXPECT_NE(text.find("InitialVolumeLevel=dword:50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VolumeLevels=hex:0000f6ff0000ecff\n"), std::string::npos) << text;
}

TEST_F(StateFileTest, StateDirectoryFollowsXdgStateHome) {
  ::setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  // The state folder under dir_ does not exist yet, so both it and the quillon level have to be
  // created by this call.
  const std::string dir = stateDirectory();
  EXPECT_EQ(dir, dir_ + "/state/quillon");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace quillon
