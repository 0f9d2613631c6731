// SPDX-License-Identifier: Apache-2.0
// The IUnknown and the refusals of an IDispatch object of a test's own.
#ifndef WHEELHOUSE_TESTS_TEST_DISPATCH_H_
#define WHEELHOUSE_TESTS_TEST_DISPATCH_H_

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <utility>

#include "wheelhouse/com_ptr.h"

namespace cqg::testing {

// Made on the heap with one reference for its maker (Make); answers
// IUnknown and IDispatch, counts references atomically (some tests call
// it from several threads at once) and goes with the last. Every member
// of IDispatch is refused until Derived answers it.
template <class Derived>
class TestDispatch : public IDispatch {
 public:
  template <class... Arguments>
  static ComPtr<Derived> Make(Arguments&&... arguments) {
    return ComPtr<Derived>::Attach(new Derived(std::forward<Arguments>(arguments)...));
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  ULONG references() const { return references_; }

 protected:
  TestDispatch() = default;
  ~TestDispatch() = default;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace cqg::testing

#endif  // WHEELHOUSE_TESTS_TEST_DISPATCH_H_
