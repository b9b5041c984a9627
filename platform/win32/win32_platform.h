// Win32Platform: the user-mode half every platform shares. It keeps the handle table, events,
// threads and waits, overlapped-I/O bookkeeping, per-thread last error, COM apartments and the
// time conversions, and reaches devices through a DeviceTransport (the simulated kernel's I/O
// manager, the Linux daemon's sockets, or the driver cores in this process).
#pragma once

#include <memory>

#include "platform/win32/device_transport.h"
#include "platform/win32/win32_api.h"

namespace quillon::win32 {

class Win32Platform : public Win32Api {
 public:
  // transport is not owned and must outlive every handle of this platform.
  explicit Win32Platform(DeviceTransport& transport);
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override;
  BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                       void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                       OVERLAPPED* overlapped) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
                OVERLAPPED* overlapped) override;
  BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                           BOOL wait) override;
  BOOL CancelIo(HANDLE file) override;
  BOOL CloseHandle(HANDLE object) override;

  HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                      LPCWSTR name) override;
  BOOL SetEvent(HANDLE event) override;
  BOOL ResetEvent(HANDLE event) override;
  HANDLE CreateThread(SECURITY_ATTRIBUTES* security, size_t stackSize,
                      LPTHREAD_START_ROUTINE start, void* parameter, DWORD creationFlags,
                      DWORD* threadId) override;
  DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                               DWORD milliseconds) override;

  DWORD GetLastError() override;
  void SetLastError(DWORD error) override;

  HRESULT CoInitializeEx(void* reserved, DWORD coInit) override;
  void CoUninitialize() override;

  BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) override;
  BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) override;

  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent,
                                DWORD flags) override;
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                   const GUID* interfaceClass, DWORD memberIndex,
                                   SP_DEVICE_INTERFACE_DATA* interfaceData) override;
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail,
                                        DWORD detailSize, DWORD* requiredSize,
                                        SP_DEVINFO_DATA* deviceInfo) override;
  BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, LPWSTR instanceId,
                                   DWORD instanceIdSize, DWORD* requiredSize) override;
  BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo,
                                         DWORD property, DWORD* propertyType, BYTE* buffer,
                                         DWORD bufferSize, DWORD* requiredSize) override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;

  CONFIGRET CM_Register_Notification(const CM_NOTIFY_FILTER* filter, void* context,
                                     PCM_NOTIFY_CALLBACK callback,
                                     HCMNOTIFICATION* notification) override;
  CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION notification) override;

  // Handles of every kind not yet closed (files, events, threads, lists, notifications).
  size_t openHandleCount() const;
  // How often the calling thread has entered COM without leaving it again.
  static int comInitCount();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  DeviceTransport& transport_;
};

}  // namespace quillon::win32
