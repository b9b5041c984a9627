// Entry, add device, the control interface, pass-through, Plug and Play and power.
#include <gtest/gtest.h>

#include <thread>

#include "driver/wdm/test_stack.h"

namespace sonavex {
namespace {

using testing::Machine;

TEST(AddDevice, MatchesTheHardwareIdTableCaseInsensitively) {
  struct Case {
    const char16_t* id;
    LONG volumeNode;
    const char16_t* prefix;
  };
  const Case cases[] = {
      {u"USB\\VID_6F3D&PID_5E02&REV_0102", 8, u"USB\\VID_6F3D&PID_5E02"},
      {u"usb\\vid_6f3d&pid_5e02", 8, u"USB\\VID_6F3D&PID_5E02"},
      {u"USB\\VID_6F3D&PID_5E04&MI_00", -1, u"USB\\VID_6F3D&PID_5E04"},
      {u"USB\\VID_1234&PID_5E02", -1, u""},
      {u"USB\\VID_6F3D&PID_5E0", -1, u""},  // shorter than every prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
    Machine m(c.id);
    ASSERT_EQ(m.plug(), STATUS_SUCCESS);
    EXPECT_EQ(m.filter().core.row().volumeNode, c.volumeNode);
    EXPECT_EQ(m.filter().core.row().idPrefix, c.prefix);
    EXPECT_EQ(m.filter().self->DeviceType, m.headset->function()->DeviceType);
  }
}

TEST(AddDevice, EveryMissingAllocationFailsCleanly) {
  // Fail the k-th pool allocation of add device and start until plugging succeeds; the
  // System's leak check at the end of each round proves nothing is kept.
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    Machine m;
    m.sys.faults().failNth(Fault::Pool, k);
    const NTSTATUS status = m.plug();
    const bool fired = m.sys.faults().failed(Fault::Pool) > 0;
    m.sys.faults().reset();
    if (!fired) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_GE(k, 4u);  // the device, its interface link and the hardware-ID buffer came first
      break;
    }
    if (NT_SUCCESS(status)) continue;  // a failure the driver absorbs (the interface link)
    EXPECT_TRUE(status == STATUS_INSUFFICIENT_RESOURCES) << std::hex << status;
    ASSERT_LT(k, 50u);
  }
}

TEST(ControlInterface, OpensStayInTheFilterAndEventsReachOtherHandles) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  FILE_OBJECT* sender = m.openControl();
  FILE_OBJECT* listener = m.openControl();
  EXPECT_TRUE(m.headset->controlCodesSeen().empty());

  // A read too small is refused with the needed size and changes nothing.
  uint8_t small[100];
  auto refused = ioRead(listener, small, sizeof small)->wait();
  EXPECT_EQ(refused.Status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(refused.Information, 128u);

  uint8_t buffer[1024];
  auto senderRead = ioRead(sender, buffer, sizeof buffer);
  uint8_t listened[1024];
  auto read = ioRead(listener, listened, sizeof listened);
  EXPECT_EQ(read->returned(), STATUS_PENDING);

  const int32_t band[2] = {5, 4};
  EXPECT_EQ(m.control(sender, quillon::IOCTL_QUILLON_SET_EQ_SINGLE_BAND, band, sizeof band, nullptr, 0).Status,
            STATUS_SUCCESS);
  const auto result = read->wait();
  ASSERT_EQ(result.Status, STATUS_SUCCESS);
  auto events = testing::parseEvents(listened, result.Information);
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_EQ(events.list[0].first, quillon::EQBandChanged);
  EXPECT_FALSE(senderRead->done());  // the sender hears nothing of its own change

  // Cleanup cancels the sender's read.
  m.close(sender);
  EXPECT_EQ(senderRead->wait().Status, STATUS_CANCELLED);
}

TEST(ControlInterface, WarningsNeverCarryMoreThanTheCallersBuffer) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  FILE_OBJECT* control = m.openControl();
  uint8_t out[20];
  std::memset(out, 0xAB, sizeof out);
  auto result = m.control(control, quillon::IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, nullptr, 0, out, sizeof out);
  EXPECT_EQ(result.Status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(result.Information, 0u);
  EXPECT_EQ(out[0], 0xAB);
}

TEST(ControlInterface, CancelledReadsCompleteOnceAndReadsOnOtherHandlesAreRefused) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  FILE_OBJECT* control = m.openControl();
  FILE_OBJECT* filter = m.openFilter();
  uint8_t buffer[256];
  EXPECT_EQ(ioRead(filter, buffer, sizeof buffer)->wait().Status, STATUS_NOT_FOUND);
  for (int i = 0; i < 50; ++i) {
    auto read = ioRead(control, buffer, sizeof buffer);
    std::thread raiser([&] {
      const int32_t on = 1;
      m.filter().core.events.raiseEvent(quillon::DolbyStateChanged, &on, 4, nullptr);
    });
    ioCancel(control);
    raiser.join();
    const NTSTATUS status = read->wait().Status;
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED);
  }
}

TEST(ControlInterface, ReadsWhoseBufferCannotBeMappedFailWithTheMappingStatus) {
  struct Case {
    const char* name;
    Fault fault;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"no memory for the mapping", Fault::MdlAllocate, STATUS_NO_MEMORY},
      {"pages cannot be locked", Fault::MdlLock, STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ASSERT_EQ(m.plug(), STATUS_SUCCESS);
    FILE_OBJECT* control = m.openControl();
    uint8_t buffer[128];
    m.sys.faults().failNth(c.fault, 1);
    auto read = ioRead(control, buffer, sizeof buffer)->wait();
    EXPECT_EQ(read.Status, c.status);
    EXPECT_EQ(read.Information, 0u);
    // The handle became a reader: an event raised now is kept for its next read, which then
    // cannot be mapped either and fails without losing the queue's order.
    const int32_t on = 1;
    m.filter().core.events.raiseEvent(quillon::DolbyStateChanged, &on, 4, nullptr);
    m.sys.faults().failNth(Fault::MdlMap, 1);
    EXPECT_EQ(ioRead(control, buffer, sizeof buffer)->wait().Status, STATUS_UNSUCCESSFUL);
    m.sys.faults().reset();
  }
}

TEST(Worker, ActiveChannelsAreAnnouncedAndAgeOutOnTheSimulatedClock) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  FILE_OBJECT* control = m.openControl();
  uint8_t buffer[128];
  auto read = ioRead(control, buffer, sizeof buffer);
  FILE_OBJECT* filter = m.openFilter();
  FILE_OBJECT* pin = nullptr;
  ASSERT_EQ(m.openPin(filter, pinCreateName(kUsbRenderPin, pcmFormat(48000, 6, 16, 0x3F), true), &pin),
            STATUS_SUCCESS);
  std::vector<uint8_t> centre(480 * 12, 0);
  for (size_t frame = 0; frame < 480; ++frame) {
    const int16_t s = frame % 2 ? 3000 : -3000;
    std::memcpy(&centre[frame * 12 + 4], &s, 2);  // channel 2: front centre
  }
  KSSTREAM_HEADER header;
  ASSERT_EQ(m.write(pin, centre, &header).Status, STATUS_SUCCESS);

  // The worker combines the stream's channels: front centre only.
  auto heard = read->wait();
  auto events = testing::parseEvents(buffer, heard.Information);
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_EQ(events.list[0].first, quillon::ChannelMaskChanged);
  const uint32_t centreOnly[2] = {0x4, 0};
  EXPECT_EQ(std::memcmp(events.list[0].second.data(), centreOnly, 8), 0);

  // Three quiet seconds are not yet more than three; the next tick ages the stream out.
  read = ioRead(control, buffer, sizeof buffer);
  m.sys.advanceTime(30000000);
  m.sys.advanceTime(30000000);
  heard = read->wait();
  events = testing::parseEvents(buffer, heard.Information);
  ASSERT_EQ(events.list.size(), 1u);
  const uint32_t silent[2] = {0, 0};
  EXPECT_EQ(std::memcmp(events.list[0].second.data(), silent, 8), 0);
  EXPECT_EQ(m.filter().core.settings.activeChannelMask.load(), 0u);
}

TEST(PassThrough, HandshakeIsRefusedAndUnknownCodesGoDown) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  FILE_OBJECT* filter = m.openFilter();
  EXPECT_EQ(m.control(filter, IOCTL_KS_HANDSHAKE, nullptr, 0, nullptr, 0).Status, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(m.control(filter, 0x2F0100, nullptr, 0, nullptr, 0).Status, STATUS_INVALID_DEVICE_REQUEST);
  const auto seen = m.headset->controlCodesSeen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), IOCTL_KS_HANDSHAKE), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2F0100u), 1);
}

TEST(Power, DeviceOffIsRefusedWhileTheSystemWorks) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  EXPECT_EQ(reportedDevicePowerState(m.filter().self), PowerDeviceD0);
  POWER_STATE d3;
  d3.DeviceState = PowerDeviceD3;
  POWER_STATE d2;
  d2.DeviceState = PowerDeviceD2;
  POWER_STATE sleeping;
  sleeping.SystemState = PowerSystemSleeping3;
  DEVICE_OBJECT* physical = m.headset->physical();
  EXPECT_EQ(m.sys.pnp().queryPower(physical, DevicePowerState, d3), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(m.sys.pnp().setPower(physical, DevicePowerState, d3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.sys.pnp().setPower(physical, DevicePowerState, d2), STATUS_SUCCESS);
  EXPECT_EQ(m.filter().devicePowerState, 3u);
  EXPECT_EQ(m.sys.pnp().setPower(physical, SystemPowerState, sleeping), STATUS_SUCCESS);
  EXPECT_EQ(m.sys.pnp().queryPower(physical, DevicePowerState, d3), STATUS_SUCCESS);
  EXPECT_EQ(m.sys.pnp().setPower(physical, DevicePowerState, d3), STATUS_SUCCESS);
  EXPECT_EQ(reportedDevicePowerState(m.filter().self), PowerDeviceD3);
}

TEST(PlugAndPlay, RemovalCancelsPendingReadsAndDisablesTheInterface) {
  Machine m;
  ASSERT_EQ(m.plug(), STATUS_SUCCESS);
  FILE_OBJECT* control = m.openControl();
  uint8_t buffer[128];
  auto read = ioRead(control, buffer, sizeof buffer);
  EXPECT_FALSE(read->done());
  EXPECT_EQ(m.sys.pnp().surpriseRemoveDevice(m.headset->physical()), STATUS_SUCCESS);
  EXPECT_EQ(read->wait().Status, STATUS_CANCELLED);
  EXPECT_TRUE(m.sys.pnp().interfaces(quillon::kControlInterfaceClass).empty());
  m.unplug();
  EXPECT_TRUE(m.headset->function()->deleted);
}

}  // namespace
}  // namespace sonavex
