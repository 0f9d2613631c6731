// SPDX-License-Identifier: Apache-2.0
// IDispatch for the substitute's dual interfaces, driven by their type
// information, with failures of a method reported as automation exceptions.
#ifndef CQGCEL_DISPATCH_OBJECT_H_
#define CQGCEL_DISPATCH_OBJECT_H_

#include <oleauto.h>

#include <string>
#include <utility>

#include "com_object.h"
#include "module.h"

namespace cqgcel {

template <class Derived, class Dual, class... Others>
class DispatchObject : public ComObject<Derived, Dual, Others...> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    return type_info_.CopyTo(info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(type_info_.Get(), names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) override {
    failure_ = S_OK;
    const HRESULT hr = DispInvoke(static_cast<Dual*>(this), type_info_.Get(), id, flags, params,
                                  result, exception, argument_error);
    if (FAILED(hr) && FAILED(failure_) && exception != nullptr) {
      // Whatever the type library's dispatcher made of the failure, the
      // caller learns the method's own code and description.
      if (hr == DISP_E_EXCEPTION) {
        SysFreeString(exception->bstrSource);
        SysFreeString(exception->bstrDescription);
        SysFreeString(exception->bstrHelpFile);
      }
      *exception = EXCEPINFO{};
      exception->scode = failure_;
      exception->bstrSource = SysAllocString(L"CQG.CQGCEL.4");
      exception->bstrDescription = SysAllocString(failure_description_.c_str());
      return DISP_E_EXCEPTION;
    }
    return hr;
  }

 protected:
  DispatchObject() : type_info_(OwnTypeInfo(__uuidof(Dual))) {}
  ~DispatchObject() = default;

  // Fails the running method with `hr`; late-bound callers receive
  // `description` in the exception information, callers through the
  // interface itself as the thread's error information. Thread of the call.
  HRESULT Fail(HRESULT hr, std::wstring description) {
    failure_ = hr;
    failure_description_ = std::move(description);
    ComPtr<ICreateErrorInfo> created;
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(CreateErrorInfo(created.GetAddressOf())) && SUCCEEDED(created.As(&info))) {
      created->SetGUID(__uuidof(Dual));
      created->SetSource(const_cast<LPOLESTR>(L"CQG.CQGCEL.4"));
      created->SetDescription(failure_description_.data());
      SetErrorInfo(0, info.Get());
    }
    return hr;
  }

 private:
  ComPtr<ITypeInfo> type_info_;
  HRESULT failure_ = S_OK;
  std::wstring failure_description_;
};

}  // namespace cqgcel

#endif  // CQGCEL_DISPATCH_OBJECT_H_
