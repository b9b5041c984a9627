/*
 * Runs Win32Platform against a ScriptedTransport, which plays the devices, so a test can decide
 * what a device answers and then check the results and last-error codes a Win32 caller would see.
 * Device tests open or list devices through the fixture's api, act on the transport or the
 * ScriptedDevice behind it, and check the API's results against the device's own counts of open
 * files and pending reads. GetLastError is read right after the call it belongs to, because a
 * later call may overwrite it.
 */
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win32/scripted_transport.h"

namespace quillon::win32 {
namespace {

const GUID kClass = kControlInterfaceClass;
const std::u16string kPath = u"\\\\?\\usb#vid_1234&pid_0001#5&1a#{d75cc945}";

// Members are built in the order they are declared: api takes a reference to transport, and device
// comes from plugging into it, so transport has to stay first. GoogleTest makes a new fixture for
// every test, so plugged devices don't carry over.
class Win32PlatformTest : public ::testing::Test {
 protected:
  ScriptedTransport transport;
  Win32Platform api{transport};
  std::shared_ptr<ScriptedDevice> device =
      transport.plug(kClass, {kPath, u"USB\\VID_1234&PID_0001\\5&1A", u"Quillon Headset"});

  HANDLE open(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return api.CreateFileW(kPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  }
};

TEST_F(Win32PlatformTest, EventsAndWaits) {
  HANDLE autoEvent = api.CreateEventW(nullptr, 0, 0, nullptr);
  HANDLE manualEvent = api.CreateEventW(nullptr, 1, 0, nullptr);
  HANDLE both[] = {autoEvent, manualEvent};
  ASSERT_NE(autoEvent, nullptr);

  EXPECT_EQ(api.WaitForMultipleObjects(2, both, 0, 0), WAIT_TIMEOUT);
  // Setting the later array entry first shows that the position in the array, not the order of
  // signalling, decides which index is returned.
  api.SetEvent(manualEvent);
  api.SetEvent(autoEvent);
  // The first signalled object wins; an auto-reset event is consumed, a manual one is not.
  EXPECT_EQ(api.WaitForMultipleObjects(2, both, 0, 0), WAIT_OBJECT_0);
  EXPECT_EQ(api.WaitForMultipleObjects(2, both, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(api.WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(api.WaitForMultipleObjects(2, both, 1, 0), WAIT_TIMEOUT);
  api.ResetEvent(manualEvent);
  EXPECT_EQ(api.WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);

  EXPECT_EQ(api.WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(api.CloseHandle(autoEvent));
  EXPECT_TRUE(api.CloseHandle(manualEvent));
  EXPECT_FALSE(api.CloseHandle(manualEvent));
  EXPECT_EQ(api.openHandleCount(), 0u);
}

TEST_F(Win32PlatformTest, ThreadHandleIsSignalledWhenItsRoutineReturns) {
  struct Shared {
    Win32Platform* api;
    HANDLE go;
    DWORD lastErrorSeen;
  } shared{&api, api.CreateEventW(nullptr, 0, 0, nullptr), 0};
  HANDLE thread = api.CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        s->api->WaitForSingleObject(s->go, INFINITE);
        s->lastErrorSeen = s->api->GetLastError();  // each thread has its own
        return 0;
      },
      &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(api.WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  // Set before the worker is let go: if the last error were shared between threads, the worker
  // would read 77 instead of 0.
  api.SetLastError(77);
  api.SetEvent(shared.go);
  EXPECT_EQ(api.WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.lastErrorSeen, 0u);
  EXPECT_EQ(api.GetLastError(), 77u);
  api.CloseHandle(thread);
  api.CloseHandle(shared.go);
}

TEST_F(Win32PlatformTest, DeviceControlMapsStatusesToWin32Errors) {
  struct Row {
    NTSTATUS status;
    uint32_t information;
    BOOL ok;
    DWORD error;
  };
  // STATUS_BUFFER_OVERFLOW is a warning rather than an error: the call returns 0 with
  // ERROR_MORE_DATA, yet 8 bytes are still reported as returned.
  const Row rows[] = {
      {STATUS_SUCCESS, 4, 1, ERROR_SUCCESS},
      {STATUS_BUFFER_OVERFLOW, 8, 0, ERROR_MORE_DATA},
      {STATUS_BUFFER_TOO_SMALL, 0, 0, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_OBJECT_NAME_NOT_FOUND, 0, 0, ERROR_FILE_NOT_FOUND},
      {STATUS_DEVICE_REMOVED, 0, 0, ERROR_DEVICE_REMOVED},
  };
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (const Row& row : rows) {
    device->onControl = [&](uint32_t code, const void* in, uint32_t inSize, void* out,
                            uint32_t outSize) {
      EXPECT_EQ(code, 0x226EECu);
      EXPECT_EQ(inSize, 4u);
      EXPECT_EQ(*static_cast<const uint32_t*>(in), 9u);
      std::memset(out, 0xAB, std::min(outSize, row.information));
      return IoStatus{row.status, row.information};
    };
    uint32_t in = 9;
    unsigned char out[8] = {};
    // 99 matches no row's count, so the check below proves that the call wrote returned, even in
    // the rows that expect 0.
    DWORD returned = 99;
    EXPECT_EQ(api.DeviceIoControl(h, 0x226EEC, &in, 4, out, 8, &returned, nullptr), row.ok);
    EXPECT_EQ(api.GetLastError(), row.error);
    EXPECT_EQ(returned, row.information);
  }
  EXPECT_TRUE(api.CloseHandle(h));
  EXPECT_FALSE(api.DeviceIoControl(h, 0x226EEC, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(device->openFiles(), 0u);
}

TEST_F(Win32PlatformTest, CreateFileOnAMissingPathFails) {
  EXPECT_EQ(api.CreateFileW(u"\\\\?\\nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(api.CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32PlatformTest, OverlappedReadPendsCompletesAndSignalsItsEvent) {
  HANDLE h = open();
  HANDLE event = api.CreateEventW(nullptr, 0, 0, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  unsigned char buffer[256] = {};
  // FALSE with ERROR_IO_PENDING means the read has started, not that it failed. The count pointer
  // is null because the length comes from GetOverlappedResult later.
  EXPECT_FALSE(api.ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
  EXPECT_EQ(api.GetLastError(), ERROR_IO_PENDING);
  DWORD n = 0;
  EXPECT_FALSE(api.GetOverlappedResult(h, &ov, &n, 0));
  EXPECT_EQ(api.GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(api.WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  device->deliver({1, 2, 3});
  EXPECT_EQ(api.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The wait above has already used up the auto-reset event, so this call, though told to wait,
  // has to notice that the read is done instead of blocking on the event.
  EXPECT_TRUE(api.GetOverlappedResult(h, &ov, &n, 1));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buffer[2], 3);

  // Data already there completes the read at once.
  device->deliver({4, 5});
  EXPECT_TRUE(api.ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
  EXPECT_TRUE(api.GetOverlappedResult(h, &ov, &n, 1));
  EXPECT_EQ(n, 2u);

  // A short buffer fails at once with the driver's error.
  EXPECT_FALSE(api.ReadFile(h, buffer, 100, nullptr, &ov));
  // Reads of 128 and 256 bytes are accepted in these tests; 100 is refused without becoming
  // pending.
  EXPECT_EQ(api.GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  api.CloseHandle(event);
  api.CloseHandle(h);
}

TEST_F(Win32PlatformTest, CancelAndCloseCompleteThePendingReadBeforeReturning) {
  for (bool closeInstead : {false, true}) {
    SCOPED_TRACE(closeInstead ? "CloseHandle" : "CancelIo");
    HANDLE h = open();
    OVERLAPPED ov{};
    unsigned char buffer[128];
    EXPECT_FALSE(api.ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
    EXPECT_EQ(device->pendingReads(), 1u);
    if (closeInstead) {
      EXPECT_TRUE(api.CloseHandle(h));
    } else {
      EXPECT_TRUE(api.CancelIo(h));
    }
    // Checked with no wait in between: ov and buffer are locals of this loop, so the read has to
    // be finished with them by the time the cancel or close returns.
    EXPECT_EQ(device->pendingReads(), 0u);
    DWORD n = 5;
    // In the CloseHandle round h is already closed, so the outcome has to come from ov. Starting n
    // at 5 shows that the call writes the 0.
    EXPECT_FALSE(api.GetOverlappedResult(h, &ov, &n, 0));
    EXPECT_EQ(api.GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(n, 0u);
    if (!closeInstead) api.CloseHandle(h);
  }
  EXPECT_EQ(device->openFiles(), 0u);
}

TEST_F(Win32PlatformTest, ReadOnANonOverlappedHandleWaitsForItsData) {
  HANDLE h = open(0);
  // The main thread will be blocked inside ReadFile, so another thread must supply the data. It
  // spins until the read is pending; delivering earlier would let the read finish without having
  // to wait.
  std::thread feeder([&] {
    while (device->pendingReads() == 0) std::this_thread::yield();
    device->deliver({7, 7, 7, 7});
  });
  unsigned char buffer[128];
  DWORD n = 0;
  EXPECT_TRUE(api.ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 4u);
  feeder.join();
  api.CloseHandle(h);
}

TEST_F(Win32PlatformTest, FileTimeToSystemTime) {
  struct Row {
    uint64_t ticks;
    SYSTEMTIME expected;
  };
  // Ticks are 100 ns units since 1 January 1601, and the third field is the weekday, not the day.
  // For 1970, 116444736000000000 ticks are 134774 days; 1601 began on a Monday (1), and 134774 mod
  // 7 is 3, which gives weekday 4. The 2024 row ends in 1230000 ticks, or 123 ms, and falls in the
  // last second of a leap day.
  const Row rows[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {133537247991230000ull, {2024, 2, 4, 29, 23, 59, 59, 123}},
      {134102709331230000ull, {2025, 12, 1, 15, 11, 15, 33, 123}},
  };
  for (const Row& row : rows) {
    FILETIME ft{static_cast<DWORD>(row.ticks), static_cast<DWORD>(row.ticks >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(api.FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(std::memcmp(&st, &row.expected, sizeof st), 0)
        << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " "
        << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
  }
  // A high part of 0x80000000 sets the top bit of the 64-bit count, making it negative when read
  // as signed, and such times are refused.
  FILETIME negative{0, 0x80000000};
  SYSTEMTIME st;
  EXPECT_FALSE(api.FileTimeToSystemTime(&negative, &st));
}

TEST_F(Win32PlatformTest, LocalFileTimeAppliesTheMachineZone) {
  // TZ belongs to the whole process, so it is put back at the end. The value is copied into a
  // string because setenv may invalidate the pointer that getenv returned.
  const char* saved = getenv("TZ");
  std::string previous = saved ? saved : "";
  // POSIX TZ offsets count west as positive, so -2:30 lies east of UTC and local time is ahead by
  // 2.5 h = 9000 s, the difference checked below in 100 ns ticks.
  setenv("TZ", "<+0230>-2:30", 1);
  tzset();
  FILETIME utc{0x12345678, 0x01D00000}, local{};
  EXPECT_TRUE(api.FileTimeToLocalFileTime(&utc, &local));
  uint64_t diff = ((uint64_t{local.dwHighDateTime} << 32) | local.dwLowDateTime) -
                  ((uint64_t{utc.dwHighDateTime} << 32) | utc.dwLowDateTime);
  EXPECT_EQ(diff, 9000ull * 10'000'000);
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(Win32PlatformTest, ComApartmentBookkeeping) {
  EXPECT_EQ(api.CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(api.CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(api.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  // S_FALSE still counts as an initialisation and needs its own CoUninitialize; the refused change
  // of mode does not, so the count stays at 2.
  EXPECT_EQ(Win32Platform::comInitCount(), 2);
  api.CoUninitialize();
  api.CoUninitialize();
  EXPECT_EQ(Win32Platform::comInitCount(), 0);
  EXPECT_EQ(api.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  api.CoUninitialize();
}

TEST_F(Win32PlatformTest, SetupApiListsPresentInterfacesWithTheirPaths) {
  transport.plug(kClass, {u"\\\\?\\second", u"USB\\SECOND", u"Second"});
  transport.plug(KSCATEGORY_AUDIO, {u"\\\\?\\audio", u"USB\\AUDIO", u"Audio"});

  HDEVINFO set =
      api.SetupDiGetClassDevsW(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> paths;
  std::vector<std::u16string> ids;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  DWORD index = 0;
  // The loop ends when the enumeration call fails; that last failure sets the ERROR_NO_MORE_ITEMS
  // checked after the loop.
  for (; api.SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, index, &data); ++index) {
    DWORD required = 0;
    EXPECT_FALSE(api.SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required,
                                                      nullptr));
    EXPECT_EQ(api.GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Whole uint64_t words keep the block aligned for the struct cast onto it, rounding up: 90
    // bytes need 12 words, 96 bytes.
    std::vector<uint64_t> block((required + 7) / 8);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // Two bytes are one WCHAR, so even a buffer a single character short must be refused.
    EXPECT_FALSE(
        api.SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 2, nullptr, &info));
    ASSERT_TRUE(
        api.SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &info));
    paths.emplace_back(detail->DevicePath);
    char16_t id[64];
    ASSERT_TRUE(api.SetupDiGetDeviceInstanceIdW(set, &info, id, 64, nullptr));
    ids.emplace_back(id);
  }
  EXPECT_EQ(api.GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(paths, (std::vector<std::u16string>{kPath, u"\\\\?\\second"}));
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"USB\\VID_1234&PID_0001\\5&1A", u"USB\\SECOND"}));
  EXPECT_TRUE(api.SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(api.SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(api.SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
}

struct Heard {
  std::vector<std::pair<CM_NOTIFY_ACTION, std::u16string>> events;
};

DWORD recordNotification(HCMNOTIFICATION, void* context, CM_NOTIFY_ACTION action,
                         const CM_NOTIFY_EVENT_DATA* data, DWORD) {
  static_cast<Heard*>(context)->events.emplace_back(action, data->u.DeviceInterface.SymbolicLink);
  return 0;
}

TEST_F(Win32PlatformTest, InterfaceNotificationsReportArrivalAndRemovalUntilUnregistered) {
  Heard heard;
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = kClass;
  HCMNOTIFICATION notification = nullptr;
  ASSERT_EQ(api.CM_Register_Notification(&filter, &heard, recordNotification, &notification),
            CR_SUCCESS);
  // Has another class than the filter, so it is not reported. The fixture's device was plugged
  // before registration and gives no arrival either, which leaves two events.
  transport.plug(KSCATEGORY_AUDIO, {u"\\\\?\\audio", u"", u""});
  transport.plug(kClass, {u"\\\\?\\new", u"", u""});
  transport.unplug(kPath);
  EXPECT_EQ(api.CM_Unregister_Notification(notification), CR_SUCCESS);
  // Comes after unregistering, so it must not be recorded; a third event would fail the size
  // check.
  transport.unplug(u"\\\\?\\new");
  ASSERT_EQ(heard.events.size(), 2u);
  EXPECT_EQ(heard.events[0],
            std::make_pair(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, std::u16string(u"\\\\?\\new")));
  EXPECT_EQ(heard.events[1], std::make_pair(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kPath));
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
  EXPECT_EQ(api.CM_Register_Notification(&filter, &heard, recordNotification, &notification),
            CR_INVALID_DATA);
}

}  // namespace
}  // namespace quillon::win32
