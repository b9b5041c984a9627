// The Win32 user-mode types and constants the device library uses, with the sizes and values
// Windows documents. Strings are UTF-16 (WCHAR is char16_t on every platform we build for).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/control_protocol.h"
#include "protocol/nt_status.h"

namespace quillon::win32 {

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG_PTR = uintptr_t;
using HRESULT = int32_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using HANDLE = void*;
using HWND = void*;
using HDEVINFO = void*;
using HCMNOTIFICATION = void*;
using GUID = quillon::GUID;

// Not null: CreateFileW and SetupDiGetClassDevsW signal failure with this value, so a check
// against nullptr would miss it. reinterpret_cast is not allowed in a constant expression, hence
// const and not constexpr.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t{-1});

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// The caller owns this block and must keep it in place until the operation has finished, since the
// result is written into it.
struct OVERLAPPED {
  ULONG_PTR Internal;      // NT status of the operation; STATUS_PENDING while it runs
  ULONG_PTR InternalHigh;  // bytes transferred
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    void* Pointer;
  };
  HANDLE hEvent;
};

// A 64-bit count of 100 ns ticks since 1601 in two halves. Join them with a shift, high << 32 |
// low; the struct is only aligned for a DWORD, so it should not be cast to a 64-bit integer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
// Eight WORDs with no padding, which lets two values be compared byte by byte.
static_assert(sizeof(SYSTEMTIME) == 16);

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// ---- Files and device control --------------------------------------------------------------

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Same bits as GENERIC_WRITE, but passed in the flags argument of CreateFileW, not the access
// argument.
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// ---- Waits ---------------------------------------------------------------------------------

constexpr DWORD INFINITE = 0xFFFFFFFF;
// A wait returns this plus the index of the object, so with 64 objects at most the results run
// from 0 to 63 and stay below WAIT_ABANDONED_0 (128).
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
// Equal to INFINITE; one is a result and the other a timeout, so the place of use tells them
// apart.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- COM -----------------------------------------------------------------------------------

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast makes the value negative; a failed HRESULT is a negative one, while S_FALSE (1) still
// counts as success.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// ---- SetupAPI ------------------------------------------------------------------------------

constexpr DWORD DIGCF_DEFAULT = 0x1;
constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_ALLCLASSES = 0x4;
constexpr DWORD DIGCF_PROFILE = 0x8;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
constexpr DWORD SPINT_ACTIVE = 0x1;
constexpr DWORD SPDRP_DEVICEDESC = 0x0;
constexpr DWORD SPDRP_FRIENDLYNAME = 0xC;
constexpr DWORD REG_SZ = 1;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};

// Variable length: DevicePath runs on past the end of the declared array.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), not the whole block
  // Starts at byte 4 although sizeof is 8 because of padding, so reckon block sizes from the
  // offset: a path of 10 characters plus its NUL needs 4 + 22 = 26 bytes.
  WCHAR DevicePath[1];
};

// ---- Device-interface notifications (configuration manager) --------------------------------

using CONFIGRET = DWORD;
// CONFIGRET codes are returned directly and have their own numbering: CR_INVALID_DATA is 0x1F,
// ERROR_INVALID_DATA is 13.
constexpr CONFIGRET CR_SUCCESS = 0x0;
constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x2;
constexpr CONFIGRET CR_INVALID_POINTER = 0x3;
constexpr CONFIGRET CR_INVALID_DATA = 0x1F;
constexpr CONFIGRET CR_FAILURE = 0x13;

enum CM_NOTIFY_FILTER_TYPE : DWORD {
  CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
  CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE = 1,
  CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE = 2,
};

enum CM_NOTIFY_ACTION : DWORD {
  CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
  CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL = 1,
};

// FilterType says which member of u is in use. InstanceId, 400 bytes, sets the size, so cbSize is
// the same for every filter type.
struct CM_NOTIFY_FILTER {
  DWORD cbSize;
  DWORD Flags;
  CM_NOTIFY_FILTER_TYPE FilterType;
  DWORD Reserved;
  union {
    struct {
      GUID ClassGuid;
    } DeviceInterface;
    WCHAR InstanceId[200];
  } u;
};

// Variable length: SymbolicLink runs on past the end of the declared array.
struct CM_NOTIFY_EVENT_DATA {
  CM_NOTIFY_FILTER_TYPE FilterType;
  DWORD Reserved;
  union {
    struct {
      GUID ClassGuid;
      WCHAR SymbolicLink[1];
    } DeviceInterface;
  } u;
};

using PCM_NOTIFY_CALLBACK = DWORD (*)(HCMNOTIFICATION notify, void* context,
                                      CM_NOTIFY_ACTION action, const CM_NOTIFY_EVENT_DATA* data,
                                      DWORD dataSize);

// ---- Win32 errors beyond the protocol's ------------------------------------------------------

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

}  // namespace quillon::win32
