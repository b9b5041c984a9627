// IUnknownImpl: the reference count behind the COM interfaces the library implements. A class
// forwards its interfaces' QueryInterface, AddRef and Release here and answers its own
// interfaces in LookupInterface.
#pragma once

#include <atomic>

#include "platform/win32/user_types.h"

namespace quillon {

class IUnknownImpl {
 public:
  IUnknownImpl() = default;
  IUnknownImpl(const IUnknownImpl&) = delete;
  IUnknownImpl& operator=(const IUnknownImpl&) = delete;

  // IID_IUnknown answers with the first interface LookupInterface gives for itself.
  win32::HRESULT ImplQueryInterface(win32::REFIID iid, void** object) {
    if (!object) return win32::E_POINTER;
    *object = nullptr;
    const win32::HRESULT hr = LookupInterface(iid, object);
    if (win32::SUCCEEDED(hr)) ImplAddRef();
    return hr;
  }
  win32::ULONG ImplAddRef() { return ++refcount; }
  // Deletes the object when the count reaches 0.
  win32::ULONG ImplRelease() {
    const win32::ULONG left = --refcount;
    if (left == 0) delete this;
    return left;
  }
  win32::ULONG References() const { return refcount.load(); }

 protected:
  virtual ~IUnknownImpl() = default;
  virtual win32::HRESULT LookupInterface(win32::REFIID iid, void** object) {
    return win32::E_NOINTERFACE;
  }

 private:
  std::atomic<win32::ULONG> refcount{1};
};

}  // namespace quillon
