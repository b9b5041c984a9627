/*
 * Ties a window to a C++ object by storing the object's pointer in the window's extra bytes, where
 * the static procedure finds it to pass messages on.
 */
#include "devicelib/dispatcher_window.h"

#include "devicelib/win32/process_platform.h"

namespace quillon {

using namespace win32;

DispatcherWindow::~DispatcherWindow() { DestroyDispatcherWindow(); }

bool DispatcherWindow::CreateDispatcherWindow(const WCHAR* className) {
  HINSTANCE instance = windowApi.GetModuleHandleW(nullptr);
  WNDCLASSW existing{};
  // Registering the same name twice would fail, so later windows reuse the class.
  if (!windowApi.GetClassInfoW(instance, className, &existing)) {
    WNDCLASSW wndClass{};
    wndClass.lpfnWndProc = WindowProc;
    wndClass.cbWndExtra = sizeof(LONG_PTR);
    wndClass.hInstance = instance;
    wndClass.lpszClassName = className;
    if (!windowApi.RegisterClassW(&wndClass)) return false;
  }
  window = windowApi.CreateWindowExW(0, className, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                     instance, nullptr);
  if (!window) return false;
  // Messages sent during CreateWindowExW, such as WM_CREATE, find the slot still zero and get
  // default handling.
  windowApi.SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(this));
  return true;
}

void DispatcherWindow::DestroyDispatcherWindow() {
  if (!window) return;
  // DestroyWindow sends WM_DESTROY before returning; clearing the slot first keeps it from
  // HandleMessage, whose override is already gone when the destructor calls this.
  windowApi.SetWindowLongPtrW(window, 0, 0);
  windowApi.DestroyWindow(window);
  window = nullptr;
}

LRESULT DispatcherWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure has no object of its own, so it reaches the platform through the object.
  auto* self = reinterpret_cast<DispatcherWindow*>(currentWin32().GetWindowLongPtrW(window, 0));
  if (self && self->HandleMessage(message, wParam, lParam)) return 0;
  return currentWin32().DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace quillon
