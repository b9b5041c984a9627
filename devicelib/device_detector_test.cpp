/*
 * Checks the detector from a listener's side: which events it hears, in what order, with which
 * device pointers, and when handles are closed. A recording listener collects the events, and a
 * settle step drains the detector's queue before they are compared. The parameterized test runs
 * the possible plug and unplug orders of two headsets against a small model, on two different
 * hosts. The remaining tests cover handles closed on removal, handles replaced when an interface
 * returns in place, and refused registrations.
 */
#include "devicelib/device_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/quillon_device.h"
#include "devicelib/win32/in_process_transport.h"
#include "driver/wdm/filter_device.h"
#include "platform/win32/scripted_transport.h"
#include "platform/win32/win32_platform.h"
#include "platform/winsim/kernel/pnp.h"
#include "platform/winsim/transport/winsim_transport.h"
#include "platform/winsim/usbaudio/usb_audio.h"

namespace quillon {
namespace {

using namespace win32;

const DeviceFilter kHeadsets[] = {{kDeviceFilterInterfaceClass, kControlInterfaceClass}};

// The name is copied during the callback; device is kept for comparing pointers and is null for
// 'E', where count is the field that matters.
struct Heard {
  char kind;  // 'A' arrival, 'R' removal, 'E' enumeration complete
  DeviceInstance* device;
  std::u16string name;
  unsigned int count;
};

// Recording happens on the detector's thread and reading on the test's, hence the mutex.
class Recorder : public DeviceDetectorListener {
 public:
  void OnDeviceArrived(DeviceInstance* device) override { add({'A', device, device->name, 0}); }
  void OnDeviceRemoved(DeviceInstance* device) override { add({'R', device, device->name, 0}); }
  bool OnDeviceHandleChanged(DeviceInstance* device, HANDLE inUse, HANDLE replacement) override {
    std::lock_guard lock(mutex);
    changes.push_back({inUse, replacement});
    return acceptReplacement;
  }
  void OnDeviceEnumerationComplete(unsigned int count) override {
    add({'E', nullptr, {}, count});
  }
  void add(Heard heard) {
    std::lock_guard lock(mutex);
    // Fails if an event is delivered on the thread that built the recorder, even while that thread
    // is blocked inside RegisterListener().
    EXPECT_NE(std::this_thread::get_id(), testThread);
    events.push_back(std::move(heard));
  }
  std::vector<Heard> taken() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Taken at construction, so the recorder has to be built on the thread that runs the test.
  std::thread::id testThread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<Heard> events;
  std::vector<std::pair<HANDLE, HANDLE>> changes;
  // Read by the detector's thread, so a test sets it before registering.
  bool acceptReplacement = true;
};

// Waits until the detector's thread has handled everything queued before this call.
void settle(DeviceDetector& detector) {
  // Both calls wait for the worker, and its queue is first in, first out, so when they return the
  // earlier tasks have run. The barrier is a local object and must be unregistered before it goes
  // out of scope.
  Recorder barrier;
  ASSERT_EQ(detector.RegisterListener(&barrier, kHeadsets, 1), 0u);
  ASSERT_EQ(detector.UnregisterListener(&barrier), 0u);
}

const std::u16string kNames[2] = {u"Headset A", u"Headset B"};
const std::u16string kInstances[2] = {u"USB\\VID_1234&PID_0001\\1",
                                      u"USB\\VID_1234&PID_0002\\1"};

// Where two headsets come and go: a platform over some host of the driver.
class Host {
 public:
  virtual ~Host() = default;
  virtual Win32Api& api() = 0;
  virtual void plug(int which) = 0;
  virtual void unplug(int which) = 0;
};

class InProcessHost final : public Host {
 public:
  Win32Api& api() override { return api_; }
  void plug(int which) override {
    headsets_[which] = transport_.attach(kInstances[which], kNames[which]);
  }
  void unplug(int which) override { transport_.detach(headsets_[which]); }

 private:
  // The transport refers to the clock and the platform to the transport, so this order of
  // declaration matters.
  WallClock clock_;
  InProcessTransport transport_{clock_};
  Win32Platform api_{transport_};
  std::shared_ptr<InProcessHeadset> headsets_[2];
};

// The filter driver over simulated USB headsets under the simulated Plug and Play manager.
class SimulatedKernelHost final : public Host {
 public:
  SimulatedKernelHost() {
    // Set before any headset is plugged, because the detector reads the name while it handles the
    // arrival.
    for (int i = 0; i < 2; ++i) transport_.setDescription(kInstances[i], kNames[i]);
  }
  // Removes headsets a test left plugged while the simulated system still exists; the members are
  // destroyed only after this body.
  ~SimulatedKernelHost() override {
    for (int i = 0; i < 2; ++i) {
      if (plugged_[i]) unplug(i);
    }
  }
  Win32Api& api() override { return api_; }
  void plug(int which) override {
    headsets_[which] = std::make_unique<winsim::UsbAudioHeadset>(
        kInstances[which], std::vector<std::u16string>{u"USB\\VID_1234&PID_0001"});
    ASSERT_EQ(system_.pnp().addDevice(driver_.get(), headsets_[which]->physical()),
              STATUS_SUCCESS);
    ASSERT_EQ(system_.pnp().startDevice(headsets_[which]->physical()), STATUS_SUCCESS);
    // Reached only when adding and starting both succeeded, since a failed ASSERT returns early;
    // the destructor therefore skips a headset that never started.
    plugged_[which] = true;
  }
  void unplug(int which) override {
    // Follows the order Windows uses for a device pulled out without warning: surprise removal
    // first, then the removal itself.
    system_.pnp().surpriseRemoveDevice(headsets_[which]->physical());
    system_.pnp().removeDevice(headsets_[which]->physical());
    plugged_[which] = false;
  }

 private:
  // Declared first, so it outlives the driver, the headsets and the transport that work on it.
  winsim::System system_;
  std::unique_ptr<winsim::DRIVER_OBJECT> driver_ =
      winsim::loadDriver(u"sonavex", sonavex::DriverEntry);
  std::unique_ptr<winsim::UsbAudioHeadset> headsets_[2];
  bool plugged_[2] = {false, false};
  WinsimTransport transport_{system_};
  Win32Platform api_{transport_};
};

struct HostKind {
  const char* name;
  std::function<std::unique_ptr<Host>()> make;
};

class EveryOrder : public ::testing::TestWithParam<HostKind> {};

// Runs 6 orders with 5 registration points each, 30 runs per host, each with a new host and
// detector so that no state carries over.
TEST_P(EveryOrder, TwoHeadsetsPluggedAndUnpluggedAreEachAnnouncedOnce) {
  // Steps: 0 plugs A, 1 plugs B, 2 unplugs A, 3 unplugs B; each device is plugged before it is
  // unplugged. The listener registers before step `registerAt`.
  std::vector<std::vector<int>> orders;
  // Must start sorted, because next_permutation() stops after the last order and would miss the
  // ones before its start.
  std::vector<int> steps = {0, 1, 2, 3};
  do {
    auto at = [&](int s) { return std::find(steps.begin(), steps.end(), s) - steps.begin(); };
    if (at(0) < at(2) && at(1) < at(3)) orders.push_back(steps);
  } while (std::next_permutation(steps.begin(), steps.end()));
  // Of the 24 permutations, half have A plugged before it is unplugged, and half of those do the
  // same for B, which leaves 6.
  ASSERT_EQ(orders.size(), 6u);

  for (const auto& order : orders) {
    // Goes one past the last step: at order.size() the listener registers after both headsets have
    // gone and hears just an enumeration of 0.
    for (size_t registerAt = 0; registerAt <= order.size(); ++registerAt) {
      SCOPED_TRACE(::testing::Message() << "order " << order[0] << order[1] << order[2]
                                        << order[3] << ", registered before step " << registerAt);
      std::unique_ptr<Host> host = GetParam().make();
      DeviceDetector* detector = DeviceDetector::Create(host->api());
      ASSERT_NE(detector, nullptr);
      Recorder recorder;
      // The model: what the listener must hear, as (kind, device index or count).
      std::vector<std::pair<char, int>> expected;
      bool present[2] = {false, false};
      auto registerNow = [&] {
        ASSERT_EQ(detector->RegisterListener(&recorder, kHeadsets, 1), 0u);
        int count = 0;
        // The listing announces present headsets in the order they appeared.
        std::vector<int> byArrival;
        for (int step : order) {
          // Walks the whole order, but present[] drops headsets not plugged yet or already gone.
          // For order 1, 0, 2, 3 registered before step 2 this gives B, then A, then an
          // enumeration of 2.
          if (step < 2 && present[step]) byArrival.push_back(step);
        }
        for (int i : byArrival) {
          expected.push_back({'A', i});
          ++count;
        }
        expected.push_back({'E', count});
      };
      bool registered = false;
      for (size_t s = 0; s < order.size(); ++s) {
        if (s == registerAt) {
          registerNow();
          registered = true;
        }
        int step = order[s];
        // Steps 0 and 2 give headset 0, steps 1 and 3 give headset 1.
        int which = step % 2;
        if (step < 2) {
          host->plug(which);
          present[which] = true;
          if (registered) expected.push_back({'A', which});
        } else {
          host->unplug(which);
          present[which] = false;
          if (registered) expected.push_back({'R', which});
        }
      }
      if (!registered) registerNow();
      // Unplugging may return before the detector's thread has handled the notification, so the
      // events are read only after this.
      settle(*detector);

      auto heard = recorder.taken();
      ASSERT_EQ(heard.size(), expected.size());
      // Filled by the arrival and checked by the removal, so a second arrival or a removal with
      // another pointer fails.
      DeviceInstance* instanceOf[2] = {nullptr, nullptr};
      for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].kind, expected[i].first) << "event " << i;
        if (heard[i].kind == 'E') {
          EXPECT_EQ(heard[i].count, static_cast<unsigned>(expected[i].second));
          continue;
        }
        int which = expected[i].second;
        EXPECT_EQ(heard[i].name, kNames[which]);
        if (heard[i].kind == 'A') {
          EXPECT_EQ(instanceOf[which], nullptr) << "arrived twice";
          instanceOf[which] = heard[i].device;
        } else {
          EXPECT_EQ(heard[i].device, instanceOf[which]) << "removal names another instance";
        }
      }
      // Comes before the end of the scope because the detector still uses the host's platform and
      // the recorder.
      DeviceDetector::Destroy(detector);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, EveryOrder,
    ::testing::Values(HostKind{"InProcess", [] { return std::make_unique<InProcessHost>(); }},
                      HostKind{"SimulatedKernel",
                               [] { return std::make_unique<SimulatedKernelHost>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one handle from opening to removal without the test ever closing it; the detector has to
// do that.
TEST(DeviceDetector, HandlesAreOpenedForTheListenerAndClosedWhenTheHeadsetGoes) {
  WallClock clock;
  InProcessTransport transport(clock);
  Win32Platform api(transport);
  auto headset = transport.attach(u"USB\\VID_1234&PID_0001\\1", u"Headset");
  DeviceDetector* detector = DeviceDetector::Create(api);
  Recorder recorder;
  ASSERT_EQ(detector->RegisterListener(&recorder, kHeadsets, 1), 0u);
  settle(*detector);
  DeviceInstance* instance = recorder.taken().at(0).device;

  HANDLE handle = detector->OpenDeviceHandle(instance, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  {
    // The inner scope destroys the client before the handles are counted, which shows that Open()
    // with an existing handle does not take over closing it.
    QuillonDevice client(api);
    ASSERT_EQ(client.Open(handle, nullptr), 0u);
    WCHAR* version = nullptr;
    ASSERT_EQ(client.GetDriverVersion(&version), 0u);
    QuillonDevice::FreeArray(version);
  }
  EXPECT_EQ(headset->events.handleCount(), 1u);  // the client left the adopted handle open

  transport.detach(headset);
  settle(*detector);
  EXPECT_EQ(recorder.taken().back().kind, 'R');
  EXPECT_EQ(headset->events.handleCount(), 0u);
  // The pointer is still valid after the removal, so the refusal comes from the entry no longer
  // being present: ERROR_DEVICE_REMOVED, not ERROR_INVALID_PARAMETER.
  EXPECT_EQ(detector->OpenDeviceHandle(instance, GENERIC_READ, 0, nullptr, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.GetLastError(), ERROR_DEVICE_REMOVED);
  DeviceDetector::Destroy(detector);
  EXPECT_EQ(api.openHandleCount(), 0u);
}

// Runs once with the listener taking the replacement and once with it refusing, since a different
// handle is closed in each case.
TEST(DeviceDetector, AnInterfaceBackInPlaceOffersReplacementHandles) {
  const std::u16string path = u"\\\\?\\usb#vid_1234&pid_0001#1#{d75cc945}";
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    ScriptedTransport transport;
    Win32Platform api(transport);
    auto before = transport.plug(kControlInterfaceClass, {path, u"1", u"Headset"});
    DeviceDetector* detector = DeviceDetector::Create(api);
    Recorder recorder;
    recorder.acceptReplacement = accept;
    ASSERT_EQ(detector->RegisterListener(&recorder, kHeadsets, 1), 0u);
    settle(*detector);
    DeviceInstance* instance = recorder.taken().at(0).device;
    HANDLE inUse = detector->OpenDeviceHandle(instance, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                              FILE_FLAG_OVERLAPPED);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);

    // The same path is plugged again with no unplug between, so the detector still has it as
    // present and treats the arrival as a return in place.
    auto after = transport.plug(kControlInterfaceClass, {path, u"1", u"Headset"});
    settle(*detector);
    // Read without the recorder's mutex, which works because settle() has waited for the callback
    // to finish.
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].first, inUse);
    // Only one handle stays open: the replacement when taken, else the old one.
    EXPECT_EQ(before->openFiles(), accept ? 0u : 1u);
    EXPECT_EQ(after->openFiles(), accept ? 1u : 0u);
    EXPECT_EQ(recorder.taken().size(), 2u);  // the arrival and the enumeration, nothing more
    DeviceDetector::Destroy(detector);
    // Destroying closes whichever of the two handles was kept, so both counts end at 0.
    EXPECT_EQ(after->openFiles(), 0u);
    EXPECT_EQ(before->openFiles(), 0u);
  }
}

TEST(DeviceDetector, RefusesBadRegistrationsAndStopsCallingAfterDestroy) {
  ScriptedTransport transport;
  Win32Platform api(transport);
  DeviceDetector* detector = DeviceDetector::Create(api);
  Recorder recorder;
  // Kind 1 differs from kDeviceFilterInterfaceClass, which is 0, while the class itself is one the
  // detector could watch.
  const DeviceFilter otherKind[] = {{1, kControlInterfaceClass}};
  EXPECT_EQ(detector->RegisterListener(nullptr, kHeadsets, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(detector->RegisterListener(&recorder, kHeadsets, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(detector->RegisterListener(&recorder, otherKind, 1), ERROR_INVALID_PARAMETER);
  // Shows that the refused calls left no registration behind.
  EXPECT_EQ(detector->UnregisterListener(&recorder), ERROR_NOT_FOUND);

  ASSERT_EQ(detector->RegisterListener(&recorder, kHeadsets, 1), 0u);
  transport.plug(KSCATEGORY_AUDIO, {u"\\\\?\\audio", u"2", u"Speakers"});  // not asked for
  DeviceDetector::Destroy(detector);
  // The notifications were unregistered by Destroy(), so this arrival must not reach the recorder,
  // which is still alive to notice it.
  transport.plug(kControlInterfaceClass, {u"\\\\?\\late", u"3", u"Late"});
  auto heard = recorder.taken();
  // The one event is the enumeration from registering with nothing plugged; neither the other
  // class nor the late headset adds to it.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].kind, 'E');
  EXPECT_EQ(heard[0].count, 0u);
}

}  // namespace
}  // namespace quillon
