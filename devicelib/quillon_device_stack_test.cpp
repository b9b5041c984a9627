// QuillonDevice against the driver's own request handling and event queue, reached through
// Win32Platform: every request and event crosses the code a driver host runs. Each case runs
// on every host the rigs below set up.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devicelib/device_detector.h"
#include "devicelib/device_test_support.h"
#include "devicelib/quillon_device.h"
#include "devicelib/win32/in_process_transport.h"
#include "driver/wdm/test_stack.h"
#include "platform/winsim/transport/winsim_transport.h"

namespace quillon {
namespace {

using namespace win32;
using namespace quillon::testing;

// A host of the driver with one headset attached, reached through a platform.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual WatchedPlatform& api() = 0;
  // The headset's control interface path (Win32 form).
  virtual const std::u16string& path() = 0;
  // Takes the headset away, as unplugging it does.
  virtual void detach() = 0;
};

class InProcessRig final : public Rig {
 public:
  WatchedPlatform& api() override { return api_; }
  const std::u16string& path() override { return headset_->path(); }
  void detach() override { transport_.detach(headset_); }

 private:
  WallClock clock_;
  InProcessTransport transport_{clock_};
  WatchedPlatform api_{transport_};
  std::shared_ptr<InProcessHeadset> headset_ =
      transport_.attach(u"USB\\VID_1234&PID_0001\\5&1A", u"Quillon Gaming Headset");
};

// The driver on the simulated kernel, with a simulated USB headset below it.
class WinsimRig final : public Rig {
 public:
  WinsimRig() {
    EXPECT_EQ(machine_.plug(), STATUS_SUCCESS);
    path_ = u"\\\\?\\" + machine_.controlPath().substr(4);
  }
  WatchedPlatform& api() override { return api_; }
  const std::u16string& path() override { return path_; }
  void detach() override { machine_.unplug(); }

 private:
  sonavex::testing::Machine machine_;
  WinsimTransport transport_{machine_.sys};
  WatchedPlatform api_{transport_};
  std::u16string path_;
};

struct RigKind {
  const char* name;
  std::function<std::unique_ptr<Rig>()> make;
};

const RigKind kRigs[] = {
    {"InProcess", [] { return std::make_unique<InProcessRig>(); }},
    {"SimulatedKernel", [] { return std::make_unique<WinsimRig>(); }},
};

class StackTest : public ::testing::TestWithParam<RigKind> {
 protected:
  std::unique_ptr<Rig> rig = GetParam().make();
  WatchedPlatform& api = rig->api();
  const WCHAR* path = rig->path().c_str();
};

TEST_P(StackTest, OnlyTheOtherClientHearsAChange) {
  QuillonDevice first(api), second(api);
  RecordingListener firstHeard, secondHeard;
  ASSERT_EQ(first.Open(path, &firstHeard), 0u);
  ASSERT_EQ(second.Open(path, &secondHeard), 0u);

  ASSERT_EQ(first.SetEQSingleBand(5, 4), 0u);
  auto heard = secondHeard.waitFor(1);
  EXPECT_EQ(heard[0].code, EQBandChanged);
  EXPECT_EQ(heard[0].bytes, (std::vector<unsigned char>{5, 0, 0, 0, 4, 0, 0, 0}));
  LONG level = 0;
  EXPECT_EQ(second.GetEQSingleBand(5, level), 0u);
  EXPECT_EQ(level, 4);

  // Records arrive in stream order, so neither client's next record is the echo of its own
  // change.
  ASSERT_EQ(second.SetDolbyState(1), 0u);
  EXPECT_EQ(firstHeard.waitFor(1)[0].code, DolbyStateChanged);
  ASSERT_EQ(first.EnableEQ(0), 0u);
  EXPECT_EQ(secondHeard.waitFor(2)[1].code, EQStateChanged);

  // A refused change raises nothing and reports the driver's error.
  EXPECT_EQ(first.SetEQSingleBand(3, 13), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(first.GetError(), ERROR_INVALID_PARAMETER);
}

TEST_P(StackTest, VersionLinksAndFormatsComeFromTheDriver) {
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

TEST_P(StackTest, OpenAndCloseRules) {
  QuillonDevice client(api);
  RecordingListener heard;
  EXPECT_EQ(client.Open(u"\\\\?\\USB#VID_1234&PID_0009#1#{d75cc945-5c6e-4f51-83eb-62fc117d7874}",
                        &heard),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(client.GetHandle(), INVALID_HANDLE_VALUE);

  // Opening twice leaves one events thread: the first one's handles are all closed.
  ASSERT_EQ(client.Open(path, &heard), 0u);
  ASSERT_EQ(client.Open(path, &heard), 0u);
  EXPECT_EQ(api.threadsStarted, 2);
  EXPECT_EQ(api.openHandleCount(), 5u);  // three events, the thread and the file

  // INVALID_HANDLE_VALUE is refused and the open handle kept.
  HANDLE open = client.GetHandle();
  EXPECT_EQ(client.Open(INVALID_HANDLE_VALUE, &heard), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client.GetHandle(), open);
  BOOL state = 0;
  EXPECT_EQ(client.GetEQState(state), 0u);

  client.Close();
  EXPECT_EQ(client.GetEQState(state), ERROR_INVALID_DATA);
  EXPECT_EQ(client.GetError(), ERROR_INVALID_DATA);
  EXPECT_EQ(api.openHandleCount(), 3u);

  // A null handle is adopted; its first read fails and the thread ends by itself.
  EXPECT_EQ(client.Open(static_cast<HANDLE>(nullptr), &heard), ERROR_INVALID_HANDLE);
  EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(client.GetHandle(), nullptr);
}

TEST_P(StackTest, AnAdoptedHandleSurvivesClose) {
  HANDLE adopted = api.CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(adopted, INVALID_HANDLE_VALUE);
  {
    QuillonDevice client(api);
    RecordingListener heard;
    ASSERT_EQ(client.Open(adopted, &heard), 0u);
    ASSERT_EQ(client.SetDolbyPL2State(1), 0u);
  }
  BOOL state = 0;
  DWORD returned = 0;
  EXPECT_TRUE(api.DeviceIoControl(adopted, IOCTL_QUILLON_GET_DOLBY_PL2_STATE, nullptr, 0, &state,
                                  sizeof state, &returned, nullptr));
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(api.CloseHandle(adopted));
  EXPECT_EQ(api.openHandleCount(), 0u);
}

TEST_P(StackTest, RecordsQueuedMeanwhileArriveTogetherInTheNextRead) {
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

TEST_P(StackTest, HeadsetRemovedWhileAReadIsPending) {
  QuillonDevice client(api);
  RecordingListener heard;
  ASSERT_EQ(client.Open(path, &heard), 0u);
  rig->detach();
  EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  BOOL state = 0;
  EXPECT_NE(client.GetEQState(state), 0u);
  client.Close();
  EXPECT_EQ(api.openHandleCount(), 3u);
  EXPECT_EQ(client.Open(path, &heard), ERROR_FILE_NOT_FOUND);
}

TEST_P(StackTest, RequestsOnOneThreadWhileEventsArriveOnAnother) {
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

TEST_P(StackTest, DetectorHandsOutAHandleAndSeesTheHeadsetGo) {
  ArrivalRecorder recorder;
  const DeviceFilter filter[] = {{kDeviceFilterInterfaceClass, kControlInterfaceClass}};
  DeviceDetector* detector = DeviceDetector::Create(api);
  ASSERT_EQ(detector->RegisterListener(&recorder, filter, 1), 0u);
  ASSERT_EQ(recorder.heard.size(), 1u);  // the listing is announced before registering returns
  DeviceInstance* headset = recorder.heard[0].device;
  HANDLE handle = detector->OpenDeviceHandle(headset, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  {
    QuillonDevice client(api);
    RecordingListener heard;
    ASSERT_EQ(client.Open(handle, &heard), 0u);
    WCHAR* version = nullptr;
    ASSERT_EQ(client.GetDriverVersion(&version), 0u);
    QuillonDevice::FreeArray(version);
    rig->detach();
    EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  }
  DeviceDetector::Destroy(detector);
  ASSERT_EQ(recorder.heard.size(), 2u);
  EXPECT_EQ(recorder.heard[1].kind, 'R');
  EXPECT_EQ(recorder.heard[1].device, headset);
  EXPECT_EQ(api.openHandleCount(), 0u);  // the detector closed the handle it gave out
}

INSTANTIATE_TEST_SUITE_P(Hosts, StackTest, ::testing::ValuesIn(kRigs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
