/*
 * Talks to a headset through a Win32-style handle: requests go out as device controls on the
 * caller's thread, and events come in through overlapped reads on a second thread. Both Open forms
 * close the previous connection and end in PostOpen, which starts the events thread if there is a
 * listener and waits for the outcome of its first read. The typed getters and setters pass through
 * GetSetData, which records lastError. Operations that return memory allocate it from
 * reply_memory, and the caller gives it back through Free or FreeArray. Close stops the thread
 * before it lets go of the handle.
 */
#include "devicelib/quillon_device.h"

#include <cstring>
#include <string>

#include "devicelib/event_walk.h"
#include "devicelib/reply_memory.h"
#include "devicelib/win32/process_platform.h"
#include "platform/win32/win32_api.h"

namespace quillon {

using namespace win32;

namespace {

constexpr char16_t kKernelLinkPrefix[] = u"\\??\\";
constexpr size_t kKernelLinkPrefixLength = 4;

}  // namespace

QuillonDevice::QuillonDevice() : QuillonDevice(currentWin32()) {}

QuillonDevice::QuillonDevice(Win32Api& api)
    : handle(INVALID_HANDLE_VALUE),
      ownsHandle(false),
      eventsThread(nullptr),
      stopEvent(nullptr),
      readEvent(nullptr),
      startedEvent(nullptr),
      firstReadResult(0),
      overlapped{},
      eventBuffer{},
      listener(nullptr),
      lastError(0),
      api(api) {}

// Close joins the events thread first, since that thread waits on two of these events and signals
// the third.
QuillonDevice::~QuillonDevice() {
  Close();
  for (HANDLE* event : {&stopEvent, &readEvent, &startedEvent}) {
    if (*event) api.CloseHandle(*event);
    *event = nullptr;
  }
}

// ---- Opening and closing ---------------------------------------------------------------------

DWORD QuillonDevice::Open(HANDLE adopted, IQuillonDeviceEventsListener* newListener) {
  // Checked before Close, so a bad argument leaves the current connection as it was.
  if (adopted == INVALID_HANDLE_VALUE) return ERROR_INVALID_PARAMETER;
  // Ends the old events thread, which reads listener and handle without a lock, before either is
  // changed.
  Close();
  listener = newListener;
  // The caller keeps ownership: Close cancels I/O on an adopted handle but does not close it.
  ownsHandle = false;
  handle = adopted;
  return PostOpen();
}

DWORD QuillonDevice::Open(const WCHAR* path, IQuillonDeviceEventsListener* newListener) {
  if (!path) return ERROR_INVALID_PARAMETER;
  Close();
  listener = newListener;
  // Overlapped, so that a read can stay pending while the events thread also waits for the stop
  // event.
  HANDLE opened = api.CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  // Close has already reset handle, so the object stays in its closed state on this path.
  if (opened == INVALID_HANDLE_VALUE) return api.GetLastError();
  handle = opened;
  ownsHandle = true;
  DWORD result = PostOpen();
  if (result != ERROR_SUCCESS) {
    // The events thread may have been started and have ended after a failed first read. Its thread
    // handle stays in eventsThread for the next Close to collect; handle is reset so that Close
    // does not close it twice.
    api.CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  return result;
}

// Can be called repeatedly. It must not be called from a listener callback: that runs on the
// events thread, and the wait below would be a thread waiting for itself.
void QuillonDevice::Close() {
  if (eventsThread) {
    api.SetEvent(stopEvent);
    // The handle must stay open until the thread is gone, because the thread uses it for reads and
    // for its final CancelIo.
    api.WaitForSingleObject(eventsThread, INFINITE);
    api.CloseHandle(eventsThread);
    eventsThread = nullptr;
    // The event resets itself when a wait takes it, but a thread that had already ended after a
    // read error never took it. Left set, it would stop the next connection's thread at once.
    api.ResetEvent(stopEvent);
  }
  if (handle != INVALID_HANDLE_VALUE) {
    api.CancelIo(handle);
    if (ownsHandle) api.CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
}

// Without a listener there is nobody to tell, so no thread runs and events are not read.
DWORD QuillonDevice::PostOpen() {
  if (!listener) return ERROR_SUCCESS;
  for (HANDLE* event : {&stopEvent, &readEvent, &startedEvent}) {
    // Events made for an earlier connection are used again; they last until the destructor.
    if (*event) continue;
    *event = api.CreateEventW(nullptr, 0, 0, nullptr);
    if (!*event) return api.GetLastError();
  }
  std::memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = readEvent;
  eventsThread = api.CreateThread(nullptr, 0, &QuillonDevice::EventsThread, this, 0, nullptr);
  if (!eventsThread) return api.GetLastError();
  // The thread stores firstReadResult before it sets this event, so the value is ready here and a
  // refused first read becomes the result of Open.
  api.WaitForSingleObject(startedEvent, INFINITE);
  return firstReadResult;
}

// ---- Requests --------------------------------------------------------------------------------

DWORD QuillonDevice::GetSetData(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                                DWORD* bytesReturned) {
  // Covers an object that was never opened as well as a closed one; lastError is set as for other
  // failures.
  if (handle == INVALID_HANDLE_VALUE) {
    lastError = ERROR_INVALID_DATA;
    return lastError;
  }
  DWORD returned = 0;
  DWORD result = ERROR_SUCCESS;
  // bytesReturned is written on success alone, so callers start theirs at 0.
  if (!api.DeviceIoControl(handle, code, in, inSize, out, outSize, &returned, nullptr)) {
    result = api.GetLastError();
    // A failed call must never read as success.
    if (result == ERROR_SUCCESS) result = ERROR_GEN_FAILURE;
  } else if (bytesReturned) {
    *bytesReturned = returned;
  }
  lastError = result;
  return result;
}

DWORD QuillonDevice::GetChannelMask(DWORD& mask) {
  return GetSetData(IOCTL_QUILLON_GET_CHANNEL_MASK, nullptr, 0, &mask, sizeof mask, nullptr);
}
DWORD QuillonDevice::GetEQState(BOOL& state) {
  return GetSetData(IOCTL_QUILLON_GET_EQ_STATE, nullptr, 0, &state, sizeof state, nullptr);
}
DWORD QuillonDevice::EnableEQ(BOOL state) {
  return GetSetData(IOCTL_QUILLON_ENABLE_EQ, &state, sizeof state, nullptr, 0, nullptr);
}
// levels must have room for kEqBandCount values; the size sent is fixed and not checked against
// the caller's array.
DWORD QuillonDevice::GetEQBands(LONG* levels) {
  return GetSetData(IOCTL_QUILLON_GET_EQ_BANDS, nullptr, 0, levels, kEqBandCount * sizeof(LONG),
                    nullptr);
}
// Reads kEqBandCount values from levels, whatever the caller meant to change; SetEQSingleBand
// touches one.
DWORD QuillonDevice::SetEQBands(LONG* levels) {
  return GetSetData(IOCTL_QUILLON_SET_EQ_BANDS, levels, kEqBandCount * sizeof(LONG), nullptr, 0,
                    nullptr);
}
DWORD QuillonDevice::GetEQSingleBand(DWORD band, LONG& level) {
  return GetSetData(IOCTL_QUILLON_GET_EQ_SINGLE_BAND, &band, sizeof band, &level, sizeof level,
                    nullptr);
}
DWORD QuillonDevice::SetEQSingleBand(DWORD band, LONG level) {
  // Band and level travel as one block, band first, with no padding between them; the assertion
  // below holds that layout to 8 bytes.
  struct {
    DWORD band;
    LONG level;
  } input{band, level};
  static_assert(sizeof input == 8);
  return GetSetData(IOCTL_QUILLON_SET_EQ_SINGLE_BAND, &input, sizeof input, nullptr, 0, nullptr);
}
DWORD QuillonDevice::GetDolbyState(BOOL& state) {
  return GetSetData(IOCTL_QUILLON_GET_DOLBY_STATE, nullptr, 0, &state, sizeof state, nullptr);
}
DWORD QuillonDevice::SetDolbyState(BOOL state) {
  return GetSetData(IOCTL_QUILLON_SET_DOLBY_STATE, &state, sizeof state, nullptr, 0, nullptr);
}
DWORD QuillonDevice::GetDolbyPL2State(BOOL& state) {
  return GetSetData(IOCTL_QUILLON_GET_DOLBY_PL2_STATE, nullptr, 0, &state, sizeof state,
                    nullptr);
}
DWORD QuillonDevice::SetDolbyPL2State(BOOL state) {
  return GetSetData(IOCTL_QUILLON_SET_DOLBY_PL2_STATE, &state, sizeof state, nullptr, 0,
                    nullptr);
}
DWORD QuillonDevice::GetDolbyPL2Settings(_QuillonPL2Settings& settings) {
  return GetSetData(IOCTL_QUILLON_GET_DOLBY_PL2_SETTINGS, nullptr, 0, &settings,
                    sizeof settings, nullptr);
}
DWORD QuillonDevice::SetDolbyPL2Settings(_QuillonPL2Settings& settings) {
  return GetSetData(IOCTL_QUILLON_SET_DOLBY_PL2_SETTINGS, &settings, sizeof settings, nullptr, 0,
                    nullptr);
}
DWORD QuillonDevice::GetDolbyPL2Auto(BOOL& state) {
  return GetSetData(IOCTL_QUILLON_GET_DOLBY_PL2_AUTO, nullptr, 0, &state, sizeof state,
                    nullptr);
}
DWORD QuillonDevice::SetDolbyPL2Auto(BOOL state) {
  return GetSetData(IOCTL_QUILLON_SET_DOLBY_PL2_AUTO, &state, sizeof state, nullptr, 0, nullptr);
}

// ---- Memory-returning operations -------------------------------------------------------------

DWORD QuillonDevice::GetString(DWORD code, const void* in, DWORD inSize, DWORD bufferSize,
                               WCHAR** text) {
  // Allocated at full size up front, since the length of the reply is not known until it arrives.
  // On success the block passes to the caller.
  auto* buffer = static_cast<WCHAR*>(reply_memory::allocate(bufferSize));
  if (!buffer) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return lastError;
  }
  DWORD returned = 0;
  DWORD result =
      GetSetData(code, const_cast<void*>(in), inSize, buffer, bufferSize, &returned);
  // The terminator goes right after the returned characters, inside the same buffer.
  const DWORD characters = returned / sizeof(WCHAR);
  // One slot must be left for the terminator. With a 16-byte buffer there are 8 slots: 14 bytes
  // returned are 7 characters and fit, 16 bytes are 8 characters and fail with ERROR_MORE_DATA.
  if (result == ERROR_SUCCESS && characters >= bufferSize / sizeof(WCHAR)) {
    result = ERROR_MORE_DATA;
    // GetSetData recorded success, so the later failure has to be stored again.
    lastError = result;
  }
  if (result != ERROR_SUCCESS) {
    reply_memory::release(buffer);
    *text = nullptr;
    return result;
  }
  buffer[characters] = 0;
  *text = buffer;
  return result;
}

DWORD QuillonDevice::GetDriverVersion(WCHAR** text) {
  if (!text) {
    lastError = ERROR_INVALID_PARAMETER;
    return lastError;
  }
  return GetString(IOCTL_QUILLON_GET_DRIVER_VERSION, nullptr, 0, kVersionBufferSize, text);
}

DWORD QuillonDevice::GetInterfaceLink(const GUID* interfaceClass, WCHAR** link) {
  if (!interfaceClass || !link) {
    lastError = ERROR_INVALID_PARAMETER;
    return lastError;
  }
  DWORD result = GetString(IOCTL_QUILLON_GET_INTERFACE_LINK, interfaceClass, sizeof(GUID),
                           kLinkBufferSize, link);
  if (result != ERROR_SUCCESS) return result;
  // "\??\" (the kernel's form) becomes "\\?\" (the Win32 form).
  WCHAR* text = *link;
  size_t length = std::char_traits<WCHAR>::length(text);
  // A text that is the bare prefix, with nothing after it, is left as it is.
  if (length > kKernelLinkPrefixLength &&
      std::char_traits<WCHAR>::compare(text, kKernelLinkPrefix, kKernelLinkPrefixLength) == 0) {
    // The two forms differ in the second character alone, so the text is changed in place and
    // keeps its length.
    text[1] = u'\\';
  }
  return result;
}

DWORD QuillonDevice::GetAudioInterface(WCHAR** link) {
  return GetInterfaceLink(&KSCATEGORY_AUDIO, link);
}

// The caller gets the reply block itself, not a copy. Its mask count is checked against the bytes
// that arrived before the block is handed over.
DWORD QuillonDevice::GetDataFormatRange(_QuillonSupportedDataFormats** record) {
  if (!record) {
    lastError = ERROR_INVALID_PARAMETER;
    return lastError;
  }
  void* block = reply_memory::allocate(kFormatsBufferSize);
  if (!block) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return lastError;
  }
  DWORD returned = 0;
  DWORD result = GetSetData(IOCTL_QUILLON_GET_DATA_FORMAT_RANGE, nullptr, 0, block,
                            kFormatsBufferSize, &returned);
  if (result == ERROR_SUCCESS) {
    // Callers read maskCount masks from the block: the reply must hold all of them.
    constexpr DWORD kMasksOffset = offsetof(_QuillonSupportedDataFormats, masks);
    // Stays 0 when the reply ends before the masks; the test below then rejects it for its length.
    uint32_t maskCount = 0;
    if (returned >= kMasksOffset) {
      std::memcpy(&maskCount, static_cast<unsigned char*>(block) +
                                  offsetof(_QuillonSupportedDataFormats, maskCount),
                  sizeof maskCount);
    }
    // Divides the bytes rather than multiplying the count, which a huge maskCount could overflow.
    // With 12 bytes after kMasksOffset there is room for 3 masks, so a count of 4 is refused.
    if (returned < kMasksOffset || maskCount > (returned - kMasksOffset) / sizeof(uint32_t)) {
      result = ERROR_INVALID_DATA;
      lastError = result;
    }
  }
  if (result != ERROR_SUCCESS) {
    reply_memory::release(block);
    *record = nullptr;
    return result;
  }
  *record = static_cast<_QuillonSupportedDataFormats*>(block);
  return result;
}

void QuillonDevice::Free(void* block) { reply_memory::release(block); }
void QuillonDevice::FreeArray(void* block) { reply_memory::release(block); }

// ---- Events thread ---------------------------------------------------------------------------

DWORD QuillonDevice::EventsThread(void* self) {
  auto* device = static_cast<QuillonDevice*>(self);
  device->api.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  device->EventsThreadInternal();
  device->api.CoUninitialize();
  return 0;
}

DWORD QuillonDevice::StartAsyncRead() {
  overlapped.hEvent = readEvent;
  // A read that completes at once signals readEvent too, so the loop picks up its data in the same
  // way as that of a pending one.
  if (api.ReadFile(handle, eventBuffer, kEventBufferSize, nullptr, &overlapped)) {
    return ERROR_SUCCESS;
  }
  DWORD error = api.GetLastError();
  if (error == ERROR_IO_PENDING) return ERROR_SUCCESS;
  api.CancelIo(handle);
  // A failure without an error code must not look like a started read.
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

void QuillonDevice::EventsThreadInternal() {
  firstReadResult = StartAsyncRead();
  const bool started = firstReadResult == ERROR_SUCCESS;
  // Set on failure as well, or PostOpen would wait forever.
  api.SetEvent(startedEvent);
  if (!started) return;

  // The stop event comes first because the lowest signalled index is the one returned: when both
  // are set, stopping wins over one more batch of events.
  const HANDLE waited[] = {stopEvent, readEvent};
  for (;;) {
    DWORD signalled = api.WaitForMultipleObjects(2, waited, 0, INFINITE);
    if (signalled == WAIT_OBJECT_0) break;
    if (signalled != WAIT_OBJECT_0 + 1 || handle == INVALID_HANDLE_VALUE) continue;

    DWORD transferred = 0;
    if (!api.GetOverlappedResult(handle, &overlapped, &transferred, 1)) break;
    // Keeps the walk inside eventBuffer whatever count is reported.
    if (transferred > kEventBufferSize) transferred = kEventBufferSize;
    walkEventRecords(eventBuffer, transferred,
                     [this](const EventRecordHeader& header, unsigned char* payload) {
                       // The 64-bit time is split into FILETIME's halves: 0x0000000100000002 gives
                       // low 2 and high 1.
                       FILETIME utc{static_cast<DWORD>(header.time),
                                    static_cast<DWORD>(header.time >> 32)};
                       FILETIME local{};
                       SYSTEMTIME time{};
                       // If the conversion to local time fails, the listener still gets the event,
                       // with a zeroed time.
                       if (api.FileTimeToLocalFileTime(&utc, &local)) {
                         api.FileTimeToSystemTime(&local, &time);
                       }
                       // Called on the events thread, with payload pointing into eventBuffer. The
                       // next read overwrites it, so a listener must copy what it wants to keep.
                       listener->OnQuillonDeviceEvent(
                           time, static_cast<QuillonDriverEvents>(header.code), payload);
                     });
    // Started after the walk, since it reuses the same buffer. If it fails the thread ends and no
    // more events arrive, but the handle stays open for requests.
    if (StartAsyncRead() != ERROR_SUCCESS) return;
  }
  // CancelIo acts on requests issued by the calling thread, so the pending read has to be
  // cancelled from here.
  api.CancelIo(handle);
}

}  // namespace quillon
