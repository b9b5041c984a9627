// quillonctl's settings table against a served headset (the daemon's control server and
// headset record on a loop thread, reached over its socket), its event printer and its JSON.
#include "tools/quillonctl_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devicelib/win32/socket_transport.h"
#include "devicelib/win32/win32_platform.h"
#include "driver/linux/audio_link.h"
#include "driver/linux/served_headset.h"
#include "tools/json_writer.h"

namespace quillon {
namespace {

using Words = std::vector<std::string>;

class QuillonctlTest : public ::testing::Test {
 protected:
  QuillonctlTest() {
    const std::u16string path = win32::pathToUtf16(headset_.path());
    EXPECT_TRUE(headset_.serving()) << headset_.error();
    EXPECT_EQ(device_.Open(path.c_str(), nullptr), 0u);
  }

  struct TemporaryDirectory {
    TemporaryDirectory() {
      char tmpl[] = "/tmp/quillonctl-test-XXXXXX";
      path = ::mkdtemp(tmpl);
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path); }
    std::string path;
  };

  struct Result {
    int code;
    std::string out, err;
  };
  Result get(const Words& words, bool json = false) {
    CommandOutput output{json};
    const int code = getSetting(device_, words, output);
    return {code, output.out, output.err};
  }
  Result set(const Words& words, bool json = false) {
    CommandOutput output{json};
    const int code = setSetting(device_, words, output);
    return {code, output.out, output.err};
  }

  TemporaryDirectory dir_;
  testing::ServedHeadset headset_{dir_.path};
  win32::SocketTransport transport_{dir_.path};
  win32::Win32Platform api_{transport_};
  QuillonDevice device_{api_};
};

TEST_F(QuillonctlTest, GetsPrintEachSettingAsTextAndAsJson) {
  std::u16string link = makeAudioInterfaceLink({"test-headset", "quillon_sonavex.test",
                                                "test_source"});
  link[1] = u'\\';  // the Win32 form the library hands out
  const std::string linkText = win32::pathFromUtf16(link);
  std::string linkJson;
  for (char c : linkText) linkJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
  struct Row {
    Words words;
    std::string text, json;
  };
  const std::vector<Row> rows = {
      {{"eq-state"}, "1\n", "{\"eq-state\": 1}\n"},
      {{"eq-state", "ignored"}, "1\n", "{\"eq-state\": 1}\n"},
      {{"eq-bands"}, "0,0,0,0,0,0,0,0,0,0\n",
       "{\"eq-bands\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}\n"},
      {{"eq-band", "3"}, "0\n", "{\"band\": 3, \"level\": 0}\n"},
      {{"dolby"}, "0\n", "{\"dolby\": 0}\n"},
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0]);
    const Result text = get(row.words);
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, row.text);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(get(row.words, true).out, row.json);
  }
}

TEST_F(QuillonctlTest, SetsChangeWhatGetsRead) {
  struct Row {
    Words set, get;
    std::string read;
  };
  const std::vector<Row> rows = {
      {{"eq-state", "0"}, {"eq-state"}, "0\n"},
      {{"eq-bands", "1,2,3,4,5,6,7,8,9,-10"}, {"eq-bands"}, "1,2,3,4,5,6,7,8,9,-10\n"},
      {{"eq-band", "3", "-5"}, {"eq-band", "3"}, "-5\n"},
      {{"dolby", "1"}, {"dolby"}, "1\n"},
      {{"pl2", "0x1"}, {"pl2"}, "1\n"},
      {{"pl2-settings", "2,1,0,1,0,1,0"}, {"pl2-settings"}, "2,1,0,1,0,1,0\n"},
      {{"pl2-auto", "1"}, {"pl2-auto"}, "1\n"},
      {{"speakers", "0x3F"}, {"speakers"}, "0x3F\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set[0]);
    const Result result = set(row.set);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(get(row.get).out, row.read);
  }
}

// Words that name no setting or do not parse print nothing (the program prints its usage)
// and change nothing.
TEST_F(QuillonctlTest, BadWordsAreUsageErrorsAndChangeNothing) {
  const std::vector<Words> gets = {
      {}, {"bogus"}, {"eq-band"}, {"eq-band", "x"}, {"eq-band", "1", "2"}, {"eq-band", "-1"},
      {"eq-band", "0x100000000"},
  };
  for (const Words& words : gets) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const Result result = get(words, true);
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_EQ(result.out + result.err, "");
  }
  const std::vector<Words> sets = {
      {},
      {"eq-state"},
      {"eq-state", "1", "2"},
      {"eq-state", "abc"},
      {"eq-state", "1x"},
      {"eq-state", ""},
      {"eq-state", "2147483648"},
      {"eq-bands", "1,2,3"},
      {"eq-bands", "1,,3,4,5,6,7,8,9,10"},
      {"eq-bands", "1,2,3,4,5,6,7,8,9,10,11"},
      {"eq-bands", "1,2,3,4,5,6,7,8,9,10,"},
      {"eq-band", "3"},
      {"eq-band", "x", "1"},
      {"eq-band", "3", "1.5"},
      {"pl2-settings", "1,2"},
      {"speakers", "-1"},
      {"speakers", "0x1FFFFFFFF"},
      {"volume", "101"},
      {"volume", "-1"},
      {"volume"},
      {"mic-volume", "x"},
      {"mute", "2"},
      {"mic-mute", "1", "0"},
      {"channel-mask", "3"},  // read-only
      {"version", "2"},
      {"bogus", "1"},
  };
  for (const Words& words : sets) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const Result result = set(words, true);
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_EQ(result.out + result.err, "");
  }
  const DriverSettings& settings = headset_.device().core.settings;
  EXPECT_EQ(settings.eqEnabled.load(), 1);
  for (const auto& band : settings.eqBands) EXPECT_EQ(band.load(), 0);
  EXPECT_EQ(settings.loadPl2Settings(), _QuillonPL2Settings{});
  EXPECT_EQ(headset_.device().core.speakerConfig(), 0x63Fu);
}

TEST_F(QuillonctlTest, FailuresNameTheOperationAndTheError) {
  struct Row {
    bool isSet;
    Words words;
    std::string err, json;
  };
  const std::vector<Row> rows = {
      {true, {"eq-bands", "13,0,0,0,0,0,0,0,0,0"},
       "quillonctl: SetEQBands failed: error 87 (ERROR_INVALID_PARAMETER)\n",
       "{\"error\": 87, \"name\": \"ERROR_INVALID_PARAMETER\", \"operation\": \"SetEQBands\"}\n"},
      {true, {"eq-band", "10", "1"},
       "quillonctl: SetEQSingleBand failed: error 87 (ERROR_INVALID_PARAMETER)\n",
       "{\"error\": 87, \"name\": \"ERROR_INVALID_PARAMETER\", \"operation\": "
       "\"SetEQSingleBand\"}\n"},
      {true, {"speakers", "0x7"},
       "quillonctl: SetSpeakerConfig failed: error 1169 (ERROR_NO_MATCH)\n",
       "{\"error\": 1169, \"name\": \"ERROR_NO_MATCH\", \"operation\": \"SetSpeakerConfig\"}\n"},
      {false, {"eq-band", "10"},
       "quillonctl: GetEQSingleBand failed: error 87 (ERROR_INVALID_PARAMETER)\n",
       "{\"error\": 87, \"name\": \"ERROR_INVALID_PARAMETER\", \"operation\": "
       "\"GetEQSingleBand\"}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0]);
    const Result text = row.isSet ? set(row.words) : get(row.words);
    EXPECT_EQ(text.code, kExitFailure);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, row.err);
    const Result json = row.isSet ? set(row.words, true) : get(row.words, true);
    EXPECT_EQ(json.out, row.json);
    EXPECT_EQ(json.err, row.err);
  }
  headset_.unplug();
  EXPECT_EQ(get({"eq-state"}).err,
            "quillonctl: GetEQState failed: error 1617 (ERROR_DEVICE_REMOVED)\n");
}

// The endpoint settings need the desktop's audio server; without one each says so.
TEST_F(QuillonctlTest, EndpointSettingsWithoutAnAudioServerSaySo) {
  setenv("PULSE_SERVER", "unix:/nonexistent/quillonctl-test", 1);
  struct Row {
    bool isSet;
    Words words;
    const char* operation;
  };
  const std::vector<Row> rows = {
      {false, {"volume"}, "GetVolume"},       {true, {"volume", "40"}, "SetVolume"},
      {false, {"mute"}, "GetMute"},           {true, {"mute", "1"}, "SetMute"},
      {false, {"mic-volume"}, "GetVolume"},   {true, {"mic-volume", "0"}, "SetVolume"},
      {false, {"mic-mute"}, "GetMute"},       {true, {"mic-mute", "0"}, "SetMute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0]);
    const Result result = row.isSet ? set(row.words, true) : get(row.words, true);
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.err, "quillonctl: " + std::string(row.operation) +
                              " failed: error 21 (ERROR_NOT_READY)\n");
    EXPECT_EQ(result.out, "{\"error\": 21, \"name\": \"ERROR_NOT_READY\", \"operation\": \"" +
                              std::string(row.operation) + "\"}\n");
  }
  unsetenv("PULSE_SERVER");
}

TEST(QuillonctlEvents, EachRecordAsTextAndAsJson) {
  struct Row {
    QuillonDriverEvents event;
    std::vector<int32_t> payload;
    std::string text, json;
  };
  const std::vector<Row> rows = {
      {ChannelMaskChanged, {0x3F, 1}, "ChannelMaskChanged mask=0x3F dolby=1",
       "\"event\": \"ChannelMaskChanged\", \"code\": 0, \"mask\": 63, \"dolby\": 1"},
      {EQStateChanged, {0}, "EQStateChanged state=0",
       "\"event\": \"EQStateChanged\", \"code\": 1, \"state\": 0"},
      {EQBandChanged, {5, -12}, "EQBandChanged band=5 level=-12",
       "\"event\": \"EQBandChanged\", \"code\": 2, \"band\": 5, \"level\": -12"},
      {EQBandsChanged, {0, 1, 2, 3, 4, 5, 6, 7, 8, -9},
       "EQBandsChanged levels=0,1,2,3,4,5,6,7,8,-9",
       "\"event\": \"EQBandsChanged\", \"code\": 3, \"levels\": [0, 1, 2, 3, 4, 5, 6, 7, 8, -9]"},
      {DolbyStateChanged, {1}, "DolbyStateChanged state=1",
       "\"event\": \"DolbyStateChanged\", \"code\": 4, \"state\": 1"},
      {PL2StateChanged, {2}, "PL2StateChanged state=2",
       "\"event\": \"PL2StateChanged\", \"code\": 5, \"state\": 2"},
      {PL2SettingsChanged, {2, 1, 0, 1, 0, 1, 0}, "PL2SettingsChanged mode=2 params=1,0,1,0,1,0",
       "\"event\": \"PL2SettingsChanged\", \"code\": 6, \"mode\": 2, \"params\": [1, 0, 1, 0, 1, "
       "0]"},
      {SpeakerConfigChanged, {8, 0x63F}, "SpeakerConfigChanged channels=8 mask=0x63F",
       "\"event\": \"SpeakerConfigChanged\", \"code\": 7, \"channels\": 8, \"mask\": 1599"},
      {PL2AutoChanged, {1}, "PL2AutoChanged state=1",
       "\"event\": \"PL2AutoChanged\", \"code\": 8, \"state\": 1"},
      {static_cast<QuillonDriverEvents>(42), {7}, "Unknown ",
       "\"event\": \"Unknown\", \"code\": 42"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(describeEvent("T", row.event, row.payload.data(), false), "T " + row.text);
    EXPECT_EQ(describeEvent("T", row.event, row.payload.data(), true),
              "{\"time\": \"T\", " + row.json + "}");
  }
}

TEST(JsonWriter, NestsSeparatesAndEscapes) {
  JsonWriter json;
  json.beginArray();
  json.beginObject().key("a\"b").value("c\\d\n\x01").key("n").value(int64_t{-5}).endObject();
  json.beginObject().endObject();
  json.array(std::vector<int>{}).array(std::vector<int>{1, 2});
  json.endArray();
  EXPECT_EQ(json.text(),
            "[{\"a\\\"b\": \"c\\\\d\\u000a\\u0001\", \"n\": -5}, {}, [], [1, 2]]");
}

}  // namespace
}  // namespace quillon
