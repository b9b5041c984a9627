// QuillonDevice: the user-mode client of the driver's control interface. It opens or adopts a
// control handle, sends each request synchronously, hands out the version text, interface
// links and the formats record, and runs an events thread that reads the driver's event
// stream and calls a listener per record. Every operation that returns a DWORD returns a
// Win32 error code (0 for success).
#pragma once

#include <span>

#include "platform/win32/win32_types.h"
#include "protocol/control_protocol.h"

namespace quillon {

namespace win32 {
class Win32Api;
}

class IQuillonDeviceEventsListener {
 public:
  // Called on the client's events thread once per record, in stream order. time is local
  // time; payload points into the client's read buffer and is valid only during the call.
  virtual void OnQuillonDeviceEvent(win32::SYSTEMTIME /*time*/, QuillonDriverEvents /*event*/,
                                    void* /*payload*/) {}
};

class QuillonDevice {
 public:
  static constexpr win32::DWORD kEventBufferSize = 1024;
  static constexpr win32::DWORD kVersionBufferSize = 256;
  static constexpr win32::DWORD kLinkBufferSize = 2048;
  static constexpr win32::DWORD kFormatsBufferSize = 1024;

  // Uses the process's platform (win32::currentWin32()) as it is at construction: unless the
  // program chose another, sonavexd's sockets on Linux, so Open takes a socket's path.
  QuillonDevice();
  explicit QuillonDevice(win32::Win32Api& api);
  // Close, then the three events. Must not run on the events thread.
  virtual ~QuillonDevice();
  QuillonDevice(const QuillonDevice&) = delete;
  QuillonDevice& operator=(const QuillonDevice&) = delete;

  // Adopts a handle opened elsewhere; this object never closes it. INVALID_HANDLE_VALUE is
  // refused with ERROR_INVALID_PARAMETER and changes nothing. On failure the handle stays
  // stored, so requests still reach it.
  win32::DWORD Open(win32::HANDLE handle, IQuillonDeviceEventsListener* listener);
  // Opens the control interface at path (a symbolic link in its Win32 form) and owns the
  // handle. On failure no handle is kept.
  win32::DWORD Open(const win32::WCHAR* path, IQuillonDeviceEventsListener* listener);
  // Stops the events thread (waiting for it), cancels pending I/O and forgets the handle,
  // closing it when this object opened it. Must not be called from the listener.
  void Close();

  win32::HANDLE GetHandle() const { return handle; }
  // The result of the most recent request or memory-returning operation.
  win32::DWORD GetError() const { return lastError; }

  // Requests: one synchronous device control each; no open handle gives ERROR_INVALID_DATA.
  win32::DWORD GetChannelMask(win32::DWORD& mask);
  win32::DWORD GetEQState(win32::BOOL& state);
  win32::DWORD EnableEQ(win32::BOOL state);
  win32::DWORD GetEQBands(win32::LONG* levels);  // 10 entries
  win32::DWORD SetEQBands(win32::LONG* levels);  // 10 entries
  win32::DWORD GetEQSingleBand(win32::DWORD band, win32::LONG& level);
  win32::DWORD SetEQSingleBand(win32::DWORD band, win32::LONG level);
  win32::DWORD GetDolbyState(win32::BOOL& state);
  win32::DWORD SetDolbyState(win32::BOOL state);
  win32::DWORD GetDolbyPL2State(win32::BOOL& state);
  win32::DWORD SetDolbyPL2State(win32::BOOL state);
  win32::DWORD GetDolbyPL2Settings(_QuillonPL2Settings& settings);
  win32::DWORD SetDolbyPL2Settings(_QuillonPL2Settings& settings);
  win32::DWORD GetDolbyPL2Auto(win32::BOOL& state);
  win32::DWORD SetDolbyPL2Auto(win32::BOOL state);

  // Memory-returning operations. On success the caller owns the block and returns it with
  // Free or FreeArray; on failure null is stored. A string reply that leaves no room for its
  // terminator fails with ERROR_MORE_DATA.
  win32::DWORD GetDriverVersion(win32::WCHAR** text);
  // The link comes back in its Win32 form ("\\?\...").
  win32::DWORD GetInterfaceLink(const GUID* interfaceClass, win32::WCHAR** link);
  win32::DWORD GetAudioInterface(win32::WCHAR** link);
  win32::DWORD GetDataFormatRange(_QuillonSupportedDataFormats** record);
  // Both release any block handed out above; null is ignored.
  static void Free(void* block);
  static void FreeArray(void* block);

 private:
  // The daemon's own requests (speaker_config.h) go through the same request path.
  friend win32::DWORD GetSpeakerConfig(QuillonDevice& device, win32::DWORD& mask);
  friend win32::DWORD SetSpeakerConfig(QuillonDevice& device, win32::DWORD mask);
  friend win32::DWORD GetClipping(QuillonDevice& device, struct ClippingReport& report);
  friend win32::DWORD TestSpeakers(QuillonDevice& device,
                                   std::span<const win32::DWORD> positions);

  win32::DWORD PostOpen();
  win32::DWORD GetSetData(win32::DWORD code, void* in, win32::DWORD inSize, void* out,
                          win32::DWORD outSize, win32::DWORD* bytesReturned);
  win32::DWORD GetString(win32::DWORD code, const void* in, win32::DWORD inSize,
                         win32::DWORD bufferSize, win32::WCHAR** text);
  static win32::DWORD EventsThread(void* self);
  void EventsThreadInternal();
  win32::DWORD StartAsyncRead();

  win32::HANDLE handle;
  bool ownsHandle;
  win32::HANDLE eventsThread;
  win32::HANDLE stopEvent;
  win32::HANDLE readEvent;
  win32::HANDLE startedEvent;
  win32::DWORD firstReadResult;
  win32::OVERLAPPED overlapped;
  alignas(8) unsigned char eventBuffer[kEventBufferSize];
  IQuillonDeviceEventsListener* listener;
  win32::DWORD lastError;
  win32::Win32Api& api;
};

}  // namespace quillon
