// User-mode Win32 types beyond files and devices: version, modules, windows and messages, COM
// basics, property values and wave formats, with the layouts Windows documents for 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_types.h"

namespace quillon::win32 {

using UINT = uint32_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HMODULE = void*;
using HINSTANCE = void*;
using HMENU = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using FARPROC = void (*)();
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

// ---- Version -----------------------------------------------------------------------------

struct OSVERSIONINFOW {
  // The caller sets this to sizeof(OSVERSIONINFOW) before the call.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
// Five 4-byte fields and 128 two-byte characters: 20 + 256 = 276. A 4-byte WCHAR would give 532
// and stop the build.
static_assert(sizeof(OSVERSIONINFOW) == 276);
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// ---- Windows and messages -----------------------------------------------------------------

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// With PM_NOREMOVE the message stays in the queue, so the next peek can return it again.
constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;
constexpr UINT WM_NULL = 0x0;
constexpr UINT WM_DESTROY = 0x2;
constexpr UINT WM_QUIT = 0x12;
// Values from here up to 0x7FFF are free for a window class's own messages.
constexpr UINT WM_USER = 0x400;
constexpr UINT WM_WTSSESSION_CHANGE = 0x2B1;
constexpr UINT MM_MIXM_LINE_CHANGE = 0x3D0;
constexpr UINT MM_MIXM_CONTROL_CHANGE = 0x3D1;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// ---- COM ---------------------------------------------------------------------------------

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
// 0x1 | 0x2 | 0x4 | 0x10 = 0x17.
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                             CLSCTX_REMOTE_SERVER;
constexpr DWORD STGM_READ = 0x0;

// These literals exceed the positive range of a signed 32-bit value; the cast makes them negative,
// which is what FAILED tests.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
// Equals HRESULT_FROM_WIN32(14), as 14 is 0xE.
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);

// Tests the sign, not zero, so positive codes such as 1 also count as success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Keeps the low 16 bits of the error and adds the failure bit and the Win32 facility: 126 (0x7E)
// becomes 0x8007007E. Zero stays 0, so "no error" doesn't turn into a failure.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? 0 : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The order of the virtual methods is the binary contract: callers reach them by position in the
// table, so don't reorder them or insert others.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so no one can delete through the interface; an object's life ends through Release.
  // Not virtual, because a virtual destructor would take up table slots and shift the methods of
  // derived interfaces.
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

// Variants: only the members these calls use.
using VARTYPE = uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_LPWSTR = 31;

// vt tells which union member holds the value: VT_I4 goes with lVal, VT_UI4 with ulVal, VT_LPWSTR
// with pwszVal. Reading another member misreads the same bytes.
struct PROPVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int32_t lVal;
    uint32_t ulVal;
    LPWSTR pwszVal;
    uint64_t uhVal;
  };
};
// Four 2-byte fields put the union at offset 8, and its 8 bytes bring the total to 16.
static_assert(sizeof(PROPVARIANT) == 16);
using VARIANT = PROPVARIANT;

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};

// ---- Wave formats ------------------------------------------------------------------------

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 48000 Hz in 16-bit stereo has blocks of 4 bytes,
  // so 192000.
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Bytes that follow this structure; a WAVEFORMATEXTENSIBLE needs at least 40 - 18 = 22.
  WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
// Holds only with the packing above; default alignment would pad the structure to 20 and move the
// fields that follow it in WAVEFORMATEXTENSIBLE.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

constexpr WORD WAVE_FORMAT_PCM = 1;
// As wFormatTag, says that SubFormat names the actual format.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The first field repeats the plain format tag, here WAVE_FORMAT_PCM.
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace quillon::win32
