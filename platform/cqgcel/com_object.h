// SPDX-License-Identifier: Apache-2.0
// Reference counting and interface lookup shared by the substitute's COM
// classes. The substitute is apartment-threaded, but the control object is
// not, so counts are atomic.
#ifndef CQGCEL_COM_OBJECT_H_
#define CQGCEL_COM_OBJECT_H_

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace cqgcel {

using Microsoft::WRL::ComPtr;

// Number of the component's objects alive in this process (the component,
// its configuration object and every object it hands out in events).
long LiveObjectCount();

// Member of every counted object: counts it while it lives, and records
// it when it goes on a thread other than the one that made it. The
// component is apartment-threaded: a real one's objects, released from
// another apartment, would run their code on the wrong thread, or after
// their apartment has gone.
class LiveObject {
 public:
  LiveObject();
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;

 private:
  DWORD maker_;
};

// Implements IUnknown for Derived over the listed interfaces. IUnknown is
// answered with the first interface and IDispatch with the first one that
// derives from it. Derived must be final.
template <class Derived, class First, class... Others>
class ComObject : public First, public Others... {
 public:
  // Creates an object holding its only reference. Any thread.
  template <class... Args>
  static ComPtr<Derived> Make(Args&&... args) {
    ComPtr<Derived> object;
    // Not ComPtr::Attach: mingw-w64's adds a reference.
    *object.GetAddressOf() = std::make_unique<Derived>(std::forward<Args>(args)...).release();
    return object;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = Find(iid);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) std::unique_ptr<Derived> last(static_cast<Derived*>(this));
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  template <class I>
  void* Match(REFIID iid) {
    if (iid == __uuidof(I)) return static_cast<I*>(this);
    if constexpr (std::is_base_of_v<IDispatch, I>) {
      if (iid == __uuidof(IDispatch)) return static_cast<IDispatch*>(static_cast<I*>(this));
    }
    return nullptr;
  }
  void* Find(REFIID iid) {
    if (iid == __uuidof(IUnknown)) return static_cast<IUnknown*>(static_cast<First*>(this));
    void* found = Match<First>(iid);
    ((found = found != nullptr ? found : Match<Others>(iid)), ...);
    return found;
  }

  std::atomic<ULONG> references_{1};
};

}  // namespace cqgcel

#endif  // CQGCEL_COM_OBJECT_H_
