// QuillonDevice against the driver's own request handler and event queue, reached through
// Win32Platform: every request and event crosses the code a driver host runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "devicelib/device_test_support.h"
#include "devicelib/quillon_device.h"
#include "devicelib/win32/in_process_transport.h"

namespace quillon {
namespace {

using namespace win32;
using namespace quillon::testing;

class StackTest : public ::testing::Test {
 protected:
  WallClock clock;
  InProcessTransport transport{clock};
  WatchedPlatform api{transport};
  std::shared_ptr<InProcessHeadset> headset =
      transport.attach(u"USB\\VID_1234&PID_0001\\5&1A", u"Quillon Gaming Headset");
  const WCHAR* path = headset->path().c_str();
};

TEST_F(StackTest, OnlyTheOtherClientHearsAChange) {
  QuillonDevice sender(api), other(api);
  RecordingListener senderHeard, otherHeard;
  ASSERT_EQ(sender.Open(path, &senderHeard), 0u);
  ASSERT_EQ(other.Open(path, &otherHeard), 0u);

  ASSERT_EQ(sender.SetEQSingleBand(5, 4), 0u);
  auto heard = otherHeard.waitFor(1);
  EXPECT_EQ(heard[0].code, EQBandChanged);
  EXPECT_EQ(heard[0].bytes, (std::vector<unsigned char>{5, 0, 0, 0, 4, 0, 0, 0}));
  LONG level = 0;
  EXPECT_EQ(other.GetEQSingleBand(5, level), 0u);
  EXPECT_EQ(level, 4);

  // An event nobody sent reaches both, in stream order: the sender's first record is it.
  const uint32_t mask[2] = {0x3F, 1};
  headset->events.raiseEvent(ChannelMaskChanged, mask, sizeof mask, nullptr);
  EXPECT_EQ(senderHeard.waitFor(1)[0].code, ChannelMaskChanged);
  EXPECT_EQ(otherHeard.waitFor(2)[1].code, ChannelMaskChanged);

  // A refused change raises nothing and reports the driver's error.
  EXPECT_EQ(sender.SetEQSingleBand(3, 13), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sender.GetError(), ERROR_INVALID_PARAMETER);
}

TEST_F(StackTest, VersionLinksAndFormatsComeFromTheDriver) {
  QuillonDevice client(api);
  ASSERT_EQ(client.Open(path, nullptr), 0u);

  WCHAR* version = nullptr;
  ASSERT_EQ(client.GetDriverVersion(&version), 0u);
  EXPECT_EQ(std::u16string(version), u"1.0.0.30");
  EXPECT_EQ(version[8], 0);
  QuillonDevice::FreeArray(version);

  WCHAR* link = nullptr;
  ASSERT_EQ(client.GetAudioInterface(&link), 0u);
  EXPECT_EQ(std::u16string(link).substr(0, 4), u"\\\\?\\");
  QuillonDevice::FreeArray(link);

  const GUID notExposed = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  link = reinterpret_cast<WCHAR*>(1);
  EXPECT_EQ(client.GetInterfaceLink(&notExposed, &link), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(client.GetError(), ERROR_FILE_NOT_FOUND);

  _QuillonSupportedDataFormats* formats = nullptr;
  ASSERT_EQ(client.GetDataFormatRange(&formats), 0u);
  EXPECT_EQ(formats->size, 48u);
  EXPECT_EQ(formats->maskCount, 5u);
  EXPECT_EQ(formats->masks[4], 0x63Fu);
  QuillonDevice::Free(formats);
}

TEST_F(StackTest, RecordsQueuedMeanwhileArriveTogetherInTheNextRead) {
  QuillonDevice sender(api), reader(api);
  RecordingListener heard;
  // The reader's first delivery blocks until the sender has made two more changes, which the
  // driver queues for the reader's next read.
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  heard.beforeEach = [&](QuillonDriverEvents code) {
    if (code != DolbyStateChanged) return;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
  };
  ASSERT_EQ(sender.Open(path, nullptr), 0u);
  ASSERT_EQ(reader.Open(path, &heard), 0u);
  ASSERT_EQ(sender.SetDolbyState(1), 0u);
  ASSERT_EQ(sender.SetEQSingleBand(3, 12), 0u);
  ASSERT_EQ(sender.EnableEQ(0), 0u);
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  released.notify_all();
  auto records = heard.waitFor(3);
  EXPECT_EQ(records[1].code, EQBandChanged);
  EXPECT_EQ(records[2].code, EQStateChanged);
  EXPECT_EQ(records[2].payload - records[1].payload, 16 + 8);
  EXPECT_EQ(records[1].bytes, (std::vector<unsigned char>{3, 0, 0, 0, 12, 0, 0, 0}));
  EXPECT_EQ(records[2].bytes, (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST_F(StackTest, HeadsetRemovedWhileAReadIsPending) {
  QuillonDevice client(api);
  RecordingListener heard;
  ASSERT_EQ(client.Open(path, &heard), 0u);
  ASSERT_EQ(headset->events.totalPending(), 1u);
  transport.detach(headset);
  EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  BOOL state = 0;
  EXPECT_EQ(client.GetEQState(state), ERROR_DEVICE_REMOVED);
  client.Close();
  EXPECT_EQ(headset->events.handleCount(), 0u);
  // The path is gone for new opens.
  EXPECT_EQ(client.Open(path, &heard), ERROR_FILE_NOT_FOUND);
}

TEST_F(StackTest, CloseCancelsThePendingReadAndFreesTheDriverHandle) {
  {
    QuillonDevice client(api);
    RecordingListener heard;
    ASSERT_EQ(client.Open(path, &heard), 0u);
    EXPECT_EQ(headset->events.handleCount(), 1u);
    EXPECT_EQ(headset->events.totalPending(), 1u);
  }
  EXPECT_EQ(headset->events.handleCount(), 0u);
  EXPECT_EQ(headset->events.totalPending(), 0u);
  EXPECT_EQ(api.openHandleCount(), 0u);
}

TEST_F(StackTest, RequestsOnOneThreadWhileEventsArriveOnAnother) {
  QuillonDevice sender(api), reader(api);
  RecordingListener heard;
  ASSERT_EQ(sender.Open(path, nullptr), 0u);
  ASSERT_EQ(reader.Open(path, &heard), 0u);
  std::thread changes([&] {
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(sender.SetEQSingleBand(static_cast<DWORD>(i % 10), i % 25 - 12), 0u);
    }
    ASSERT_EQ(sender.SetDolbyPL2Auto(1), 0u);
  });
  LONG bands[10];
  for (int i = 0; i < 300; ++i) ASSERT_EQ(reader.GetEQBands(bands), 0u);
  changes.join();
  // The driver keeps at most 100 records for a slow reader and drops the oldest, so the last
  // change always arrives.
  auto records = heard.waitForCode(PL2AutoChanged);
  EXPECT_EQ(records.back().code, PL2AutoChanged);
  ASSERT_EQ(reader.GetEQBands(bands), 0u);
  EXPECT_EQ(bands[9], 299 % 25 - 12);
}

}  // namespace
}  // namespace quillon
