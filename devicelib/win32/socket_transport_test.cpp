/*
 * Runs the device library against a headset served on a real Unix socket in a temporary directory.
 * In most tests a SocketTransport on that directory sits under a Win32Platform, and the
 * QuillonDevice objects made on that platform open the socket by its file path. One device usually
 * changes a setting while another, opened with a listener, must hear the event and read the new
 * value back. Other tests use the transport directly for listing and watching, or send raw
 * requests with chosen buffer sizes. Each test starts its own headset, so settings begin afresh.
 */
#include "devicelib/win32/socket_transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "devicelib/device_test_support.h"
#include "devicelib/speaker_config.h"
#include "driver/linux/served_headset.h"
#include "protocol/audio_link.h"
#include "protocol/daemon_requests.h"

namespace quillon {
namespace {

using testing::ServedHeadset;

using namespace win32;

// Gives each test a directory of its own, so a socket from one test can't turn up in another's
// listing or watch.
class SocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, and
    // the result is copied into dir_ before the array goes away.
    char tmpl[] = "/tmp/quillon-transport-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  // Runs after the test body's locals are destroyed, so the headset and transport are gone before
  // their directory is.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Both handles are on one socket: what sender sets, watcher must hear as an event and also read
// back.
TEST_F(SocketTransportTest, QuillonDeviceOpensASocketPathAndHearsOtherClients) {
  ServedHeadset headset(dir_);
  ASSERT_TRUE(headset.serving()) << headset.error();
  SocketTransport transport(dir_);
  Win32Platform platform(transport);
  const std::u16string path = pathToUtf16(headset.path());

  // Declared before the devices so that it is destroyed after them: watcher has its address from
  // Open on.
  testing::RecordingListener heard;
  QuillonDevice watcher(platform), sender(platform);
  ASSERT_EQ(watcher.Open(path.c_str(), &heard), ERROR_SUCCESS);
  ASSERT_EQ(sender.Open(path.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(sender.SetEQSingleBand(5, 4), ERROR_SUCCESS);
  const auto records = heard.waitFor(1);
  EXPECT_EQ(records[0].code, EQBandChanged);
  // The event carries two 32-bit values, the band index and then its new level, here 5 and 4.
  int32_t payload[2];
  std::memcpy(payload, records[0].bytes.data(), 8);
  EXPECT_EQ(payload[0], 5);
  EXPECT_EQ(payload[1], 4);

  LONG level = 0;
  EXPECT_EQ(watcher.GetEQSingleBand(5, level), ERROR_SUCCESS);
  EXPECT_EQ(level, 4);
  BOOL state = 0;
  ASSERT_EQ(watcher.GetEQState(state), ERROR_SUCCESS);
  EXPECT_EQ(state, 1);
  // Level 4 was accepted for band 5 above, so it is the index that fails here: ten bands are
  // numbered 0 to 9.
  EXPECT_EQ(sender.SetEQSingleBand(10, 4), ERROR_INVALID_PARAMETER);
  // The levels are 13 and then nine zeros. One level out of range refuses the whole set.
  LONG bands[10] = {13};
  EXPECT_EQ(sender.SetEQBands(bands), ERROR_INVALID_PARAMETER);

  WCHAR* link = nullptr;
  ASSERT_EQ(sender.GetAudioInterface(&link), ERROR_SUCCESS);
  // Parsed before the array is given back, since the checks below need the result after FreeArray.
  const auto targets = parseAudioInterfaceLink(link);
  QuillonDevice::FreeArray(link);
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(targets->renderSink, "quillon_sonavex.test");
  EXPECT_EQ(targets->captureSource, "test_source");

  WCHAR* version = nullptr;
  ASSERT_EQ(sender.GetDriverVersion(&version), ERROR_SUCCESS);
  // The view finds its length by the terminating zero, so this also checks that the library ends
  // the string.
  EXPECT_EQ(std::u16string_view(version), u"1.0.0.30");
  QuillonDevice::FreeArray(version);
}

// A program that sets up no platform reaches sonavexd's sockets with a default-constructed
// device, as a program built against the installed library does.
TEST_F(SocketTransportTest, DefaultConstructedDeviceOpensASocketWithoutPlatformSetUp) {
  ServedHeadset headset(dir_);
  const std::u16string path = pathToUtf16(headset.path());
  // This device is told nothing of dir_; the full socket path given to Open is enough to reach the
  // headset.
  QuillonDevice device;
  ASSERT_EQ(device.Open(path.c_str(), nullptr), ERROR_SUCCESS);
  WCHAR* version = nullptr;
  ASSERT_EQ(device.GetDriverVersion(&version), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string_view(version), u"1.0.0.30");
  QuillonDevice::FreeArray(version);
  DWORD mask = 0;
  EXPECT_EQ(GetSpeakerConfig(device, mask), ERROR_SUCCESS);
  // 0x63F is 110 0011 1111 in binary: eight bits, so eight speakers.
  EXPECT_EQ(mask, 0x63Fu);
  const std::u16string missing = pathToUtf16(dir_ + "/no-such-headset");
  EXPECT_EQ(device.Open(missing.c_str(), nullptr), ERROR_FILE_NOT_FOUND);
}

// The speaker configuration travels as the daemon's own requests and reaches every handle,
// the sender's too, as an audio client's change does.
TEST_F(SocketTransportTest, SpeakerConfigurationThroughTheLibrary) {
  ServedHeadset headset(dir_);
  ASSERT_TRUE(headset.serving()) << headset.error();
  SocketTransport transport(dir_);
  Win32Platform platform(transport);
  const std::u16string path = pathToUtf16(headset.path());
  testing::RecordingListener heard;
  QuillonDevice watcher(platform), sender(platform);
  ASSERT_EQ(watcher.Open(path.c_str(), &heard), ERROR_SUCCESS);
  ASSERT_EQ(sender.Open(path.c_str(), nullptr), ERROR_SUCCESS);

  DWORD mask = 0;
  ASSERT_EQ(GetSpeakerConfig(sender, mask), ERROR_SUCCESS);
  EXPECT_EQ(mask, 0x63Fu);
  ASSERT_EQ(SetSpeakerConfig(sender, 0x3F), ERROR_SUCCESS);
  const auto records = heard.waitFor(1);
  EXPECT_EQ(records[0].code, SpeakerConfigChanged);
  // The payload is the speaker count and then the mask: 0x3F has six bits set, hence 6.
  uint32_t payload[2];
  std::memcpy(payload, records[0].bytes.data(), 8);
  EXPECT_EQ(payload[0], 6u);
  EXPECT_EQ(payload[1], 0x3Fu);
  ASSERT_EQ(GetSpeakerConfig(watcher, mask), ERROR_SUCCESS);
  EXPECT_EQ(mask, 0x3Fu);

  // One raw request and the Win32 error it must end in. GetSpeakerConfig and SetSpeakerConfig take
  // just a mask, so wrong buffer sizes have to go through DeviceIoControl.
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t outputLength;
    DWORD error;
  };
  const auto u32 = [](uint32_t v) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
  };
  // Each row must leave the mask at 0x3F, which is checked once after the loop. The short mask has
  // 2 of the 4 bytes needed, and the short output has room for 2.
  const Row rows[] = {
      {"a mask outside the five", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, u32(0x7), 0, ERROR_NO_MATCH},
      {"0 changes nothing", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, u32(0), 0, ERROR_SUCCESS},
      {"a short mask", IOCTL_SONAVEXD_SET_SPEAKER_CONFIG, {0x3F, 0}, 0, ERROR_INVALID_PARAMETER},
      {"no room for the mask", IOCTL_SONAVEXD_GET_SPEAKER_CONFIG, {}, 2,
       ERROR_INSUFFICIENT_BUFFER},
      {"a code nobody serves", IOCTL_SONAVEXD_GET_SPEAKER_CONFIG + 0x100, {}, 4,
       ERROR_INVALID_FUNCTION},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row is const but the call takes writable buffers, so the input is copied. Empty vectors
    // are passed as null with length 0.
    std::vector<uint8_t> input = row.input, output(row.outputLength);
    DWORD returned = 0;
    const BOOL ok = platform.DeviceIoControl(
        sender.GetHandle(), row.code, input.empty() ? nullptr : input.data(),
        static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
        row.outputLength, &returned, nullptr);
    // The last error is read just for a failed call, because a successful Win32 call may leave an
    // older error in place.
    EXPECT_EQ(ok ? ERROR_SUCCESS : platform.GetLastError(), row.error);
  }
  ASSERT_EQ(GetSpeakerConfig(sender, mask), ERROR_SUCCESS);
  EXPECT_EQ(mask, 0x3Fu);
  // Nothing above raised a second record: the next one the watcher hears is this one.
  ASSERT_EQ(sender.SetDolbyState(1), ERROR_SUCCESS);
  EXPECT_EQ(heard.waitFor(2)[1].code, DolbyStateChanged);
}

// Open with a listener returns once the daemon holds the first read, so a change another
// client makes right after it always arrives.
TEST_F(SocketTransportTest, NoEventAfterOpenIsLost) {
  ServedHeadset headset(dir_);
  ASSERT_TRUE(headset.serving()) << headset.error();
  SocketTransport transport(dir_);
  Win32Platform platform(transport);
  const std::u16string path = pathToUtf16(headset.path());
  QuillonDevice sender(platform);
  ASSERT_EQ(sender.Open(path.c_str(), nullptr), ERROR_SUCCESS);
  // Losing the event would be a matter of timing, so one pass proves little; the open and the
  // change are repeated 200 times.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // A new listener each round starts with no records, so the count of 1 below belongs to this
    // round.
    testing::RecordingListener heard;
    QuillonDevice watcher(platform);
    ASSERT_EQ(watcher.Open(path.c_str(), &heard), ERROR_SUCCESS);
    // Sends 1, 0, 1, 0 and so on, because setting the value already stored raises no event. Round
    // 0 counts on the headset starting with the state at 0.
    ASSERT_EQ(sender.SetDolbyState(round % 2 == 0), ERROR_SUCCESS);
    // A lost event never comes; one that comes does so within milliseconds.
    const auto records = heard.waitFor(1, std::chrono::seconds(5));
    // The wait can end by its time limit with nothing heard, so the count is checked before
    // records[0] is used.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, DolbyStateChanged);
    watcher.Close();
  }
}

TEST_F(SocketTransportTest, ListsAndWatchesTheSocketDirectory) {
  SocketTransport transport(dir_);
  // The callback uses these three by reference, so they are declared before watch and outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::u16string>> seen;
  auto watch = transport.watchInterfaces(kControlInterfaceClass,
                                         [&](bool arrived, std::u16string_view path) {
                                           std::lock_guard lock(mutex);
                                           // The path comes as a view, so its text is copied to be
                                           // kept after the callback returns.
                                           seen.emplace_back(arrived, std::u16string(path));
                                           changed.notify_all();
                                         });
  // Waits on the total count, so a change that came before the wait still counts. Returns false if
  // 30 seconds pass first.
  auto waitForChanges = [&](size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
  };
  {
    // The inner scope ends the headset's life, and with it the socket, while the watch is still
    // running.
    ServedHeadset headset(dir_);
    ASSERT_TRUE(headset.serving()) << headset.error();
    ASSERT_TRUE(waitForChanges(1));
    const auto present = transport.presentInterfaces(kControlInterfaceClass);
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].instanceId, u"test-headset");
    EXPECT_EQ(present[0].path, pathToUtf16(headset.path()));
    EXPECT_TRUE(transport.presentInterfaces(KSCATEGORY_AUDIO).empty());
  }
  // The second change is the removal caused by the headset's destructor.
  ASSERT_TRUE(waitForChanges(2));
  // Only the socket's own name comes and goes, never the name it was set up under.
  EXPECT_TRUE(seen[0].first);
  EXPECT_EQ(seen[0].second, pathToUtf16(dir_ + "/test-headset"));
  EXPECT_FALSE(seen[1].first);
  EXPECT_EQ(seen[1].second, pathToUtf16(dir_ + "/test-headset"));
  EXPECT_TRUE(transport.presentInterfaces(kControlInterfaceClass).empty());
}

TEST_F(SocketTransportTest, UnplugFailsLaterRequestsAndMissingPathsAreNotFound) {
  SocketTransport transport(dir_);
  Win32Platform platform(transport);
  QuillonDevice device(platform);
  // The failed Open must leave the device usable: the same object opens the real socket below.
  const std::u16string missing = pathToUtf16(dir_ + "/nobody");
  EXPECT_EQ(device.Open(missing.c_str(), nullptr), ERROR_FILE_NOT_FOUND);

  ServedHeadset headset(dir_);
  ASSERT_TRUE(headset.serving()) << headset.error();
  testing::RecordingListener heard;
  const std::u16string path = pathToUtf16(headset.path());
  ASSERT_EQ(device.Open(path.c_str(), &heard), ERROR_SUCCESS);
  BOOL state;
  ASSERT_EQ(device.GetEQState(state), ERROR_SUCCESS);
  headset.unplug();
  // The daemon answers nothing more on this connection.
  DWORD error = ERROR_SUCCESS;
  // Requests may still succeed for a moment after unplug, so up to 1000 are tried, stopping at the
  // first error.
  for (int i = 0; i < 1000 && error == ERROR_SUCCESS; ++i) error = device.GetEQState(state);
  EXPECT_EQ(error, ERROR_DEVICE_REMOVED);
  device.Close();
}

TEST(SocketPaths, Utf16RoundTrip) {
  // Covers plain ASCII, a two-byte UTF-8 sequence and a four-byte one.
  const std::string paths[] = {"/run/user/1000/quillon/alsa_output.usb-X", "/tmp/caf\xc3\xa9",
                               "/tmp/\xf0\x9f\x8e\xa7"};
  for (const std::string& p : paths) EXPECT_EQ(pathFromUtf16(pathToUtf16(p)), p);
  // "/tmp/" takes 5 units, and the four-byte character lies beyond 16 bits and takes a surrogate
  // pair: 5 + 2 = 7.
  EXPECT_EQ(pathToUtf16("/tmp/\xf0\x9f\x8e\xa7").size(), 7u);
}

}  // namespace
}  // namespace quillon
