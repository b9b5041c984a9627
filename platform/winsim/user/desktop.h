// The simulated user-mode desktop: the Windows version, modules, window classes, hidden
// windows with a message queue per thread, registered messages, and COM object creation for
// the classes the simulated services provide. It sits on Win32Platform (files, events,
// threads, SetupAPI) and counts what callers must give back (COM references, module loads,
// task memory, windows) so a test can fail on a leak as the kernel verifier fails on a leaked
// IRP. Each listed call can be made to fail for fault injection.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace winsim {

using namespace quillon::win32;

// Calls that tests can make fail.
enum class UserFault {
  GetVersion,
  RegisterClass,
  CreateWindow,
  PostMessage,
  CoCreateInstance,
  LoadLibrary,
  DirectSoundCreate,
  GetDevice,        // IMMDeviceEnumerator::GetDevice
  PropertyRead,     // IPropertyStore::GetValue
  Activate,         // IMMDevice::Activate
  RegisterNotification,
  GetDeviceFormat,  // policy object, method 4
  SetDeviceFormat,  // policy object, method 5
  GetMute,
  GraphGetState,    // IMediaControl::GetState
  MixerOpen,
  MixerGetLineControls,
  MixerSetControlDetails,
  Count,
};

// Counts live COM objects of the simulated services.
std::atomic<int>& comObjectsAlive();

// A COM object of the simulated services: reference counted, counted while alive.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++comObjectsAlive(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() { --comObjectsAlive(); }
  // Answers QueryInterface with a reference on the interface found.
  template <class I>
  HRESULT answer(void** object) {
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The waveform-audio mixer as a service provides it to the desktop.
class MixerService {
 public:
  virtual ~MixerService() = default;
  virtual MMRESULT getId(HMIXEROBJ object, UINT* mixerId, DWORD flags) = 0;
  virtual MMRESULT open(HMIXER* mixer, UINT mixerId, ULONG_PTR callback, DWORD flags) = 0;
  virtual MMRESULT close(HMIXER mixer) = 0;
  virtual MMRESULT lineInfo(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) = 0;
  virtual MMRESULT lineControls(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags) = 0;
  virtual MMRESULT getDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) = 0;
  virtual MMRESULT setDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) = 0;
  virtual size_t openHandles() const = 0;
};

class SimulatedDesktop : public Win32Platform {
 public:
  // A class the desktop creates: gives an object for the interface or an error.
  using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;
  // Exported functions of a module, by name.
  using Exports = std::map<std::string, FARPROC>;

  explicit SimulatedDesktop(quillon::win32::DeviceTransport& transport);
  ~SimulatedDesktop() override;

  // ---- Configuration and checks for tests.
  void setVersion(DWORD major, DWORD minor);
  // The next `count` calls of that kind fail (after `skip` that succeed).
  void failNext(UserFault fault, int count = 1, int skip = 0);
  // Consumes one planned failure of that kind; true when the call must fail.
  bool shouldFail(UserFault fault);
  // An empty factory withdraws the class.
  void registerClass(const GUID& clsid, ClassFactory factory);
  void registerModule(std::u16string name, Exports exports);
  using DirectSoundFactory = std::function<HRESULT(const GUID* device, IDirectSound** object)>;
  void registerDirectSound(DirectSoundFactory factory);
  // Dispatches every message queued for the calling thread; returns how many.
  size_t pumpMessages();
  // Pumps the calling thread's messages until done() or the time-out; returns done().
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void setMixer(MixerService* mixer);
  // Posts a message to every window (as the system's broadcasts reach hidden windows too).
  void broadcastMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Terminal services: whether the ready event exists and is signalled; a session change
  // posts WM_WTSSESSION_CHANGE to the registered windows.
  void setTerminalServices(bool eventExists, bool ready);
  void changeSession(WPARAM change);
  size_t sessionWindows() const;
  // Sleep does not wait: it counts, then runs the hook (the simulated time that passes).
  void onSleep(std::function<void(int sleepsSoFar)> hook);
  int sleeps() const;
  size_t windowCount() const;
  size_t loadedModules() const;
  size_t taskMemoryBlocks() const;
  // A description of everything not given back ("" when nothing).
  std::string leaks() const;

  // ---- The calls.
  BOOL GetVersionExW(OSVERSIONINFOW* info) override;
  HMODULE GetModuleHandleW(LPCWSTR name) override;
  HMODULE LoadLibraryW(LPCWSTR name) override;
  FARPROC GetProcAddress(HMODULE module, const char* name) override;
  BOOL FreeLibrary(HMODULE module) override;
  BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wndClass) override;
  WORD RegisterClassW(const WNDCLASSW* wndClass) override;
  HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                       void* param) override;
  BOOL DestroyWindow(HWND window) override;
  LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) override;
  LONG_PTR GetWindowLongPtrW(HWND window, int index) override;
  LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  UINT RegisterWindowMessageW(LPCWSTR name) override;
  BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) override;
  LRESULT DispatchMessageW(const MSG* msg) override;
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsCtx, REFIID iid,
                           void** object) override;
  HRESULT CoCreateGuid(GUID* guid) override;
  void* CoTaskMemAlloc(size_t size) override;
  void CoTaskMemFree(void* block) override;
  HRESULT PropVariantClear(PROPVARIANT* value) override;
  HRESULT DirectSoundCreate(const GUID* device, IDirectSound** object, IUnknown* outer) override;
  void Sleep(DWORD milliseconds) override;
  HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name) override;
  MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) override;
  MMRESULT mixerOpen(HMIXER* mixer, UINT mixerId, ULONG_PTR callback, ULONG_PTR instance,
                     DWORD flags) override;
  MMRESULT mixerClose(HMIXER mixer) override;
  MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) override;
  MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags) override;
  MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) override;
  MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) override;
  BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) override;
  BOOL WTSUnRegisterSessionNotification(HWND window) override;

 private:
  struct Window {
    std::u16string className;
    WNDPROC proc;
    LONG_PTR extra = 0;
    std::thread::id owner;
  };

  mutable std::mutex mutex_;
  DWORD major_ = 10, minor_ = 0;
  int faultSkip_[static_cast<int>(UserFault::Count)] = {};
  int faultCount_[static_cast<int>(UserFault::Count)] = {};
  std::map<std::u16string, WNDCLASSW> classes_;  // by name; the name buffer is the key's
  std::map<HWND, std::unique_ptr<Window>> windows_;
  std::map<std::thread::id, std::deque<MSG>> queues_;
  std::map<std::u16string, UINT> messages_;
  std::map<GUID, ClassFactory, bool (*)(const GUID&, const GUID&)> classFactories_;
  struct Module {
    Exports exports;
    int loads = 0;
  };
  std::map<std::u16string, Module> modules_;
  std::map<void*, size_t> taskMemory_;
  DirectSoundFactory directSound_;
  std::function<void(int)> sleepHook_;
  MixerService* mixer_ = nullptr;
  bool termSrvExists_ = true;
  bool termSrvReady_ = true;
  std::vector<HANDLE> termSrvEvents_;
  std::vector<HWND> sessionWindows_;
  int sleeps_ = 0;
  uint32_t nextGuid_ = 1;
  uintptr_t nextWindow_ = 0x10000;
};

}  // namespace winsim
