// SPDX-License-Identifier: Apache-2.0
// Move-only owner of one reference to a COM interface. It is released on
// the thread that destroys the owner, which must be a thread of the
// interface's apartment.
#ifndef WHEELHOUSE_COM_PTR_H_
#define WHEELHOUSE_COM_PTR_H_

#include <unknwn.h>

#include <string_view>
#include <utility>

#include "wheelhouse/com_error.h"

namespace cqg {

template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  static ComPtr Attach(Interface* owned) {
    ComPtr pointer;
    pointer.pointer_ = owned;
    return pointer;
  }
  // Adds a reference of its own.
  static ComPtr Copy(Interface* borrowed) {
    if (borrowed != nullptr) borrowed->AddRef();
    return Attach(borrowed);
  }

  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases what it holds and gives the slot for an out-parameter.
  Interface** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Gives up ownership without releasing.
  Interface* Detach() { return std::exchange(pointer_, nullptr); }

  void Reset() {
    if (Interface* old = std::exchange(pointer_, nullptr)) old->Release();
  }

  ComPtr Clone() const { return Copy(pointer_); }

  // The object's interface `Other`; throws a ComError for `step` when the
  // object lacks it.
  template <class Other>
  ComPtr<Other> Query(std::string_view step) const {
    ComPtr<Other> other;
    Check(pointer_ == nullptr ? E_POINTER : pointer_->QueryInterface(__uuidof(Other), other.PutVoid()),
          step);
    return other;
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace cqg

#endif  // WHEELHOUSE_COM_PTR_H_
