// DispatcherWindow: a hidden top-level window through which a back end receives its
// notifications on the thread that created it. That thread must run a message loop.
#pragma once

#include "platform/win32/win32_api.h"

namespace quillon {

class DispatcherWindow {
 public:
  explicit DispatcherWindow(win32::Win32Api& api) : windowApi(api) {}
  // Destroys the window.
  virtual ~DispatcherWindow();
  DispatcherWindow(const DispatcherWindow&) = delete;
  DispatcherWindow& operator=(const DispatcherWindow&) = delete;

  // True when the message was handled; the window then answers 0.
  virtual win32::BOOL HandleMessage(win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) {
    return 0;
  }

  // Registers the class when this module has none of that name, then creates the window.
  // False (and no window) on failure.
  bool CreateDispatcherWindow(const win32::WCHAR* className);
  // Unhooks the object from the window, then destroys it. Nothing when there is none.
  void DestroyDispatcherWindow();
  win32::HWND GetWindowHandle() const { return window; }

 protected:
  win32::Win32Api& windowApi;
  win32::HWND window = nullptr;

 private:
  static win32::LRESULT WindowProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam,
                                   win32::LPARAM lParam);
};

}  // namespace quillon
