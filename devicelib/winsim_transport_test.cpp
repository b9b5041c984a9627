// The Win32 seam over the simulated kernel: a small kernel driver on a simulated device
// answers one request and holds reads until the test delivers bytes, so every call crosses
// the simulated I/O manager and Plug and Play manager.
#include "platform/winsim/transport/winsim_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "devicelib/device_detector.h"
#include "devicelib/device_test_support.h"
#include "devicelib/quillon_device.h"
#include "platform/winsim/kernel/io_manager.h"
#include "platform/winsim/kernel/pnp.h"

namespace quillon {
namespace {

using namespace win32;
using namespace quillon::testing;
using winsim::DEVICE_OBJECT;
using winsim::IRP;

// Reads the driver holds, with their cancel routine set.
struct HeldReads {
  // Guards irps. A read in the list is not completed yet, and whoever claims it must complete it
  // exactly once.
  std::mutex mutex;
  std::vector<IRP*> irps;
};
// The driver routines are plain functions with no pointer to the fixture, so SetUp publishes its
// list here and TearDown clears it.
HeldReads* gHeld = nullptr;

// The result is written before IoCompleteRequest, since the IRP no longer belongs to the driver
// afterwards. For the same reason the status returned comes from the parameter.
NTSTATUS completeIrp(IRP* irp, NTSTATUS status, winsim::ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  winsim::IoCompleteRequest(irp, winsim::IO_NO_INCREMENT);
  return status;
}

// Entered with the cancel spin lock held. It is released before the mutex is taken, so this
// routine does not hold both.
void cancelHeld(DEVICE_OBJECT*, IRP* irp) {
  winsim::IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard lock(gHeld->mutex);
    std::erase(gHeld->irps, irp);
  }
  completeIrp(irp, STATUS_CANCELLED);
}

// Takes the held reads of file (or all) that the driver can still claim.
std::vector<IRP*> claimHeld(winsim::FILE_OBJECT* file) {
  // The claimed reads are returned for the caller to complete, which then happens without the
  // mutex held.
  std::vector<IRP*> claimed;
  std::lock_guard lock(gHeld->mutex);
  for (auto it = gHeld->irps.begin(); it != gHeld->irps.end();) {
    IRP* irp = *it;
    bool match = !file || winsim::IoGetCurrentIrpStackLocation(irp)->FileObject == file;
    // Clearing the cancel routine decides who owns the read. A null result means cancellation has
    // already taken it, so it stays listed for cancelHeld to remove and complete.
    if (match && winsim::IoSetCancelRoutine(irp, nullptr)) {
      claimed.push_back(irp);
      it = gHeld->irps.erase(it);
    } else {
      ++it;
    }
  }
  return claimed;
}

NTSTATUS dispatch(DEVICE_OBJECT*, IRP* irp) {
  auto* location = winsim::IoGetCurrentIrpStackLocation(irp);
  switch (location->MajorFunction) {
    case winsim::IRP_MJ_CLEANUP:
      // Closing a file ends the reads made through it; those of other open files stay held.
      for (IRP* held : claimHeld(location->FileObject)) completeIrp(held, STATUS_CANCELLED);
      return completeIrp(irp, STATUS_SUCCESS);
    case winsim::IRP_MJ_DEVICE_CONTROL: {
      if (location->Parameters.DeviceIoControl.IoControlCode != IOCTL_QUILLON_GET_CHANNEL_MASK) {
        // The client sees this status as ERROR_INVALID_FUNCTION, which the EnableEQ check below
        // relies on.
        return completeIrp(irp, STATUS_NOT_IMPLEMENTED);
      }
      if (location->Parameters.DeviceIoControl.OutputBufferLength < 4) {
        return completeIrp(irp, STATUS_BUFFER_TOO_SMALL);
      }
      const uint32_t mask = 0x3F;
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &mask, 4);
      // The count of 4 tells the I/O manager how much of the system buffer to copy back.
      return completeIrp(irp, STATUS_SUCCESS, 4);
    }
    case winsim::IRP_MJ_READ: {
      if (location->Parameters.Read.Length < kMinReadLength) {
        return completeIrp(irp, STATUS_BUFFER_TOO_SMALL);
      }
      // Marked before the read is listed, because another thread may complete it as soon as the
      // mutex is free. From here on the function has to return STATUS_PENDING.
      winsim::IoMarkIrpPending(irp);
      bool cancelNow = false;
      {
        std::lock_guard lock(gHeld->mutex);
        gHeld->irps.push_back(irp);
        winsim::IoSetCancelRoutine(irp, cancelHeld);
        // The read may have been cancelled before its cancel routine was set, and then nobody
        // would call it. Getting the routine back means this thread must finish the read; null
        // means cancelHeld is already doing so.
        if (irp->Cancel && winsim::IoSetCancelRoutine(irp, nullptr)) {
          // The mutex has been held since push_back, so the last entry is still this read.
          gHeld->irps.pop_back();
          cancelNow = true;
        }
      }
      if (cancelNow) completeIrp(irp, STATUS_CANCELLED);
      return STATUS_PENDING;
    }
    default:
      return completeIrp(irp, STATUS_SUCCESS);
  }
}

NTSTATUS entry(winsim::DRIVER_OBJECT* driver, winsim::UNICODE_STRING*) {
  for (auto& function : driver->MajorFunction) function = dispatch;
  return STATUS_SUCCESS;
}

// Builds a simulated system with one device whose control interface is registered but not yet
// enabled. Tests call setInterface to make it arrive or go.
class WinsimSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    gHeld = &held;
    driver = winsim::loadDriver(u"control", entry);
    physical = sys.pnp().createPhysicalDevice(u"USB\\VID_1234&PID_0001\\7",
                                              {u"USB\\VID_1234&PID_0001"});
    ASSERT_EQ(winsim::IoCreateDevice(driver.get(), 0, nullptr, 0x22, 0, false, &device),
              STATUS_SUCCESS);
    // Makes reads use a system buffer, which is where deliver writes its bytes.
    device->Flags |= winsim::DO_BUFFERED_IO;
    ASSERT_NE(winsim::IoAttachDeviceToDeviceStack(device, physical), nullptr);
    transport.setDescription(u"USB\\VID_1234&PID_0001\\7", u"Quillon Gaming Headset");
    ASSERT_EQ(winsim::IoRegisterDeviceInterface(physical, &kControlInterfaceClass, nullptr, &link),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    winsim::RtlFreeUnicodeString(&link);
    winsim::IoDetachDevice(physical);
    winsim::IoDeleteDevice(device);
    gHeld = nullptr;
  }
  void setInterface(bool enable) {
    ASSERT_TRUE(NT_SUCCESS(winsim::IoSetDeviceInterfaceState(&link, enable)));
  }
  std::u16string path() const {
    // The kernel's link name and the Win32 path differ in their first four characters, so that
    // prefix is replaced and the rest kept.
    return u"\\\\?\\" + std::u16string(winsim::view(link)).substr(4);
  }
  // Completes every read held at that moment with the same bytes. It spins until there is one,
  // since the client issues its read on its own thread. The bytes must fit the length the client
  // asked for.
  void deliver(const std::vector<unsigned char>& bytes) {
    std::vector<IRP*> claimed;
    while ((claimed = claimHeld(nullptr)).empty()) std::this_thread::yield();
    for (IRP* irp : claimed) {
      std::memcpy(irp->AssociatedIrp.SystemBuffer, bytes.data(), bytes.size());
      completeIrp(irp, STATUS_SUCCESS, bytes.size());
    }
  }

  // Members are destroyed in reverse order, so the system outlives the transport and platform
  // built on it.
  winsim::System sys;
  HeldReads held;
  std::unique_ptr<winsim::DRIVER_OBJECT> driver;
  DEVICE_OBJECT* physical = nullptr;
  DEVICE_OBJECT* device = nullptr;
  winsim::UNICODE_STRING link{};
  WinsimTransport transport{sys};
  WatchedPlatform api{transport};
};

TEST_F(WinsimSeam, ClientRequestsAndEventsCrossTheIoManager) {
  setInterface(true);
  QuillonDevice client(api);
  RecordingListener heard;
  ASSERT_EQ(client.Open(path().c_str(), &heard), 0u);
  DWORD mask = 0;
  EXPECT_EQ(client.GetChannelMask(mask), 0u);
  EXPECT_EQ(mask, 0x3Fu);
  EXPECT_EQ(client.EnableEQ(1), ERROR_INVALID_FUNCTION);

  EventRecordHeader header{SpeakerConfigChanged, 8, 0};
  // 16 bytes of header and 8 of payload make 24. Byte 16 is thus the first payload byte, seen
  // below as bytes[0].
  std::vector<unsigned char> bytes(24, 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  bytes[16] = 8;
  deliver(bytes);
  auto records = heard.waitFor(1);
  EXPECT_EQ(records[0].code, SpeakerConfigChanged);
  EXPECT_EQ(records[0].bytes[0], 8);

  client.Close();
  // Close must not leave a read with the driver.
  EXPECT_TRUE(held.irps.empty());
  EXPECT_EQ(api.openHandleCount(), 3u);  // the client's three events
}

TEST_F(WinsimSeam, MissingPathAndRemovalWhileAReadIsPending) {
  QuillonDevice client(api);
  RecordingListener heard;
  EXPECT_EQ(client.Open(path().c_str(), &heard), ERROR_FILE_NOT_FOUND);  // not enabled yet
  setInterface(true);
  ASSERT_EQ(client.Open(path().c_str(), &heard), 0u);
  // The device goes: its interface is disabled and the driver cancels what it holds.
  setInterface(false);
  for (IRP* irp : claimHeld(nullptr)) completeIrp(irp, STATUS_CANCELLED);
  // The client's thread has to end by itself once its read is cancelled, before Close is called.
  EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  client.Close();
  EXPECT_EQ(client.GetHandle(), INVALID_HANDLE_VALUE);
}

TEST_F(WinsimSeam, DetectorFollowsThePlugAndPlayManager) {
  ArrivalRecorder recorder;
  const DeviceFilter filter[] = {{kDeviceFilterInterfaceClass, kControlInterfaceClass}};
  DeviceDetector* detector = DeviceDetector::Create(api);
  // Registered while the interface is still disabled, so its arrival is heard as a change.
  ASSERT_EQ(detector->RegisterListener(&recorder, filter, 1), 0u);
  setInterface(true);
  setInterface(false);
  DeviceDetector::Destroy(detector);  // handles what was queued before it returns
  ASSERT_EQ(recorder.heard.size(), 2u);
  EXPECT_EQ(recorder.heard[0].kind, 'A');
  EXPECT_EQ(recorder.heard[1].kind, 'R');
  // The removal must name the same device as the arrival, so a listener can match the two.
  EXPECT_EQ(recorder.heard[1].device, recorder.heard[0].device);
  EXPECT_EQ(recorder.heard[0].name, u"Quillon Gaming Headset");
}

}  // namespace
}  // namespace quillon
