// The operating-system calls the device library makes, in their Win32 shape. Every platform
// (the simulated kernel, the Linux daemon's sockets) stands behind this one interface, so the
// library's own code never knows which transport carries its requests.
//
// Results follow Win32: BOOL calls return 0 on failure and leave the reason in the calling
// thread's last error; handle calls return null or INVALID_HANDLE_VALUE as Windows does.
#pragma once

#include "platform/win32/audio_interfaces.h"
#include "platform/win32/user_types.h"
#include "platform/win32/win32_types.h"

namespace quillon::win32 {

class Win32Api {
 public:
  virtual ~Win32Api() = default;

  // Files and device control.
  virtual HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                             SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                             DWORD flagsAndAttributes, HANDLE templateFile) = 0;
  virtual BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer,
                               DWORD inBufferSize, void* outBuffer, DWORD outBufferSize,
                               DWORD* bytesReturned, OVERLAPPED* overlapped) = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                        OVERLAPPED* overlapped) = 0;
  virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                                   BOOL wait) = 0;
  // Cancels every pending operation on the handle and returns once each has completed, so
  // the caller's buffers and OVERLAPPED are free again.
  virtual BOOL CancelIo(HANDLE file) = 0;
  // Files: cleanup (pending operations complete as cancelled), then close.
  virtual BOOL CloseHandle(HANDLE object) = 0;

  // Events, threads and waits.
  virtual HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset,
                              BOOL initialState, LPCWSTR name) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL ResetEvent(HANDLE event) = 0;
  // The thread handle is signalled when start returns.
  virtual HANDLE CreateThread(SECURITY_ATTRIBUTES* security, size_t stackSize,
                              LPTHREAD_START_ROUTINE start, void* parameter,
                              DWORD creationFlags, DWORD* threadId) = 0;
  virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) = 0;
  virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                       DWORD milliseconds) = 0;

  // The calling thread's last error.
  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD error) = 0;

  // COM apartments, as bookkeeping per thread.
  virtual HRESULT CoInitializeEx(void* reserved, DWORD coInit) = 0;
  virtual void CoUninitialize() = 0;

  // Time: file times are 100-ns units since 1601-01-01; local time is the machine's zone.
  virtual BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) = 0;
  virtual BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) = 0;

  // SetupAPI: the present interfaces of one device-interface class.
  virtual HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator,
                                        HWND parent, DWORD flags) = 0;
  virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                           const GUID* interfaceClass, DWORD memberIndex,
                                           SP_DEVICE_INTERFACE_DATA* interfaceData) = 0;
  virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set,
                                                SP_DEVICE_INTERFACE_DATA* interfaceData,
                                                SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail,
                                                DWORD detailSize, DWORD* requiredSize,
                                                SP_DEVINFO_DATA* deviceInfo) = 0;
  // deviceInfo as filled by SetupDiGetDeviceInterfaceDetailW.
  virtual BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                           LPWSTR instanceId, DWORD instanceIdSize,
                                           DWORD* requiredSize) = 0;
  // SPDRP_DEVICEDESC or SPDRP_FRIENDLYNAME, as REG_SZ.
  virtual BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                                 DWORD property, DWORD* propertyType,
                                                 BYTE* buffer, DWORD bufferSize,
                                                 DWORD* requiredSize) = 0;
  virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;

  // Arrival and removal of device interfaces of one class. The callback runs on a thread of
  // the platform; unregistering waits for a running callback to return.
  virtual CONFIGRET CM_Register_Notification(const CM_NOTIFY_FILTER* filter, void* context,
                                             PCM_NOTIFY_CALLBACK callback,
                                             HCMNOTIFICATION* notification) = 0;
  virtual CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION notification) = 0;

  // ---- User mode beyond devices. A platform without a desktop fails these calls.

  virtual BOOL GetVersionExW(OSVERSIONINFOW* info) { return unsupported(); }

  // Modules: LoadLibraryW takes a reference that FreeLibrary returns.
  virtual HMODULE GetModuleHandleW(LPCWSTR name) { return unsupported(), nullptr; }
  virtual HMODULE LoadLibraryW(LPCWSTR name) { return unsupported(ERROR_MOD_NOT_FOUND), nullptr; }
  virtual FARPROC GetProcAddress(HMODULE module, const char* name) {
    return unsupported(ERROR_PROC_NOT_FOUND), nullptr;
  }
  virtual BOOL FreeLibrary(HMODULE module) { return unsupported(); }

  // Window classes, windows and messages. A window belongs to the thread that created it;
  // messages posted to it wait in that thread's queue until the thread takes them.
  virtual BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wndClass) {
    return unsupported(ERROR_CLASS_DOES_NOT_EXIST);
  }
  virtual WORD RegisterClassW(const WNDCLASSW* wndClass) { return static_cast<WORD>(unsupported()); }
  virtual HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                               int x, int y, int width, int height, HWND parent, HMENU menu,
                               HINSTANCE instance, void* param) {
    return unsupported(), nullptr;
  }
  virtual BOOL DestroyWindow(HWND window) { return unsupported(ERROR_INVALID_WINDOW_HANDLE); }
  virtual LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    return unsupported(ERROR_INVALID_WINDOW_HANDLE);
  }
  virtual LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    return unsupported(ERROR_INVALID_WINDOW_HANDLE);
  }
  virtual LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return 0;
  }
  virtual UINT RegisterWindowMessageW(LPCWSTR name) { return static_cast<UINT>(unsupported()); }
  virtual BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return unsupported(ERROR_INVALID_WINDOW_HANDLE);
  }
  virtual BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    return 0;
  }
  virtual LRESULT DispatchMessageW(const MSG* msg) { return 0; }

  // COM objects of the classes the platform provides. Memory from CoTaskMemAlloc (and every
  // block a COM call hands out) is returned with CoTaskMemFree.
  virtual HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsCtx, REFIID iid,
                                   void** object) {
    if (object) *object = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
  virtual HRESULT CoCreateGuid(GUID* guid) { return E_NOTIMPL; }
  virtual void* CoTaskMemAlloc(size_t size) { return nullptr; }
  virtual void CoTaskMemFree(void* block) {}
  virtual HRESULT PropVariantClear(PROPVARIANT* value) { return E_NOTIMPL; }

  // Named events that the system provides (null and ERROR_FILE_NOT_FOUND when none).
  virtual HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name) {
    return unsupported(ERROR_FILE_NOT_FOUND), nullptr;
  }

  // The waveform-audio mixer.
  virtual MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) { return MMSYSERR_NODRIVER; }
  virtual MMRESULT mixerOpen(HMIXER* mixer, UINT mixerId, ULONG_PTR callback, ULONG_PTR instance,
                             DWORD flags) {
    return MMSYSERR_BADDEVICEID;
  }
  virtual MMRESULT mixerClose(HMIXER mixer) { return MMSYSERR_INVALHANDLE; }
  virtual MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
    return MMSYSERR_INVALHANDLE;
  }
  virtual MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* controls,
                                         DWORD flags) {
    return MMSYSERR_INVALHANDLE;
  }
  virtual MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details,
                                           DWORD flags) {
    return MMSYSERR_INVALHANDLE;
  }
  virtual MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details,
                                          DWORD flags) {
    return MMSYSERR_INVALHANDLE;
  }

  // Session-change notifications (WM_WTSSESSION_CHANGE) for a window.
  virtual BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) { return unsupported(); }
  virtual BOOL WTSUnRegisterSessionNotification(HWND window) { return unsupported(); }

  // Suspends the calling thread.
  virtual void Sleep(DWORD milliseconds);

  // DirectSound on the device with that GUID.
  virtual HRESULT DirectSoundCreate(const GUID* device, IDirectSound** object, IUnknown* outer) {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }

 private:
  BOOL unsupported(DWORD error = ERROR_NOT_SUPPORTED) {
    SetLastError(error);
    return 0;
  }
};

}  // namespace quillon::win32
