// QuillonDevice against a scripted device: the exact bytes of each request, the string and
// record rules, the open and close rules and the events thread.
#include "devicelib/quillon_device.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/device_test_support.h"
#include "devicelib/reply_memory.h"
#include "devicelib/speaker_config.h"
#include "platform/win32/scripted_transport.h"
#include "platform/win32/win32_platform.h"

namespace quillon {
namespace {

using namespace win32;
using namespace quillon::testing;

// The scripted device is plugged in under this string, so opens and the unplug call must use the
// same one. The interface class is passed to plug separately and is not read out of this text.
const std::u16string kPath = u"\\\\?\\usb#vid_1234&pid_0001#5&1a#{d75cc945-5c6e-4f51}";

// Copies the bytes, so the source may change or go away afterwards. A null pointer with size 0
// gives an empty vector, which is how a request without input is recorded.
std::vector<unsigned char> bytesOf(const void* data, size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  return {p, p + size};
}

std::vector<unsigned char> utf16Bytes(const std::u16string& text) {
  return bytesOf(text.data(), text.size() * sizeof(char16_t));
}

// Builds one stream record: a 16-byte header followed directly by the payload, whose size is
// stored in the header. An 8-byte payload gives a 24-byte record, and records can be joined end to
// end to form one read.
std::vector<unsigned char> eventRecord(uint32_t code, std::vector<unsigned char> payload,
                                       uint64_t time) {
  EventRecordHeader header{code, static_cast<uint32_t>(payload.size()), time};
  std::vector<unsigned char> bytes = bytesOf(&header, sizeof header);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Plugs in one scripted device that answers each control request from reply and replyStatus and
// records what it received. A test sets those two before a call and reads the last* fields after
// it, which works without locking because requests are synchronous.
class QuillonDeviceTest : public ::testing::Test {
 protected:
  QuillonDeviceTest() {
    device->onControl = [this](uint32_t code, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize) {
      std::lock_guard lock(mutex);
      lastCode = code;
      lastIn = bytesOf(in, inSize);
      lastOutSize = outSize;
      // A reply longer than the caller's buffer is cut to fit, and a shorter one reports its real
      // length, which the client needs to find the end of a string or record.
      uint32_t n = std::min<uint32_t>(outSize, static_cast<uint32_t>(reply.size()));
      // Set requests have no output buffer and many replies are empty, so the copy is skipped when
      // there is nothing to move.
      if (n) std::memcpy(out, reply.data(), n);
      // A failing status reports zero bytes returned, even if reply still holds data from the
      // successful call before it.
      return IoStatus{replyStatus, replyStatus == STATUS_SUCCESS ? n : 0};
    };
  }

  // Opens the device without a client, so the test owns the handle and must close it. The handle
  // is overlapped because an adopting client keeps a read pending on it while sending requests.
  HANDLE openRaw() {
    return api.CreateFileW(kPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }

  // The declaration order matters: api is built over transport, and device comes from plugging
  // into transport, so transport must be constructed first and destroyed last.
  ScriptedTransport transport;
  WatchedPlatform api{transport};
  std::shared_ptr<ScriptedDevice> device =
      transport.plug(kControlInterfaceClass, {kPath, u"USB\\VID_1234&PID_0001\\5&1A", u"Headset"});

  std::mutex mutex;
  uint32_t lastCode = 0;
  std::vector<unsigned char> lastIn;
  uint32_t lastOutSize = 0;
  std::vector<unsigned char> reply;
  NTSTATUS replyStatus = STATUS_SUCCESS;
};

// ---- Requests --------------------------------------------------------------------------------

TEST_F(QuillonDeviceTest, EachRequestSendsItsCodeAndBuffers) {
  QuillonDevice client(api);
  ASSERT_EQ(client.Open(kPath.c_str(), nullptr), 0u);

  DWORD mask = 0;
  BOOL state = 0;
  LONG level = 0;
  LONG bands[10] = {};
  // The levels run from -12 to 12 and all differ, so a wrong sign or a swapped band would change
  // the bytes sent.
  LONG setBands[10] = {-12, -1, 0, 1, 2, 3, 4, 5, 6, 12};
  _QuillonPL2Settings settings{};
  _QuillonPL2Settings setSettings{2, 1, 6, 1, 0, 1, 3};
  // Little-endian bytes of 0x11223344. All four differ, so a truncated or reordered copy cannot
  // match.
  const std::vector<unsigned char> word = {0x44, 0x33, 0x22, 0x11};
  // Forty bytes are ten 4-byte band levels, and twenty-eight are the seven 4-byte fields of the
  // settings. Numbering the bytes from 1 makes a missing or shifted one visible.
  std::vector<unsigned char> forty(40), twentyEight(28);
  for (size_t i = 0; i < 40; ++i) forty[i] = static_cast<unsigned char>(i + 1);
  for (size_t i = 0; i < 28; ++i) twentyEight[i] = static_cast<unsigned char>(i + 1);

  // One request: the call, the code and input the device must see, the output size it must be
  // offered, the reply to give, and a check that the reply reached the caller's variable.
  struct Row {
    const char* name;
    std::function<DWORD()> call;
    uint32_t code;
    std::vector<unsigned char> input;
    uint32_t outSize;
    std::vector<unsigned char> reply;
    std::function<bool()> outputArrived;
  };
  auto none = [] { return true; };
  auto u32 = [](uint32_t v) { return bytesOf(&v, 4); };
  // Rows share mask and state, so their order matters: each expected value differs from what the
  // previous row left behind. For example, state goes 0, 0x11223344, 1, 0, 1, so a getter that
  // wrote nothing would fail its check.
  const std::vector<Row> rows = {
      {"GetChannelMask", [&] { return client.GetChannelMask(mask); }, 0x226EEC, {}, 4, word,
       [&] { return mask == 0x11223344; }},
      {"GetEQState", [&] { return client.GetEQState(state); }, 0x226EF0, {}, 4, word,
       [&] { return state == 0x11223344; }},
      {"EnableEQ", [&] { return client.EnableEQ(1); }, 0x22B6C0, u32(1), 0, {}, none},
      {"GetEQBands", [&] { return client.GetEQBands(bands); }, 0x226EF4, {}, 40, forty,
       [&] { return std::memcmp(bands, forty.data(), 40) == 0; }},
      {"SetEQBands", [&] { return client.SetEQBands(setBands); }, 0x22B6C4,
       bytesOf(setBands, 40), 0, {}, none},
      {"GetEQSingleBand", [&] { return client.GetEQSingleBand(7, level); }, 0x226EF8, u32(7), 4,
       word, [&] { return level == 0x11223344; }},
      {"SetEQSingleBand", [&] { return client.SetEQSingleBand(3, -12); }, 0x22B6C8,
       [&] {
         // The band comes first and the level second, each 4 bytes: band 3 at level -12 is 03 00
         // 00 00 F4 FF FF FF.
         auto b = u32(3), l = u32(static_cast<uint32_t>(-12));
         b.insert(b.end(), l.begin(), l.end());
         return b;
       }(),
       0, {}, none},
      {"GetDolbyState", [&] { return client.GetDolbyState(state); }, 0x226EFC, {}, 4, u32(1),
       [&] { return state == 1; }},
      {"SetDolbyState", [&] { return client.SetDolbyState(1); }, 0x22B6CC, u32(1), 0, {}, none},
      {"GetDolbyPL2State", [&] { return client.GetDolbyPL2State(state); }, 0x226F00, {}, 4,
       u32(0), [&] { return state == 0; }},
      {"SetDolbyPL2State", [&] { return client.SetDolbyPL2State(0); }, 0x22B6D0, u32(0), 0, {},
       none},
      {"GetDolbyPL2Settings", [&] { return client.GetDolbyPL2Settings(settings); }, 0x226F04, {},
       28, twentyEight, [&] { return std::memcmp(&settings, twentyEight.data(), 28) == 0; }},
      {"SetDolbyPL2Settings", [&] { return client.SetDolbyPL2Settings(setSettings); }, 0x22B6D4,
       bytesOf(&setSettings, 28), 0, {}, none},
      {"GetDolbyPL2Auto", [&] { return client.GetDolbyPL2Auto(state); }, 0x226F08, {}, 4, u32(1),
       [&] { return state == 1; }},
      {"SetDolbyPL2Auto", [&] { return client.SetDolbyPL2Auto(1); }, 0x22B6D8, u32(1), 0, {},
       none},
      {"GetSpeakerConfig", [&] { return GetSpeakerConfig(client, mask); }, 0x22FE84, {}, 4,
       u32(0x3F), [&] { return mask == 0x3F; }},
      {"SetSpeakerConfig", [&] { return SetSpeakerConfig(client, 0x60F); }, 0x22FE88,
       u32(0x60F), 0, {}, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reply = row.reply;
    replyStatus = STATUS_SUCCESS;
    EXPECT_EQ(row.call(), 0u);
    EXPECT_EQ(lastCode, row.code);
    EXPECT_EQ(lastIn, row.input);
    // Setters must offer no output buffer at all, so their expected size is 0.
    EXPECT_EQ(lastOutSize, row.outSize);
    EXPECT_TRUE(row.outputArrived());

    // The same call is repeated with the device refusing it. The status must come back as its
    // Win32 error, both as the result and through GetError.
    replyStatus = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(row.call(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(client.GetError(), ERROR_INVALID_PARAMETER);
  }
}

// Covers a client that was never opened and one that was closed again. Both hold
// INVALID_HANDLE_VALUE, and the request fails before it reaches the device.
TEST_F(QuillonDeviceTest, RequestWithoutAHandleFailsWithInvalidData) {
  QuillonDevice client(api);
  DWORD mask = 0;
  EXPECT_EQ(client.GetChannelMask(mask), ERROR_INVALID_DATA);
  ASSERT_EQ(client.Open(kPath.c_str(), nullptr), 0u);
  reply = {1, 0, 0, 0};
  EXPECT_EQ(client.GetChannelMask(mask), 0u);
  EXPECT_EQ(client.GetError(), 0u);
  client.Close();
  EXPECT_EQ(client.SetDolbyState(1), ERROR_INVALID_DATA);
  EXPECT_EQ(client.GetError(), ERROR_INVALID_DATA);
  // The speaker requests are free functions, but they use the client's own request path and so
  // follow the same rule.
  EXPECT_EQ(GetSpeakerConfig(client, mask), ERROR_INVALID_DATA);
  EXPECT_EQ(SetSpeakerConfig(client, 0x3F), ERROR_INVALID_DATA);
  // Starts as a non-null marker, so the null check below proves that the failed call stored null.
  WCHAR* text = reinterpret_cast<WCHAR*>(1);
  EXPECT_EQ(client.GetDriverVersion(&text), ERROR_INVALID_DATA);
  EXPECT_EQ(text, nullptr);
}

// ---- Memory-returning operations -------------------------------------------------------------

TEST_F(QuillonDeviceTest, StringRepliesAreTerminatedInsideTheirBuffer) {
  QuillonDevice client(api);
  ASSERT_EQ(client.Open(kPath.c_str(), nullptr), 0u);
  // The longest version that fits: 127 characters take 254 bytes, and the terminator fills the
  // last 2 of the 256-byte buffer. One more character leaves no room for it.
  const std::u16string link127(127, u'v');
  // The longest link that fits: 4 + 1019 = 1023 characters take 2046 bytes, plus 2 for the
  // terminator, which makes 2048.
  const std::u16string link1023 = u"\\??\\" + std::u16string(1019, u'x');
  struct Row {
    const char* name;
    bool version;  // else the audio interface link
    NTSTATUS status;
    std::vector<unsigned char> reply;
    DWORD result;
    std::u16string expected;  // when result is 0
  };
  const std::vector<Row> rows = {
      {"version", true, STATUS_SUCCESS, utf16Bytes(u"1.0.0.30"), 0, u"1.0.0.30"},
      {"version of 127 characters", true, STATUS_SUCCESS, utf16Bytes(link127), 0, link127},
      {"version filling the buffer", true, STATUS_SUCCESS, utf16Bytes(link127 + u"v"),
       ERROR_MORE_DATA, {}},
      {"version too long for the driver", true, STATUS_BUFFER_OVERFLOW, {}, ERROR_MORE_DATA, {}},
      {"kernel link", false, STATUS_SUCCESS, utf16Bytes(u"\\??\\USB#VID_1234#5&1A#{6994ad04}"),
       0, u"\\\\?\\USB#VID_1234#5&1A#{6994ad04}"},
      {"bare prefix stays", false, STATUS_SUCCESS, utf16Bytes(u"\\??\\"), 0, u"\\??\\"},
      {"other form stays", false, STATUS_SUCCESS, utf16Bytes(u"\\Device\\x"), 0, u"\\Device\\x"},
      {"link of 1023 characters", false, STATUS_SUCCESS, utf16Bytes(link1023), 0,
       u"\\\\?\\" + std::u16string(1019, u'x')},
      {"link filling the buffer", false, STATUS_SUCCESS, utf16Bytes(link1023 + u"x"),
       ERROR_MORE_DATA, {}},
      {"class not exposed", false, STATUS_OBJECT_NAME_NOT_FOUND, {}, ERROR_FILE_NOT_FOUND, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reply = row.reply;
    replyStatus = row.status;
    WCHAR* text = reinterpret_cast<WCHAR*>(1);
    DWORD result = row.version ? client.GetDriverVersion(&text) : client.GetAudioInterface(&text);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(client.GetError(), row.result);
    EXPECT_EQ(lastOutSize, row.version ? 256u : 2048u);
    if (!row.version) {
      // GetAudioInterface has no class parameter; it must send the 16-byte audio category GUID as
      // its input.
      EXPECT_EQ(lastIn, bytesOf(&KSCATEGORY_AUDIO, 16));
    }
    if (row.result == 0) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), row.expected);
    } else {
      // A failed request replaces the marker with null, so the caller can pass the pointer to Free
      // or FreeArray whatever the result.
      EXPECT_EQ(text, nullptr);
    }
    (row.version ? QuillonDevice::FreeArray : QuillonDevice::Free)(text);
  }
}

// A failed allocation differs from a failed request: the caller's pointer keeps its old value
// instead of becoming null.
TEST_F(QuillonDeviceTest, MissingMemoryFailsWithoutTouchingTheCallersPointer) {
  QuillonDevice client(api);
  ASSERT_EQ(client.Open(kPath.c_str(), nullptr), 0u);
  for (int which = 0; which < 3; ++which) {
    // Armed again on each pass, because it makes just one allocation fail and each pass tests a
    // different operation.
    reply_memory::failNextAllocations(1);
    void* untouched = reinterpret_cast<void*>(0x1234);
    WCHAR* text = static_cast<WCHAR*>(untouched);
    _QuillonSupportedDataFormats* record = static_cast<_QuillonSupportedDataFormats*>(untouched);
    DWORD result = which == 0   ? client.GetDriverVersion(&text)
                   : which == 1 ? client.GetInterfaceLink(&KSCATEGORY_AUDIO, &text)
                                : client.GetDataFormatRange(&record);
    EXPECT_EQ(result, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(text, untouched);
    EXPECT_EQ(record, untouched);
  }
  QuillonDevice::Free(nullptr);
  QuillonDevice::FreeArray(nullptr);
}

// The reply's own mask count is checked against the bytes received: 28 bytes up to the first mask
// plus 4 per mask must fit in the reply.
TEST_F(QuillonDeviceTest, FormatsRecordMustHoldTheMasksItCounts) {
  QuillonDevice client(api);
  ASSERT_EQ(client.Open(kPath.c_str(), nullptr), 0u);
  _QuillonSupportedDataFormats driverRecord;
  struct Row {
    const char* name;
    std::vector<unsigned char> reply;
    DWORD result;
  };
  // Writes the count at offset 24 and only then cuts or zero-pads to the wanted length. Resizing
  // first would put the write past the end in the 20-byte case.
  auto withCount = [&](uint32_t count, size_t bytes) {
    auto r = bytesOf(&driverRecord, sizeof driverRecord);
    std::memcpy(r.data() + 24, &count, 4);
    r.resize(bytes, 0);
    return r;
  };
  // Nine masks need 28 + 36 = 64 bytes and pass; six need 52 and fail in 48. For 0xFFFFFFFF, a
  // size worked out in 32 bits would wrap round to 24 and seem to fit, so this row guards the
  // arithmetic.
  const std::vector<Row> rows = {
      {"the driver's record", bytesOf(&driverRecord, 48), 0},
      {"no masks", withCount(0, 28), 0},
      {"more masks than the default", withCount(9, 64), 0},
      {"count beyond the reply", withCount(6, 48), ERROR_INVALID_DATA},
      {"count beyond the block", withCount(0xFFFFFFFF, 48), ERROR_INVALID_DATA},
      {"header cut short", withCount(0, 20), ERROR_INVALID_DATA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reply = row.reply;
    _QuillonSupportedDataFormats* record = nullptr;
    EXPECT_EQ(client.GetDataFormatRange(&record), row.result);
    EXPECT_EQ(client.GetError(), row.result);
    EXPECT_EQ(lastOutSize, 1024u);
    if (row.result == 0) {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(std::memcmp(record, row.reply.data(), row.reply.size()), 0);
      // Compares through the masks member as well, which ties the structure's layout to offset 28
      // in the reply.
      EXPECT_EQ(std::memcmp(record->masks, row.reply.data() + 28, record->maskCount * 4), 0);
    } else {
      EXPECT_EQ(record, nullptr);
    }
    QuillonDevice::Free(record);
  }
}

// ---- Opening and closing ---------------------------------------------------------------------

TEST_F(QuillonDeviceTest, OpenByPathOwnsItsHandleAndMissingPathsFail) {
  QuillonDevice client(api);
  // The cast picks the path overload, since a plain null could also mean a handle. A null path is
  // refused here, whereas a null handle is adopted.
  EXPECT_EQ(client.Open(static_cast<const WCHAR*>(nullptr), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client.Open(u"\\\\?\\no#such#device", nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(client.GetHandle(), INVALID_HANDLE_VALUE);

  RecordingListener listener;
  ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
  EXPECT_EQ(device->openFiles(), 1u);
  // No wait is needed: Open returns only once the events thread has issued its first read and
  // reported the result.
  EXPECT_EQ(device->pendingReads(), 1u);
  client.Close();
  EXPECT_EQ(device->openFiles(), 0u);
  EXPECT_EQ(device->pendingReads(), 0u);
  EXPECT_EQ(client.GetHandle(), INVALID_HANDLE_VALUE);
}

// The refusal must come before the client closes what it already has; otherwise a bad argument
// would cost the caller a working connection.
TEST_F(QuillonDeviceTest, InvalidHandleValueIsRefusedAndKeepsTheOpenHandle) {
  QuillonDevice client(api);
  RecordingListener listener;
  ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
  HANDLE open = client.GetHandle();
  EXPECT_EQ(client.Open(INVALID_HANDLE_VALUE, &listener), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client.GetHandle(), open);
  EXPECT_EQ(device->openFiles(), 1u);
  reply = {5, 0, 0, 0};
  DWORD mask = 0;
  EXPECT_EQ(client.GetChannelMask(mask), 0u);
  EXPECT_EQ(mask, 5u);
}

// Ownership rule for adopted handles: neither Close nor the destructor closes them, but both end
// the client's use of them, including its pending read.
TEST_F(QuillonDeviceTest, AdoptedHandleServesRequestsAndSurvivesClose) {
  HANDLE adopted = openRaw();
  ASSERT_NE(adopted, INVALID_HANDLE_VALUE);
  {
    QuillonDevice client(api);
    ASSERT_EQ(client.Open(adopted, nullptr), 0u);
    // Without a listener there is nobody to deliver events to, so the client starts no thread and
    // issues no read. Requests work all the same.
    EXPECT_EQ(api.threadsStarted, 0);
    EXPECT_EQ(device->readsIssued(), 0u);
    EXPECT_EQ(client.EnableEQ(0), 0u);
    client.Close();
    EXPECT_EQ(client.GetHandle(), INVALID_HANDLE_VALUE);

    RecordingListener listener;
    ASSERT_EQ(client.Open(adopted, &listener), 0u);
    EXPECT_EQ(device->pendingReads(), 1u);
  }  // the destructor closes too
  EXPECT_EQ(device->pendingReads(), 0u);
  EXPECT_EQ(device->openFiles(), 1u);
  reply = {};
  DWORD returned = 0;
  BOOL on = 1;
  // Sent past the client, straight through the platform, to show that the handle is still usable
  // after two rounds of adoption.
  EXPECT_TRUE(api.DeviceIoControl(adopted, IOCTL_QUILLON_ENABLE_EQ, &on, 4, nullptr, 0, &returned,
                                  nullptr));
  EXPECT_TRUE(api.CloseHandle(adopted));
}

// Null is not INVALID_HANDLE_VALUE, so it passes the argument check. The failure appears only in
// the first read on the events thread, and Open passes that result back.
TEST_F(QuillonDeviceTest, NullHandleIsAdoptedButItsFirstReadFails) {
  QuillonDevice client(api);
  RecordingListener listener;
  EXPECT_EQ(client.Open(static_cast<HANDLE>(nullptr), &listener), ERROR_INVALID_HANDLE);
  EXPECT_EQ(client.GetHandle(), nullptr);
  // The thread ended by itself; the handle stays stored, so requests reach the system.
  EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  DWORD mask = 0;
  // The error is the system's own, not the client's ERROR_INVALID_DATA, because only
  // INVALID_HANDLE_VALUE counts as having no handle.
  EXPECT_EQ(client.GetChannelMask(mask), ERROR_INVALID_HANDLE);
  // Close must also cope with a thread that has already ended: it still releases the thread's
  // handle and resets the stored one.
  client.Close();
  EXPECT_EQ(client.GetHandle(), INVALID_HANDLE_VALUE);
}

// A second Open first closes the earlier connection, so its thread, read and file are gone before
// the new ones appear.
TEST_F(QuillonDeviceTest, OpeningTwiceLeavesOneEventsThread) {
  QuillonDevice client(api);
  RecordingListener listener;
  ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
  // Saved now because lastThread moves on to the second thread at the next Open.
  HANDLE firstThread = api.lastThread;
  ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
  EXPECT_EQ(api.threadsStarted, 2);
  EXPECT_EQ(device->openFiles(), 1u);
  EXPECT_EQ(device->pendingReads(), 1u);
  // The first thread's handle is closed; the second's is open with three events and the file.
  EXPECT_EQ(api.WaitForSingleObject(firstThread, 0), WAIT_FAILED);
  EXPECT_EQ(api.openHandleCount(), 5u);
  device->deliver(eventRecord(EQStateChanged, {1, 0, 0, 0}, 0));
  EXPECT_EQ(listener.waitFor(1).size(), 1u);
  client.Close();
  // The three events belong to the client object, not to a connection, so they stay open until its
  // destructor runs.
  EXPECT_EQ(api.openHandleCount(), 3u);
}

// ---- Events ----------------------------------------------------------------------------------

TEST_F(QuillonDeviceTest, RecordsOfOneReadReachTheListenerInOrderWithLocalTime) {
  const char* saved = getenv("TZ");
  // Copied into a string because changing the variable can invalidate the pointer getenv returned.
  std::string previous = saved ? saved : "";
  // POSIX reverses the sign, so this zone is two hours ahead of UTC and 11:15 must reach the
  // listener as 13:15. A fixed zone keeps the result independent of the machine's own.
  setenv("TZ", "<+02>-2", 1);
  tzset();
  {
    // The inner scope ends the client and its events thread before the time zone is put back.
    QuillonDevice client(api);
    RecordingListener listener;
    // Sampled during each callback, so the test can tell whether another read was issued while the
    // records were still being handed out.
    listener.readsIssued = [this] { return device->readsIssued(); };
    ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
    // 2025-12-15 11:15:33.123 UTC
    const uint64_t time = 134102709331230000ull;
    auto bytes = eventRecord(EQBandChanged, {5, 0, 0, 0, 4, 0, 0, 0}, time);
    std::vector<unsigned char> bands(40, 0);
    bands[0] = 0xF4;
    // Times count 100-nanosecond units, so adding 10,000 is one millisecond: 123 becomes 124.
    auto second = eventRecord(EQBandsChanged, bands, time + 10'000);
    bytes.insert(bytes.end(), second.begin(), second.end());
    // 16 + 8 bytes for the first record and 16 + 40 for the second.
    ASSERT_EQ(bytes.size(), 80u);
    device->deliver(bytes);

    auto delivered = listener.waitFor(2);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].code, EQBandChanged);
    EXPECT_EQ(delivered[1].code, EQBandsChanged);
    // The first payload starts at offset 16 and the second at 24 + 16 = 40. The pointers are only
    // subtracted, since the buffer they point into is valid only during the callback; contents are
    // checked through the copied bytes.
    EXPECT_EQ(delivered[1].payload - delivered[0].payload, 24);
    EXPECT_EQ(delivered[0].bytes, (std::vector<unsigned char>{5, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(delivered[1].bytes[0], 0xF4);
    EXPECT_EQ(delivered[0].time.wHour, 13);
    EXPECT_EQ(delivered[0].time.wMinute, 15);
    EXPECT_EQ(delivered[0].time.wMilliseconds, 123);
    EXPECT_EQ(delivered[1].time.wMilliseconds, 124);
    // The next read is issued only after the walk.
    EXPECT_EQ(delivered[0].readsIssuedDuringCall, 1u);
    EXPECT_EQ(delivered[1].readsIssuedDuringCall, 1u);
  }
  // An unset variable is restored by removing it, not by setting it to an empty string, which is a
  // different state.
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Unplugging completes the pending read with an error, and the events thread then ends without
// Close being called.
TEST_F(QuillonDeviceTest, DeviceRemovedWhileAReadIsPendingEndsTheEventsThread) {
  QuillonDevice client(api);
  RecordingListener listener;
  ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
  ASSERT_EQ(device->pendingReads(), 1u);
  transport.unplug(kPath);
  EXPECT_EQ(api.WaitForSingleObject(api.lastThread, INFINITE), WAIT_OBJECT_0);
  // Still one read: the thread must not try again after the failure, or it would loop on a device
  // that is gone.
  EXPECT_EQ(device->readsIssued(), 1u);
  BOOL state = 0;
  EXPECT_EQ(client.GetEQState(state), ERROR_DEVICE_REMOVED);
  // Close is still needed after the removal, because the file and the ended thread keep their
  // handles open until then.
  client.Close();
  EXPECT_EQ(device->openFiles(), 0u);
  EXPECT_EQ(api.openHandleCount(), 3u);
}

TEST_F(QuillonDeviceTest, RequestsOnOneThreadWhileEventsArriveOnAnother) {
  QuillonDevice client(api);
  RecordingListener listener;
  ASSERT_EQ(client.Open(kPath.c_str(), &listener), 0u);
  // Stays below 256 so that each event's number fits in the first payload byte.
  constexpr int kEvents = 200;
  std::thread driver([&] {
    for (int i = 0; i < kEvents; ++i) {
      device->deliver(eventRecord(DolbyStateChanged, {static_cast<unsigned char>(i), 0, 0, 0},
                                  0));
    }
  });
  for (int i = 0; i < 500; ++i) {
    // Walks bands 0 to 9 and levels -12 to 12: i = 499 sends band 9 with level 499 % 25 - 12 = 12.
    ASSERT_EQ(client.SetEQSingleBand(static_cast<DWORD>(i % 10), i % 25 - 12), 0u);
  }
  // Joining only means that every record was handed to the device; the events thread may still be
  // delivering, so waitFor does the real waiting.
  driver.join();
  auto delivered = listener.waitFor(kEvents);
  // The numbers must match position by position, which rules out lost, repeated and reordered
  // records.
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(delivered[i].bytes[0], i);
  client.Close();
}

}  // namespace
}  // namespace quillon
