/*
 * Answers Win32 calls for versions, modules, windows, COM, mixers and sessions from tables in
 * memory, guarded by one mutex. Setup calls such as registerClass, registerModule and setMixer
 * supply the services, and the API methods look them up and hand over to them. Window messages
 * wait in a queue per thread and reach a window procedure when the owning thread peeks and
 * dispatches them. Factories, the sleep hook, window procedures and forwarded mixer calls run with
 * the mutex released, so they can call back in. Faults armed by failNext make chosen calls fail,
 * and leaks() reports what is still held.
 */
#include "platform/winsim/user/desktop.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace winsim {

namespace {

// Orders the class factory table by raw bytes. The lookup needs only a consistent order, so it
// need not match the printed form.
bool guidLess(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// Lower-cases ASCII letters only, so "DSound.DLL" and "dsound.dll" share one key while other
// characters stay as they are. Null gives the empty string.
std::u16string folded(LPCWSTR text) {
  std::u16string s = text ? text : u"";
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

// The main module's instance handle.
char gMainModule;

}  // namespace

// One counter for the whole process, not one per desktop, so objects left alive under an earlier
// desktop still show in a later one's leaks().
std::atomic<int>& comObjectsAlive() {
  static std::atomic<int> alive{0};
  return alive;
}

SimulatedDesktop::SimulatedDesktop(DeviceTransport& transport)
    : Win32Platform(transport), classFactories_(guidLess) {}

SimulatedDesktop::~SimulatedDesktop() {
  // Frees the blocks the program never gave back, so a leak check has to come before destruction.
  for (auto& [block, size] : taskMemory_) std::free(block);
}

void SimulatedDesktop::setVersion(DWORD major, DWORD minor) {
  std::lock_guard lock(mutex_);
  major_ = major;
  minor_ = minor;
}

// Arms a fault: the next skip checks pass, then count checks fail. With count 2 and skip 1, the
// first call passes, the second and third fail and the fourth passes. Arming again replaces what
// was left.
void SimulatedDesktop::failNext(UserFault fault, int count, int skip) {
  std::lock_guard lock(mutex_);
  faultSkip_[static_cast<int>(fault)] = skip;
  faultCount_[static_cast<int>(fault)] = count;
}

bool SimulatedDesktop::shouldFail(UserFault fault) {
  std::lock_guard lock(mutex_);
  const int i = static_cast<int>(fault);
  // Tested before the skip counter, so nothing is used up unless a failure is armed. Each check
  // counts as one attempt, so a method asks once per request, and does so before locking mutex_
  // itself.
  if (faultCount_[i] == 0) return false;
  if (faultSkip_[i] > 0) {
    --faultSkip_[i];
    return false;
  }
  --faultCount_[i];
  return true;
}

void SimulatedDesktop::registerClass(const GUID& clsid, ClassFactory factory) {
  std::lock_guard lock(mutex_);
  if (factory)
    classFactories_[clsid] = std::move(factory);
  else
    classFactories_.erase(clsid);
}

void SimulatedDesktop::registerModule(std::u16string name, Exports exports) {
  std::lock_guard lock(mutex_);
  // Only the exports are replaced; the load count of a module registered before is kept, so
  // handles already given out still match.
  modules_[folded(name.c_str())].exports = std::move(exports);
}

void SimulatedDesktop::registerDirectSound(DirectSoundFactory factory) {
  std::lock_guard lock(mutex_);
  directSound_ = std::move(factory);
}

size_t SimulatedDesktop::pumpMessages() {
  size_t dispatched = 0;
  MSG msg;
  // Takes only the calling thread's messages. The queue is read afresh each round, so messages a
  // window procedure posts to this thread during dispatch are handled and counted too.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++dispatched;
  }
  return dispatched;
}

bool SimulatedDesktop::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pumpMessages();
    // Asked after a pump and before the clock, so a condition that already holds succeeds even
    // with a zero timeout.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SimulatedDesktop::onSleep(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  sleepHook_ = std::move(hook);
}

int SimulatedDesktop::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

// Doesn't wait: the requested time is ignored and the call is only counted. The hook gets the
// running number of the call and runs unlocked, so it can use the desktop.
void SimulatedDesktop::Sleep(DWORD) {
  std::function<void(int)> hook;
  int n;
  {
    std::lock_guard lock(mutex_);
    n = ++sleeps_;
    hook = sleepHook_;
  }
  if (hook) hook(n);
}

size_t SimulatedDesktop::windowCount() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

size_t SimulatedDesktop::loadedModules() const {
  std::lock_guard lock(mutex_);
  size_t loads = 0;
  for (const auto& [name, module] : modules_) loads += module.loads;
  return loads;
}

size_t SimulatedDesktop::taskMemoryBlocks() const {
  std::lock_guard lock(mutex_);
  return taskMemory_.size();
}

// Empty when nothing is held, otherwise name=count pairs, such as "task-memory=2 windows=1 ".
std::string SimulatedDesktop::leaks() const {
  std::string report;
  auto add = [&](const char* what, size_t n) {
    if (n) report += std::string(what) + "=" + std::to_string(n) + " ";
  };
  add("com-objects", static_cast<size_t>(std::max(0, comObjectsAlive().load())));
  add("module-loads", loadedModules());
  add("task-memory", taskMemoryBlocks());
  add("windows", windowCount());
  add("session-windows", sessionWindows());
  {
    std::lock_guard lock(mutex_);
    if (mixer_) add("mixer-handles", mixer_->openHandles());
  }
  return report;
}

// ---- Version and modules -----------------------------------------------------------------

BOOL SimulatedDesktop::GetVersionExW(OSVERSIONINFOW* info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(quillon::ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (shouldFail(UserFault::GetVersion)) {
    SetLastError(quillon::ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(mutex_);
  // Kept across the memset, which would wipe it. A caller passing a larger structure gets only the
  // OSVERSIONINFOW part filled in.
  const DWORD size = info->dwOSVersionInfoSize;
  std::memset(info, 0, sizeof *info);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = major_;
  info->dwMinorVersion = minor_;
  info->dwBuildNumber = major_ >= 6 ? 6000 : 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return 1;
}

HMODULE SimulatedDesktop::GetModuleHandleW(LPCWSTR name) {
  // The address only serves as a distinct non-null handle. It matches no entry in modules_, so
  // GetProcAddress and FreeLibrary turn it down.
  if (!name) return &gMainModule;
  std::lock_guard lock(mutex_);
  auto it = modules_.find(folded(name));
  // A registered module counts as present only while loaded, and the handle returned here adds no
  // load.
  if (it == modules_.end() || it->second.loads == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return &it->second;
}

HMODULE SimulatedDesktop::LoadLibraryW(LPCWSTR name) {
  if (shouldFail(UserFault::LoadLibrary)) {
    SetLastError(quillon::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  auto it = modules_.find(folded(name));
  if (it == modules_.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++it->second.loads;
  // The entry's own address is the handle, so modules_ must keep entries in place while handles
  // are in use.
  return &it->second;
}

FARPROC SimulatedDesktop::GetProcAddress(HMODULE module, const char* name) {
  std::lock_guard lock(mutex_);
  for (auto& [moduleName, m] : modules_) {
    if (&m != module || m.loads == 0) continue;
    auto e = m.exports.find(name ? name : "");
    if (e != m.exports.end()) return e->second;
    break;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL SimulatedDesktop::FreeLibrary(HMODULE module) {
  std::lock_guard lock(mutex_);
  for (auto& [name, m] : modules_) {
    if (&m != module || m.loads == 0) continue;
    --m.loads;
    return 1;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

// ---- Windows and messages ----------------------------------------------------------------

BOOL SimulatedDesktop::GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* wndClass) {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(className ? className : u"");
  if (it == classes_.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  *wndClass = it->second;
  return 1;
}

WORD SimulatedDesktop::RegisterClassW(const WNDCLASSW* wndClass) {
  if (!wndClass || !wndClass->lpszClassName || !wndClass->lpfnWndProc) {
    SetLastError(quillon::ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (shouldFail(UserFault::RegisterClass)) {
    SetLastError(quillon::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::lock_guard lock(mutex_);
  auto [it, added] = classes_.emplace(wndClass->lpszClassName, *wndClass);
  if (!added) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The caller's name may be a temporary buffer, so the stored class points at the map's own key,
  // which lives as long as the entry.
  it->second.lpszClassName = it->first.c_str();
  return static_cast<WORD>(0xC000 + classes_.size());
}

HWND SimulatedDesktop::CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int,
                                       int, HWND, HMENU, HINSTANCE, void*) {
  if (shouldFail(UserFault::CreateWindow)) {
    SetLastError(quillon::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  auto it = classes_.find(className ? className : u"");
  if (it == classes_.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  auto window = std::make_unique<Window>();
  window->className = it->first;
  window->proc = it->second.lpfnWndProc;
  // The creating thread owns the window: it receives the window's messages and is the only one
  // allowed to dispatch them or destroy it.
  window->owner = std::this_thread::get_id();
  // Handles rise by 0x10 and are not reused, so a stale handle doesn't name a newer window.
  HWND handle = reinterpret_cast<HWND>(nextWindow_ += 0x10);
  windows_[handle] = std::move(window);
  return handle;
}

BOOL SimulatedDesktop::DestroyWindow(HWND window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (it->second->owner != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Messages still queued for the window are discarded with it.
  auto& queue = queues_[it->second->owner];
  std::erase_if(queue, [&](const MSG& m) { return m.hwnd == window; });
  windows_.erase(it);
  return 1;
}

LONG_PTR SimulatedDesktop::SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end() || index != 0) {
    SetLastError(it == windows_.end() ? ERROR_INVALID_WINDOW_HANDLE : quillon::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LONG_PTR previous = it->second->extra;
  it->second->extra = value;
  // A previous value of 0 looks like a failure; the cleared error code tells the two apart.
  SetLastError(0);
  return previous;
}

LONG_PTR SimulatedDesktop::GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end() || index != 0) {
    SetLastError(it == windows_.end() ? ERROR_INVALID_WINDOW_HANDLE : quillon::ERROR_INVALID_PARAMETER);
    return 0;
  }
  return it->second->extra;
}

LRESULT SimulatedDesktop::DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

UINT SimulatedDesktop::RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(quillon::ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(mutex_);
  // The size is read before the insert: the first name gets 0xC000, the second 0xC001. A name
  // registered before, in any ASCII letter case, keeps its number and the new one is dropped.
  auto [it, added] = messages_.emplace(folded(name), static_cast<UINT>(0xC000 + messages_.size()));
  return it->second;
}

BOOL SimulatedDesktop::PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (shouldFail(UserFault::PostMessage)) {
    SetLastError(quillon::ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Queued under the owner's thread, not the poster's, so posting works from any thread.
  queues_[it->second->owner].push_back(MSG{window, message, wParam, lParam, 0, {}});
  return 1;
}

BOOL SimulatedDesktop::PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax,
                                    UINT remove) {
  std::lock_guard lock(mutex_);
  // Only the calling thread's queue is searched, so messages for another thread's windows stay out
  // of sight.
  auto& queue = queues_[std::this_thread::get_id()];
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (window && it->hwnd != window) continue;
    if ((filterMin || filterMax) && (it->message < filterMin || it->message > filterMax)) continue;
    *msg = *it;
    if (remove & PM_REMOVE) queue.erase(it);
    return 1;
  }
  return 0;
}

LRESULT SimulatedDesktop::DispatchMessageW(const MSG* msg) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(msg->hwnd);
    if (it == windows_.end() || it->second->owner != std::this_thread::get_id()) return 0;
    proc = it->second->proc;
  }
  // Called with the mutex released, since the procedure may post messages or destroy its own
  // window.
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// ---- COM ---------------------------------------------------------------------------------

HRESULT SimulatedDesktop::CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsCtx,
                                           REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (comInitCount() == 0) return CO_E_NOTINITIALIZED;
  if (outer) return E_INVALIDARG;
  if (shouldFail(UserFault::CoCreateInstance)) return E_OUTOFMEMORY;
  ClassFactory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = classFactories_.find(clsid);
    if (it == classFactories_.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  if (!(clsCtx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return factory(iid, object);
}

HRESULT SimulatedDesktop::CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  std::lock_guard lock(mutex_);
  *guid = GUID{0x51A7E000u + nextGuid_++, 0x1234, 0x4ABC, {0x80, 1, 2, 3, 4, 5, 6, 7}};
  return S_OK;
}

void* SimulatedDesktop::CoTaskMemAlloc(size_t size) {
  // A request for zero bytes still gets a block of its own, since null means failure.
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  std::lock_guard lock(mutex_);
  taskMemory_[block] = size;
  return block;
}

void SimulatedDesktop::CoTaskMemFree(void* block) {
  if (!block) return;
  std::lock_guard lock(mutex_);
  // The table holds only blocks from CoTaskMemAlloc that are not yet freed; a pointer it doesn't
  // hold is ignored.
  if (taskMemory_.erase(block)) std::free(block);
}

HRESULT SimulatedDesktop::PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_POINTER;
  // Strings are the only type whose memory is released; other values are just zeroed, which leaves
  // VT_EMPTY.
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  std::memset(value, 0, sizeof *value);
  return S_OK;
}

HRESULT SimulatedDesktop::DirectSoundCreate(const GUID* device, IDirectSound** object, IUnknown* outer) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return E_INVALIDARG;
  if (shouldFail(UserFault::DirectSoundCreate)) return E_OUTOFMEMORY;
  DirectSoundFactory factory;
  {
    std::lock_guard lock(mutex_);
    factory = directSound_;
  }
  return factory ? factory(device, object) : E_NOTIMPL;
}

// ---- Mixer, broadcasts, sessions ----------------------------------------------------------

void SimulatedDesktop::setMixer(MixerService* mixer) {
  std::lock_guard lock(mutex_);
  // Not owned. Null takes the mixer away, and the mixer functions then answer MMSYSERR_NODRIVER.
  mixer_ = mixer;
}

void SimulatedDesktop::broadcastMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(mutex_);
  for (auto& [handle, window] : windows_)
    queues_[window->owner].push_back(MSG{handle, message, wParam, lParam, 0, {}});
}

void SimulatedDesktop::setTerminalServices(bool eventExists, bool ready) {
  std::vector<HANDLE> events;
  {
    std::lock_guard lock(mutex_);
    termSrvExists_ = eventExists;
    termSrvReady_ = ready;
    // Copied so that SetEvent runs unlocked. Going back to not ready leaves events opened earlier
    // as they are.
    events = termSrvEvents_;
  }
  if (!ready) return;
  for (HANDLE event : events) SetEvent(event);  // handles already closed just fail
}

void SimulatedDesktop::changeSession(WPARAM change) {
  std::lock_guard lock(mutex_);
  for (HWND handle : sessionWindows_) {
    // A window destroyed while still registered stays in the list and is passed over here.
    auto it = windows_.find(handle);
    if (it != windows_.end()) queues_[it->second->owner].push_back(MSG{handle, WM_WTSSESSION_CHANGE, change, 1, 0, {}});
  }
}

size_t SimulatedDesktop::sessionWindows() const {
  std::lock_guard lock(mutex_);
  return sessionWindows_.size();
}

HANDLE SimulatedDesktop::OpenEventW(DWORD, BOOL, LPCWSTR name) {
  bool exists, ready;
  {
    std::lock_guard lock(mutex_);
    exists = termSrvExists_ && folded(name) == u"global\\termsrvreadyevent";
    ready = termSrvReady_;
  }
  if (!exists) {
    SetLastError(quillon::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Each open creates a separate manual-reset event, already set when the service is ready.
  // Remembering it lets setTerminalServices signal it later.
  HANDLE event = CreateEventW(nullptr, 1, ready, nullptr);
  if (event) {
    std::lock_guard lock(mutex_);
    termSrvEvents_.push_back(event);
  }
  return event;
}

// Copies the mixer pointer under the mutex and makes the call after releasing it, so the mixer can
// post messages through this desktop. It declares locals and ends in a return without its
// semicolon, so it must be the last statement of a function.
#define WITH_MIXER(call)                                  \
  MixerService* mixer;                                    \
  {                                                       \
    std::lock_guard lock(mutex_);                         \
    mixer = mixer_;                                       \
  }                                                       \
  return mixer ? mixer->call : MMSYSERR_NODRIVER

MMRESULT SimulatedDesktop::mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
  WITH_MIXER(getId(object, mixerId, flags));
}

MMRESULT SimulatedDesktop::mixerOpen(HMIXER* handle, UINT mixerId, ULONG_PTR callback, ULONG_PTR, DWORD flags) {
  if (shouldFail(UserFault::MixerOpen)) return MMSYSERR_NOMEM;
  WITH_MIXER(open(handle, mixerId, callback, flags));
}

MMRESULT SimulatedDesktop::mixerClose(HMIXER handle) { WITH_MIXER(close(handle)); }

MMRESULT SimulatedDesktop::mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
  WITH_MIXER(lineInfo(object, line, flags));
}

MMRESULT SimulatedDesktop::mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags) {
  if (shouldFail(UserFault::MixerGetLineControls)) return MMSYSERR_NOMEM;
  WITH_MIXER(lineControls(object, controls, flags));
}

MMRESULT SimulatedDesktop::mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  WITH_MIXER(getDetails(object, details, flags));
}

MMRESULT SimulatedDesktop::mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (shouldFail(UserFault::MixerSetControlDetails)) return MMSYSERR_ERROR;
  WITH_MIXER(setDetails(object, details, flags));
}

#undef WITH_MIXER

BOOL SimulatedDesktop::WTSRegisterSessionNotification(HWND window, DWORD) {
  std::lock_guard lock(mutex_);
  if (!windows_.count(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Registering twice adds two entries: the window then gets each session change twice and needs
  // two unregister calls.
  sessionWindows_.push_back(window);
  return 1;
}

BOOL SimulatedDesktop::WTSUnRegisterSessionNotification(HWND window) {
  std::lock_guard lock(mutex_);
  auto it = std::find(sessionWindows_.begin(), sessionWindows_.end(), window);
  if (it == sessionWindows_.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  sessionWindows_.erase(it);
  return 1;
}

}  // namespace winsim
