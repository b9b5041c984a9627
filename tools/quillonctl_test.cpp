// quillonctl's settings table against a served headset (the daemon's control server and
// headset record on a loop thread, reached over its socket), its event printer and its JSON.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devicelib/win32/socket_transport.h"
#include "driver/linux/served_headset.h"
#include "platform/win32/win32_platform.h"
#include "protocol/audio_link.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"

namespace quillon {
namespace {

using Words = std::vector<std::string>;
using win32::DWORD;

// Runs the command functions in-process against a headset served from a temporary directory. A
// call goes from get, set or eqImport through device_, api_ and the socket transport to the served
// headset, and its exit code and both output texts come back as a Result. Tests can also look past
// the socket at headset_.device() to see what the daemon's side holds. Each test gets its own
// fixture, so settings start from their defaults.
class QuillonctlTest : public ::testing::Test {
 protected:
  QuillonctlTest() {
    const std::u16string path = win32::pathToUtf16(headset_.path());
    // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor does
    // not allow that. After a failure here the test body may still run, and the message from
    // headset_.error() tells why.
    EXPECT_TRUE(headset_.serving()) << headset_.error();
    EXPECT_EQ(device_.Open(path.c_str(), nullptr), 0u);
  }

  // A directory of its own for each fixture, so sockets and curve files of tests running side by
  // side do not collide.
  struct TemporaryDirectory {
    TemporaryDirectory() {
      // A writable array, since mkdtemp replaces the X's in place and returns the same buffer.
      char tmpl[] = "/tmp/quillonctl-test-XXXXXX";
      path = ::mkdtemp(tmpl);
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path); }
    std::string path;
  };

  // Keeps the two streams apart, so a test can tell that a message went to the error text and that
  // nothing else was printed.
  struct Result {
    int code;
    std::string out, err;
  };
  Result get(const Words& words, bool json = false) {
    // A new CommandOutput for each call, so no text from an earlier command is left in the result.
    CommandOutput output{json};
    const int code = getSetting(device_, words, output);
    return {code, output.out, output.err};
  }
  Result eqImport(const Words& words, bool json = false) {
    CommandOutput output{json};
    const int code = importCorrection(device_, words, output);
    return {code, output.out, output.err};
  }
  Result set(const Words& words, bool json = false) {
    CommandOutput output{json};
    const int code = setSetting(device_, words, output);
    return {code, output.out, output.err};
  }

  // The order of these members matters. Each is built from one above it, and they are destroyed
  // from the bottom up: the device goes first, then its platform and transport, then the served
  // headset, and the directory is removed last, when nobody uses it.
  TemporaryDirectory dir_;
  testing::ServedHeadset headset_{dir_.path};
  win32::SocketTransport transport_{dir_.path};
  win32::Win32Platform api_{transport_};
  QuillonDevice device_{api_};
};

TEST_F(QuillonctlTest, GetsPrintEachSettingAsTextAndAsJson) {
  // Built from the names the served headset is expected to report, so the row below compares the
  // whole link instead of a fragment.
  std::u16string link =
      makeAudioInterfaceLink({"test-headset", "quillon_sonavex.test", "test_source"});
  link[1] = u'\\';  // the Win32 form the library hands out
  const std::string linkText = win32::pathFromUtf16(link);
  std::string linkJson;
  // A backslash must be doubled inside a JSON string, so the expected JSON differs from the
  // expected text for this setting.
  for (char c : linkText) linkJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
  struct Row {
    Words words;
    std::string text, json;
  };
  // Values of an untouched headset, apart from the clipping counts. Masks are hex in text and
  // decimal in JSON: 0x63F is 1599 and 0x60F is 1551. For pl2-settings the text is one list of
  // seven numbers, while the JSON splits off the first as the mode.
  const std::vector<Row> rows = {
      {{"eq-state"}, "1\n", "{\"eq-state\": 1}\n"},
      {{"eq-bands"}, "0,0,0,0,0,0,0,0,0,0\n", "{\"eq-bands\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}\n"},
      {{"eq-band", "3"}, "0\n", "{\"band\": 3, \"level\": 0}\n"},
      {{"dolby"}, "0\n", "{\"dolby\": 0}\n"},
      {{"surround"}, "0\n", "{\"surround\": 0}\n"},
      {{"pl2"}, "0\n", "{\"pl2\": 0}\n"},
      {{"pl2-settings"}, "1,0,7,0,1,0,0\n", "{\"mode\": 1, \"params\": [0, 7, 0, 1, 0, 0]}\n"},
      {{"pl2-auto"}, "0\n", "{\"pl2-auto\": 0}\n"},
      {{"channel-mask"}, "0x0\n", "{\"channel-mask\": 0}\n"},
      {{"version"}, "1.0.0.30\n", "{\"version\": \"1.0.0.30\"}\n"},
      {{"formats"},
       "maxChannels 0\nminSampleRate 0\nmaxSampleRate 0\nminBitsPerSample 0\n"
       "maxBitsPerSample 0\nmasks 0x3,0x3F,0x60F,0xFF,0x63F\n",
       "{\"maxChannels\": 0, \"minSampleRate\": 0, \"maxSampleRate\": 0, "
       "\"minBitsPerSample\": 0, \"maxBitsPerSample\": 0, \"masks\": [3, 63, 1551, 255, 1599]}\n"},
      {{"interface-link"}, linkText + "\n", "{\"interface-link\": \"" + linkJson + "\"}\n"},
      {{"speakers"}, "0x63F\n", "{\"speakers\": 1599}\n"},
      {{"clipping"},
       "totalSamples 7\nlastSecondSamples 7\n",
       "{\"totalSamples\": 7, \"lastSecondSamples\": 7}\n"},
  };
  // The headset's record lives on the loop thread, so the counter is changed there. One tick after
  // setting it to 7 makes both the total and the last second read 7.
  headset_.onLoop([&] {
    headset_.device().clipping.counter() = 7;
    headset_.device().clipping.tick();
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0]);
    const Result text = get(row.words);
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, row.text);
    EXPECT_EQ(text.err, "");
    // The same words are asked again with JSON on; a read changes nothing, so both forms must
    // describe the same value.
    EXPECT_EQ(get(row.words, true).out, row.json);
  }
}

TEST_F(QuillonctlTest, SetsChangeWhatGetsRead) {
  struct Row {
    Words set, get;
    std::string read;
  };
  // The rows run in order on one headset, so each starts from what the earlier ones left. The
  // surround and dolby rows cross over because both names reach one state: setting surround to 0
  // makes dolby read 0 after an earlier row made it 1. "Stereo" follows 7.1, so its 0x3 has to be
  // a real change. The pl2-settings rows touch both ends of the ranges, such as 7 for P1 and 15
  // for P2.
  const std::vector<Row> rows = {
      {{"eq-state", "0"}, {"eq-state"}, "0\n"},
      {{"eq-bands", "1,2,3,4,5,6,7,8,9,-10"}, {"eq-bands"}, "1,2,3,4,5,6,7,8,9,-10\n"},
      {{"eq-band", "3", "-5"}, {"eq-band", "3"}, "-5\n"},
      {{"dolby", "1"}, {"dolby"}, "1\n"},
      {{"pl2", "0x1"}, {"pl2"}, "1\n"},
      {{"pl2-settings", "2,1,0,1,0,1,0"}, {"pl2-settings"}, "2,1,0,1,0,1,0\n"},
      {{"pl2-auto", "1"}, {"pl2-auto"}, "1\n"},
      {{"speakers", "0x3F"}, {"speakers"}, "0x3F\n"},
      {{"surround", "0"}, {"dolby"}, "0\n"},
      {{"dolby", "1"}, {"surround"}, "1\n"},
      {{"pl2-settings", "0,7,15,1,1,1,1"}, {"pl2-settings"}, "0,7,15,1,1,1,1\n"},
      {{"pl2-settings", "2,0,0,0,0,0,0"}, {"pl2-settings"}, "2,0,0,0,0,0,0\n"},
      {{"speakers", "stereo"}, {"speakers"}, "0x3\n"},
      {{"speakers", "quad"}, {"speakers"}, "0x33\n"},
      {{"speakers", "5.1"}, {"speakers"}, "0x3F\n"},
      {{"speakers", "7.1"}, {"speakers"}, "0x63F\n"},
      {{"speakers", "Stereo"}, {"speakers"}, "0x3\n"},
      {{"speakers", "0x33"}, {"speakers"}, "0x33\n"},
      {{"speakers", "0X60f"}, {"speakers"}, "0x60F\n"},
      {{"speakers", "0xFF"}, {"speakers"}, "0xFF\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set[0]);
    const Result result = set(row.set);
    EXPECT_EQ(result.code, 0);
    // A successful set prints nothing on either stream; the following get is what shows the
    // effect.
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(get(row.get).out, row.read);
  }
}

// Words that name no setting, or a value the help does not allow, get one line saying what
// the setting takes, a usage status, and change nothing.
TEST_F(QuillonctlTest, BadWordsSayWhatTheSettingTakesAndChangeNothing) {
  // The fragments shared by many rows. The wording is matched in full, so a change to a message in
  // the commands has to be made here too.
  const std::string onOff = " takes 0 or 1, not ";
  const std::string levels =
      "set eq-bands takes ten levels from -12 to 12, separated by commas, not ";
  const std::string bandLevel = "set eq-band takes a band from 0 to 9 and a level from -12 to 12, ";
  struct Row {
    Words words;
    std::string line;  // after "quillonctl: "
  };
  // Covers a missing name, an unknown one, a missing argument, one too many, and values just
  // outside the range: -1 and 10 for a band from 0 to 9. Surplus words are quoted together, as in
  // '1 2'.
  const std::vector<Row> gets = {
      {{}, "get needs the name of a setting (--help lists them)"},
      {{"bogus"}, "no setting named 'bogus' (--help lists them)"},
      {{"eq-band"}, "get eq-band takes a band from 0 to 9, and got nothing"},
      {{"eq-band", "x"}, "get eq-band takes a band from 0 to 9, not 'x'"},
      {{"eq-band", "1", "2"}, "get eq-band takes a band from 0 to 9, not '1 2'"},
      {{"eq-band", "-1"}, "get eq-band takes a band from 0 to 9, not '-1'"},
      {{"eq-band", "10"}, "get eq-band takes a band from 0 to 9, not '10'"},
      {{"eq-state", "ignored"}, "get eq-state takes nothing more, not 'ignored'"},
      {{"eq-bands", "extra", "args"}, "get eq-bands takes nothing more, not 'extra args'"},
  };
  for (const Row& row : gets) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    // JSON is asked for on purpose: a usage error still goes to the error text as a plain line and
    // puts no JSON object on the output.
    const Result result = get(row.words, true);
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillonctl: " + row.line + "\n");
  }
  // Numbers must be used up entirely, so 1x and 1.5 are refused, as is a list with an empty item
  // or a trailing comma. 0x1FFFFFFFF does not fit 32 bits and must not be cut down to a mask. 0x7
  // is well-formed hex but not one of the accepted masks, so it gets a different message. Plain 63
  // is refused although it equals 0x3F, because masks are written in hex only.
  const std::vector<Row> sets = {
      {{}, "set needs the name of a setting (--help lists them)"},
      {{"bogus", "1"}, "no setting named 'bogus' (--help lists them)"},
      {{"eq-state"}, "set eq-state takes 0 or 1, and got nothing"},
      {{"eq-state", "2"}, "set eq-state" + onOff + "'2'"},
      {{"eq-state", "1", "2"}, "set eq-state" + onOff + "'1 2'"},
      {{"eq-state", "abc"}, "set eq-state" + onOff + "'abc'"},
      {{"eq-state", "1x"}, "set eq-state" + onOff + "'1x'"},
      {{"eq-state", ""}, "set eq-state" + onOff + "''"},
      {{"dolby", "7"}, "set dolby" + onOff + "'7'"},
      {{"dolby", "-1"}, "set dolby" + onOff + "'-1'"},
      {{"pl2", "5"}, "set pl2" + onOff + "'5'"},
      {{"pl2-auto", "3"}, "set pl2-auto" + onOff + "'3'"},
      {{"eq-bands", "1,2,3"}, levels + "'1,2,3'"},
      {{"eq-bands", "13,0,0,0,0,0,0,0,0,0"}, levels + "'13,0,0,0,0,0,0,0,0,0'"},
      {{"eq-bands", "0,0,0,0,0,0,0,0,0,-13"}, levels + "'0,0,0,0,0,0,0,0,0,-13'"},
      {{"eq-bands", "1,,3,4,5,6,7,8,9,10"}, levels + "'1,,3,4,5,6,7,8,9,10'"},
      {{"eq-bands", "1,2,3,4,5,6,7,8,9,10,11"}, levels + "'1,2,3,4,5,6,7,8,9,10,11'"},
      {{"eq-bands", "1,2,3,4,5,6,7,8,9,10,"}, levels + "'1,2,3,4,5,6,7,8,9,10,'"},
      {{"eq-band", "3"}, bandLevel + "not '3'"},
      {{"eq-band", "10", "1"}, bandLevel + "not '10 1'"},
      {{"eq-band", "3", "13"}, bandLevel + "not '3 13'"},
      {{"eq-band", "x", "1"}, bandLevel + "not 'x 1'"},
      {{"eq-band", "3", "1.5"}, bandLevel + "not '3 1.5'"},
      {{"pl2-settings", "1,2"},
       "set pl2-settings takes seven whole numbers M,P1,...,P6, separated by commas, not '1,2'"},
      {{"pl2-settings", "99,99,99,99,99,99,99"},
       "set pl2-settings: M takes 0 to 2, not 99 (in '99,99,99,99,99,99,99')"},
      {{"pl2-settings", "-5,0,7,0,1,0,0"},
       "set pl2-settings: M takes 0 to 2, not -5 (in '-5,0,7,0,1,0,0')"},
      {{"pl2-settings", "1,8,7,0,1,0,0"},
       "set pl2-settings: P1 takes 0 to 7, not 8 (in '1,8,7,0,1,0,0')"},
      {{"pl2-settings", "1,0,16,0,1,0,0"},
       "set pl2-settings: P2 takes 0 to 15, not 16 (in '1,0,16,0,1,0,0')"},
      {{"pl2-settings", "1,0,7,2,1,0,0"},
       "set pl2-settings: P3 takes 0 or 1, not 2 (in '1,0,7,2,1,0,0')"},
      {{"pl2-settings", "1,0,7,0,1,0,-1"},
       "set pl2-settings: P6 takes 0 or 1, not -1 (in '1,0,7,0,1,0,-1')"},
      {{"speakers", "0x7"},
       "set speakers takes the masks 0x3, 0x33, 0x3F, 0x60F, 0xFF and 0x63F, not '0x7'"},
      {{"speakers", "0x0"},
       "set speakers takes the masks 0x3, 0x33, 0x3F, 0x60F, 0xFF and 0x63F, not '0x0'"},
      {{"speakers", "-1"}, "set speakers takes stereo, quad, 5.1, 7.1 or a mask in hex, not '-1'"},
      {{"speakers", "0x1FFFFFFFF"},
       "set speakers takes stereo, quad, 5.1, 7.1 or a mask in hex, not '0x1FFFFFFFF'"},
      {{"speakers", "0x"}, "set speakers takes stereo, quad, 5.1, 7.1 or a mask in hex, not '0x'"},
      {{"speakers", "63"}, "set speakers takes a mask in hex (0x3F), not the decimal '63'"},
      {{"speakers", "3"}, "set speakers takes a mask in hex (0x3F), not the decimal '3'"},
      {{"speakers", "7.2"}, "set speakers takes stereo, quad, 5.1, 7.1 or a mask in hex, not '7.2'"},
      {{"speakers", "077"}, "set speakers takes a mask in hex (0x3F), not the decimal '077'"},
      {{"speakers", "5.1", "x"},
       "set speakers takes stereo, quad, 5.1, 7.1 or a mask in hex, not '5.1 x'"},
      {{"surround", "on"}, "set surround" + onOff + "'on'"},
      {{"volume", "101"}, "set volume takes a percentage from 0 to 100, not '101'"},
      {{"volume", "-1"}, "set volume takes a percentage from 0 to 100, not '-1'"},
      {{"volume"}, "set volume takes a percentage from 0 to 100, and got nothing"},
      {{"mic-volume", "x"}, "set mic-volume takes a percentage from 0 to 100, not 'x'"},
      {{"mute", "2"}, "set mute" + onOff + "'2'"},
      {{"mic-mute", "1", "0"}, "set mic-mute" + onOff + "'1 0'"},
      {{"channel-mask", "3"}, "channel-mask can only be read"},
      {{"version", "2"}, "version can only be read"},
      {{"clipping", "0"}, "clipping can only be read"},
  };
  for (const Row& row : sets) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const Result result = set(row.words, true);
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillonctl: " + row.line + "\n");
  }
  // Reads the daemon's own values instead of asking through get, so the check does not depend on
  // the code under test. One look after all rows is enough: these are the starting values, and no
  // row puts a changed one back.
  const DriverSettings& settings = headset_.device().core.settings;
  EXPECT_EQ(settings.eqEnabled.load(), 1);
  EXPECT_EQ(settings.dolbyState.load(), 0);
  EXPECT_EQ(settings.pl2State.load(), 0);
  EXPECT_EQ(settings.pl2Auto.load(), 0);
  for (const auto& band : settings.eqBands) EXPECT_EQ(band.load(), 0);
  EXPECT_EQ(settings.loadPl2Settings(), _QuillonPL2Settings{});
  EXPECT_EQ(headset_.device().core.speakerConfig(), 0x63Fu);
}

// A failure says what could not be done and why in plain words; the code comes with --json.
TEST_F(QuillonctlTest, FailuresSayWhatAndWhyWithTheCodeOnlyInJson) {
  // The device was opened while the headset was present, so the commands below fail on a handle
  // that used to work, not on opening.
  headset_.unplug();
  const std::string err =
      "quillonctl: cannot read eq-state: the headset is gone (unplugged, or its sonavexd "
      "stopped)\n";
  const Result text = get({"eq-state"});
  EXPECT_EQ(text.code, kExitFailure);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, err);
  // JSON adds an object with the code and the failed operation to the output, while the line in
  // the error text stays the same as without it.
  const Result json = get({"eq-state"}, true);
  EXPECT_EQ(json.err, err);
  EXPECT_EQ(json.out,
            "{\"error\": 1617, \"name\": \"ERROR_DEVICE_REMOVED\", \"operation\": \"GetEQState\", "
            "\"message\": \"the headset is gone (unplugged, or its sonavexd stopped)\"}\n");
  // A failed set says "cannot change" where a failed get says "cannot read"; the reason is the
  // same.
  const Result change = set({"dolby", "1"});
  EXPECT_EQ(change.err,
            "quillonctl: cannot change dolby: the headset is gone (unplugged, or its sonavexd "
            "stopped)\n");
}

// Positions by name in any case, in the order given, reach the daemon's speaker test; bad
// names are refused in one line before anything is sent; surround off and a position outside
// the configuration fail in plain words.
TEST_F(QuillonctlTest, SpeakerTestTakesNamesAndNeedsSurround) {
  // Same shape as the fixture's helpers, kept here because only this test runs the speaker
  // command.
  auto run = [&](const Words& words, bool json = false) {
    CommandOutput output{json};
    const int code = testSpeakers(device_, words, output);
    return Result{code, output.out, output.err};
  };
  // dolby and speakers are set before the command runs, so a row does not depend on the state left
  // by the one before it.
  struct Row {
    const char* dolby;
    const char* speakers;
    Words words;
    bool json;
    int code;
    std::string out, err;
  };
  const std::string off =
      "quillonctl: cannot test the speakers: surround is off; turn it on with 'quillonctl set "
      "surround 1'\n";
  // With 0x3 only FL and FR exist, so SL (0x200) is a valid name that the device refuses, and the
  // message lists what the configuration has. XX, 0x1 and nine words fail as usage errors before
  // that. Both error codes lead to different exit codes: kExitFailure for the device's refusal,
  // kExitUsage for bad words.
  const std::vector<Row> rows = {
      {"0", "0x63F", {"FL"}, false, kExitFailure, "", off},
      {"0", "0x63F", {"FL"}, true, kExitFailure,
       "{\"error\": 22, \"name\": \"ERROR_BAD_COMMAND\", \"operation\": \"TestSpeakers\", "
       "\"message\": \"surround is off; turn it on with 'quillonctl set surround 1'\"}\n",
       off},
      {"1", "0x63F", {"fl", "Br", "SR"}, false, 0, "a noise burst at FL, then BR, then SR\n", ""},
      {"1", "0x63F", {"lfe"}, true, 0, "{\"positions\": [\"LFE\"]}\n", ""},
      {"1", "0x63F", {}, false, 0, "a noise burst at every speaker but LFE, one after another\n", ""},
      {"1", "0x3", {"SL"}, false, kExitFailure, "",
       "quillonctl: cannot test the speakers: a position is not in the speaker configuration "
       "(FL FR)\n"},
      {"1", "0x63F", {"FL", "XX"}, false, kExitUsage, "",
       "quillonctl: test-speakers takes positions FL FR FC LFE BL BR SL SR, not 'XX'\n"},
      {"1", "0x63F", {"0x1"}, false, kExitUsage, "",
       "quillonctl: test-speakers takes positions FL FR FC LFE BL BR SL SR, not '0x1'\n"},
      {"1", "0x63F", Words(9, "FL"), false, kExitUsage, "",
       "quillonctl: test-speakers takes at most eight positions, not 9\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    // ASSERT, since the expected text of a row means nothing if its setup did not take.
    ASSERT_EQ(set({"dolby", row.dolby}).code, 0);
    ASSERT_EQ(set({"speakers", row.speakers}).code, 0);
    const Result result = run(row.words, row.json);
    EXPECT_EQ(result.code, row.code);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }

  // What the daemon plays for "fl Br SR" on 7.1: those three in that order.
  ASSERT_EQ(set({"speakers", "0x63F"}).code, 0);
  // Starts the sequence again, because the last rows above failed and the one wanted here has to
  // be the current one when mixing begins.
  ASSERT_EQ(run({"fl", "Br", "SR"}).code, 0);
  // The mask bit carried by each of the eight channels in a frame, in channel order: index 5 is BR
  // (0x20) and index 7 is SR (0x400).
  const uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x200, 0x400};
  // Frames taken by one position, its burst and the silence after it; 48 frames are one
  // millisecond at 48000 Hz.
  const uint32_t slot = 48 * (SpeakerTest::kBurstMs + SpeakerTest::kGapMs);
  // Room for three slots of eight interleaved channels. It starts as zeros, so any other value was
  // put there by the mixer.
  std::vector<int16_t> pcm(size_t(3) * slot * 8);
  // Feeds the mixer blocks of 480 frames, 10 ms each, as a running stream would. Three slots must
  // come to a multiple of 480 frames, or the last block would reach past the end of pcm.
  for (uint32_t f = 0; f < 3 * slot; f += 480) {
    headset_.device().speakerTest.mix(reinterpret_cast<uint8_t*>(&pcm[size_t(f) * 8]), 480, 16,
                                      8, 16, bits, 48000);
  }
  std::vector<uint32_t> heard;  // the channel loud in each slot
  for (uint32_t s = 0; s < 3; ++s) {
    for (uint32_t c = 0; c < 8; ++c) {
      // Looks at one frame a quarter into each slot, so the burst has to last longer than that.
      // For slot 1 the index is (slot + slot / 4) * 8 + c.
      if (pcm[(size_t(s) * slot + slot / 4) * 8 + c] != 0) heard.push_back(c);
    }
  }
  // FL, BR and SR by channel index. The list also fails if a slot is silent or if two channels
  // sound at once, since its length would no longer be three.
  EXPECT_EQ(heard, (std::vector<uint32_t>{0, 5, 7}));
}

// The endpoint settings need the desktop's audio server; without one each says so.
TEST_F(QuillonctlTest, EndpointSettingsWithoutAnAudioServerSaySo) {
  // Points the PulseAudio client at a socket that does not exist, replacing any value already set,
  // so the test cannot reach or change the volume of the desktop it runs on.
  setenv("PULSE_SERVER", "unix:/nonexistent/quillonctl-test", 1);
  struct Row {
    bool isSet;
    Words words;
    const char* operation;
  };
  // The microphone rows name the same operations as the sink rows, GetVolume and so on; only the
  // setting's name in the error line tells them apart.
  const std::vector<Row> rows = {
      {false, {"volume"}, "GetVolume"},     {true, {"volume", "40"}, "SetVolume"},
      {false, {"mute"}, "GetMute"},         {true, {"mute", "1"}, "SetMute"},
      {false, {"mic-volume"}, "GetVolume"}, {true, {"mic-volume", "0"}, "SetVolume"},
      {false, {"mic-mute"}, "GetMute"},     {true, {"mic-mute", "0"}, "SetMute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0]);
    // With JSON on, one call yields both the plain line and the object, so both are checked from a
    // single result.
    const Result result = row.isSet ? set(row.words, true) : get(row.words, true);
    EXPECT_EQ(result.code, kExitFailure);
    const std::string reason = "no audio server answers (is PipeWire running?)";
    EXPECT_EQ(result.err, "quillonctl: cannot " + std::string(row.isSet ? "change " : "read ") +
                              row.words[0] + ": " + reason + "\n");
    EXPECT_EQ(result.out, "{\"error\": 21, \"name\": \"ERROR_NOT_READY\", \"operation\": \"" +
                              std::string(row.operation) + "\", \"message\": \"" + reason +
                              "\"}\n");
  }
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("PULSE_SERVER");
}

// Band 5 is centred on 1010.6 Hz, 0.6492 octaves wide; a level L lifts its centre by L/2 dB.
TEST_F(QuillonctlTest, ImportedCurvesBecomeBandLevels) {
  // This Q is the band's own width: 0.6492 octaves gives about 2.2. A filter of that shape can be
  // matched by band 5 alone.
  const std::string band5Q = "Q 2.2";
  struct Row {
    const char* name;
    std::string text;
    std::string levels;  // what is applied and printed
  };
  // A curve that is -2 dB everywhere has no shape, so all levels are 0. The 6 dB peak needs level
  // 12 on band 5, at half a dB per level, and nothing on the others; its preamp does not move the
  // levels.
  const std::vector<Row> rows = {
      {"flat", "GraphicEQ: 20 -2; 1000 -2; 20000 -2\n", "0,0,0,0,0,0,0,0,0,0"},
      {"+6 dB peak at band 5",
       "Preamp: -6.1 dB\nFilter 1: ON PK Fc 1010.6 Hz Gain 6.0 dB " + band5Q + "\n",
       "0,0,0,0,0,12,0,0,0,0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.path + "/curve.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // import reads it. Opening also empties the file left by the row before.
    std::ofstream(path) << row.text;
    // The name before or after the file.
    for (const Words& words : {Words{"import", path, "--name", "My phones"},
                               Words{"import", "--name", "My phones", path}}) {
      const Result result = eqImport(words);
      EXPECT_EQ(result.code, 0) << result.err;
      // Only the first line is compared in full; what follows it depends on the fit.
      EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "My phones: " + row.levels);
    }
    const Result result = eqImport({"import", path});
    EXPECT_EQ(result.code, 0) << result.err;
    // Without --name the curve is called after its file, less directory and extension.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "curve: " + row.levels);
    EXPECT_NE(result.out.find("remaining error "), std::string::npos);
    // The printed levels must also be the ones now in the headset, with the equalizer on.
    EXPECT_EQ(get({"eq-bands"}).out, row.levels + "\n");
    EXPECT_EQ(get({"eq-state"}).out, "1\n");
  }

  // A peak beyond what a band can give takes band 5 to its top and its neighbours along,
  // all in range.
  const std::string tall = dir_.path + "/tall.txt";
  // 20 dB would need level 40, far past the limit of 12, which gives only 6 dB. The neighbours are
  // expected to make up part of the rest.
  std::ofstream(tall) << "Filter 1: ON PK Fc 1010.6 Hz Gain 20 dB " << band5Q << "\n";
  ASSERT_EQ(eqImport({"import", tall}).code, 0);
  const DriverSettings& levels = headset_.device().core.settings;
  EXPECT_EQ(levels.eqBands[5].load(), 12);
  EXPECT_GT(levels.eqBands[4].load(), 0);
  EXPECT_GT(levels.eqBands[6].load(), 0);
  for (const auto& band : levels.eqBands) EXPECT_LE(std::abs(band.load()), 12);

  // A low shelf lifts the low bands, leaves the high ones and turns the equalizer on.
  ASSERT_EQ(set({"eq-state", "0"}).code, 0);
  const std::string shelf = dir_.path + "/shelf.txt";
  std::ofstream(shelf) << "Filter 1: ON LSC Fc 105 Hz Gain 5.0 dB Q 0.70\n";
  const Result json = eqImport({"import", shelf}, true);
  ASSERT_EQ(json.code, 0) << json.err;
  // rfind with position 0 can match only at the start, so this tests the beginning of the object
  // and leaves the fitted levels open.
  EXPECT_EQ(json.out.rfind("{\"name\": \"shelf\", \"rate\": 48000, \"eq-bands\": [", 0), 0u)
      << json.out;
  const DriverSettings& settings = headset_.device().core.settings;
  // Bounds instead of exact levels, as the fit may spread the shelf differently: at least 3 dB of
  // the 5 on the two lowest bands, at most half a dB from band 5 up.
  EXPECT_GE(settings.eqBands[0].load(), 6);
  EXPECT_GE(settings.eqBands[1].load(), 6);
  for (int b = 5; b < 10; ++b) EXPECT_LE(std::abs(settings.eqBands[b].load()), 1) << b;
  EXPECT_EQ(settings.eqEnabled.load(), 1);
}

// A file that cannot be read or parsed changes nothing and says why, with its line.
TEST_F(QuillonctlTest, BadCorrectionFilesChangeNothing) {
  // Ten different levels, none of them the default 0, so a reset or a partial write would show at
  // the end.
  ASSERT_EQ(set({"eq-bands", "1,2,3,4,5,6,7,8,9,10"}).code, 0);
  const std::string bad = dir_.path + "/bad.txt";
  std::ofstream(bad) << "Preamp: -3 dB\nFilter 1: ON PK Fc abc Hz Gain 2 dB Q 1\n";
  const std::string empty = dir_.path + "/empty.txt";
  std::ofstream(empty) << "";
  struct Row {
    Words words;
    int code;
    // Only the start is compared, because the rest of a message can come from the parser or the
    // system.
    std::string errStart;
  };
  // Files that cannot be used end in kExitFailure, including a directory given as the file; words
  // in the wrong form end in kExitUsage and are quoted back whole. A --name without a value, a
  // second --name, a second file and an unknown option all count as wrong form.
  const std::vector<Row> rows = {
      {{"import", bad}, kExitFailure, "quillonctl: " + bad + ": line 2: "},
      {{"import", dir_.path + "/missing.txt"},
       kExitFailure,
       "quillonctl: cannot read " + dir_.path + "/missing.txt: No such file or directory"},
      {{"import", dir_.path}, kExitFailure, "quillonctl: cannot read " + dir_.path},
      {{"import", empty}, kExitFailure, "quillonctl: " + empty + ": "},
      {{"import"},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import'"},
      {{},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, and got nothing"},
      {{"export", bad},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'export " + bad + "'"},
      {{"import", bad, "--name"},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import " + bad +
           " --name'"},
      {{"import", "--name", "x"},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import --name x'"},
      {{"import", bad, bad},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import " + bad + " " +
           bad + "'"},
      {{"import", "--name", "a", bad, "--name", "b"},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import --name a " +
           bad + " --name b'"},
      {{"import", bad, "--title", "x"},
       kExitUsage,
       "quillonctl: eq import takes a file and, if wanted, --name NAME, not 'import " + bad +
           " --title x'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const Result result = eqImport(row.words);
    EXPECT_EQ(result.code, row.code);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(row.errStart, 0), 0u) << result.err;
  }
  // One look after all rows is enough, since none of them would bring the levels back.
  EXPECT_EQ(get({"eq-bands"}).out, "1,2,3,4,5,6,7,8,9,10\n");
}

// Needs no headset: describeEvent builds its line from the time text, the event code and the
// payload it is given.
TEST(QuillonctlEvents, EachRecordAsTextAndAsJson) {
  struct Row {
    QuillonDriverEvents event;
    std::vector<int32_t> payload;
    std::string text, json;
  };
  // A payload holds 32-bit numbers, and the clipping total is put together from its first two, low
  // half first: 5000000 + 1 * 4294967296 is 4299967296. Code 42 has no description, so its payload
  // is left out; the text form then ends in a space, which the comparison includes.
  const std::vector<Row> rows = {
      {ChannelMaskChanged,
       {0x3F, 1},
       "ChannelMaskChanged mask=0x3F dolby=1",
       "\"event\": \"ChannelMaskChanged\", \"code\": 0, \"mask\": 63, \"dolby\": 1"},
      {EQStateChanged,
       {0},
       "EQStateChanged state=0",
       "\"event\": \"EQStateChanged\", \"code\": 1, \"state\": 0"},
      {EQBandChanged,
       {5, -12},
       "EQBandChanged band=5 level=-12",
       "\"event\": \"EQBandChanged\", \"code\": 2, \"band\": 5, \"level\": -12"},
      {EQBandsChanged,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, -9},
       "EQBandsChanged levels=0,1,2,3,4,5,6,7,8,-9",
       "\"event\": \"EQBandsChanged\", \"code\": 3, \"levels\": [0, 1, 2, 3, 4, 5, 6, 7, 8, -9]"},
      {DolbyStateChanged,
       {1},
       "DolbyStateChanged state=1",
       "\"event\": \"DolbyStateChanged\", \"code\": 4, \"state\": 1"},
      {PL2StateChanged,
       {2},
       "PL2StateChanged state=2",
       "\"event\": \"PL2StateChanged\", \"code\": 5, \"state\": 2"},
      {PL2SettingsChanged,
       {2, 1, 0, 1, 0, 1, 0},
       "PL2SettingsChanged mode=2 params=1,0,1,0,1,0",
       "\"event\": \"PL2SettingsChanged\", \"code\": 6, \"mode\": 2, \"params\": [1, 0, 1, 0, 1, "
       "0]"},
      {SpeakerConfigChanged,
       {8, 0x63F},
       "SpeakerConfigChanged channels=8 mask=0x63F",
       "\"event\": \"SpeakerConfigChanged\", \"code\": 7, \"channels\": 8, \"mask\": 1599"},
      {PL2AutoChanged,
       {1},
       "PL2AutoChanged state=1",
       "\"event\": \"PL2AutoChanged\", \"code\": 8, \"state\": 1"},
      {static_cast<QuillonDriverEvents>(kSonavexdClippingEvent),
       {5000000, 1, 480, 0},
       "Clipping samples=480 total=4299967296",
       "\"event\": \"Clipping\", \"code\": 256, \"samples\": 480, \"total\": 4299967296"},
      {static_cast<QuillonDriverEvents>(42),
       {7},
       "Unknown ",
       "\"event\": \"Unknown\", \"code\": 42"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(describeEvent("T", row.event, row.payload.data(), false), "T " + row.text);
    // Rows hold just the members after the time, so the opening and the closing brace are added
    // here.
    EXPECT_EQ(describeEvent("T", row.event, row.payload.data(), true),
              "{\"time\": \"T\", " + row.json + "}");
  }
}

TEST(QuillonctlEvents, EndpointChangesAsTextAndAsJson) {
  struct Row {
    EndpointType type;
    DWORD volume;
    win32::BOOL mute;
    std::string text, json;
  };
  // Render is printed as "sink" and capture as "microphone". Unlike the driver events, these
  // objects carry no code.
  const std::vector<Row> rows = {
      {EndpointRender, 40, 0, "T EndpointVolumeChanged endpoint=sink volume=40 mute=0",
       "{\"time\": \"T\", \"event\": \"EndpointVolumeChanged\", \"endpoint\": \"sink\", "
       "\"volume\": 40, \"mute\": 0}"},
      {EndpointCapture, 100, 1, "T EndpointVolumeChanged endpoint=microphone volume=100 mute=1",
       "{\"time\": \"T\", \"event\": \"EndpointVolumeChanged\", \"endpoint\": "
       "\"microphone\", \"volume\": 100, \"mute\": 1}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(describeEndpointChange("T", row.type, row.volume, row.mute, false), row.text);
    EXPECT_EQ(describeEndpointChange("T", row.type, row.volume, row.mute, true), row.json);
  }
}

TEST(JsonWriter, NestsSeparatesAndEscapes) {
  JsonWriter json;
  json.beginArray();
  json.beginObject().key("a\"b").value("c\\d\n\x01").key("n").value(int64_t{-5}).endObject();
  json.beginObject().endObject();
  // An empty array must give [] and still be followed by a comma, just like the empty object
  // before it.
  json.array(std::vector<int>{}).array(std::vector<int>{1, 2});
  json.endArray();
  EXPECT_EQ(json.text(), "[{\"a\\\"b\": \"c\\\\d\\u000a\\u0001\", \"n\": -5}, {}, [], [1, 2]]");
}

}  // namespace
}  // namespace quillon
