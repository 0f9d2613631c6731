#include "test_control.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "property_bag.h"
#include "script.h"
#include "value.h"

namespace cqgcel {
namespace {

std::wstring Text(BSTR text) { return text == nullptr ? std::wstring() : std::wstring(text, SysStringLen(text)); }

// For each declared parameter of the event `id`: whether it takes an
// object. Empty when the event interface has no such event.
std::vector<bool> ObjectParameters(ITypeInfo* events, DISPID id) {
  std::vector<bool> objects;
  TYPEATTR* attributes = nullptr;
  if (events == nullptr || FAILED(events->GetTypeAttr(&attributes))) return objects;
  const WORD functions = attributes->cFuncs;
  events->ReleaseTypeAttr(attributes);
  for (UINT n = 0; n < functions; ++n) {
    FUNCDESC* function = nullptr;
    if (FAILED(events->GetFuncDesc(n, &function))) continue;
    if (function->memid == id) {
      for (SHORT p = 0; p < function->cParams; ++p) {
        const VARTYPE type = function->lprgelemdescParam[p].tdesc.vt;
        objects.push_back(type == VT_DISPATCH || type == VT_PTR || type == VT_USERDEFINED);
      }
    }
    events->ReleaseFuncDesc(function);
  }
  return objects;
}

HRESULT ReadArguments(SAFEARRAY* arguments, std::vector<Value>* given) {
  if (arguments == nullptr) return S_OK;
  LONG lower = 0, upper = -1;
  if (SafeArrayGetDim(arguments) != 1 || FAILED(SafeArrayGetLBound(arguments, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(arguments, 1, &upper))) {
    return E_INVALIDARG;
  }
  for (LONG n = lower; n <= upper; ++n) {
    VARIANT element;
    VariantInit(&element);
    if (FAILED(SafeArrayGetElement(arguments, &n, &element))) return E_INVALIDARG;
    Value value(element);
    VariantClear(&element);
    const VARTYPE type = value.get().vt;
    // Plain values only: objects are made on the component's own thread.
    if (type == VT_DISPATCH || type == VT_UNKNOWN) return E_INVALIDARG;
    given->push_back(std::move(value));
  }
  return S_OK;
}

}  // namespace

TestControl::TestControl() : events_(OwnTypeInfo(DIID__ICQGCELEvents)) {}

STDMETHODIMP TestControl::AnswerStartupWithDataError(VARIANT_BOOL with_error_object, LONG code,
                                                     BSTR description) {
  Script::Instance().AnswerStartupWithDataError(
      DataErrorAnswer{with_error_object != VARIANT_FALSE, code, Text(description)});
  return S_OK;
}

STDMETHODIMP TestControl::FailMethod(BSTR method, LONG failure) {
  if (SUCCEEDED(failure)) return Fail(E_INVALIDARG, L"FailMethod needs a failure code");
  Script::Instance().FailMethod(Text(method), failure);
  return S_OK;
}

HRESULT TestControl::ResolveEvent(const VARIANT& event, DISPID* id) {
  if (event.vt == VT_BSTR) {
    LPOLESTR name = event.bstrVal;
    if (FAILED(events_->GetIDsOfNames(&name, 1, id))) return Fail(DISP_E_UNKNOWNNAME, L"no such event");
    return S_OK;
  }
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&event), 0, VT_I4))) {
    return Fail(E_INVALIDARG, L"an event is a name or a dispatch identifier");
  }
  *id = number.lVal;
  return S_OK;
}

HRESULT TestControl::MakeFiring(const VARIANT& event, SAFEARRAY* arguments, Firing* firing) {
  DISPID id = 0;
  if (const HRESULT hr = ResolveEvent(event, &id); FAILED(hr)) return hr;
  std::vector<Value> given;
  if (FAILED(ReadArguments(arguments, &given))) return Fail(E_INVALIDARG, L"plain arguments only");
  *firing = Firing{id, [given = std::move(given), objects = ObjectParameters(events_.Get(), id)] {
                     std::vector<Value> declared;
                     for (size_t n = 0; n < given.size(); ++n) {
                       const bool object = n < objects.size() && objects[n];
                       if (!object) {
                         declared.push_back(given[n]);
                       } else if (given[n].get().vt == VT_EMPTY) {
                         declared.emplace_back(static_cast<IDispatch*>(nullptr));
                       } else {
                         declared.emplace_back(
                             PropertyBag::Make(PropertyBag::Properties{{L"Value", given[n]}}).Get());
                       }
                     }
                     return declared;
                   }};
  return S_OK;
}

STDMETHODIMP TestControl::FireEvent(VARIANT event, SAFEARRAY* arguments, LONG count) {
  Firing firing;
  if (const HRESULT hr = MakeFiring(event, arguments, &firing); FAILED(hr)) return hr;
  if (!Script::Instance().Fire(std::move(firing), count)) {
    return Fail(E_UNEXPECTED, L"no component is alive");
  }
  return S_OK;
}

STDMETHODIMP TestControl::FireEventAt(LONG component, VARIANT event, SAFEARRAY* arguments, LONG count) {
  Firing firing;
  if (const HRESULT hr = MakeFiring(event, arguments, &firing); FAILED(hr)) return hr;
  if (!Script::Instance().FireAt(component, std::move(firing), count)) {
    return Fail(E_UNEXPECTED, L"no component of that number is alive");
  }
  return S_OK;
}

STDMETHODIMP TestControl::get_Writes(BSTR* lines) {
  if (lines == nullptr) return E_POINTER;
  const std::wstring writes = Script::Instance().Writes();
  *lines = SysAllocStringLen(writes.data(), static_cast<UINT>(writes.size()));
  return S_OK;
}

STDMETHODIMP TestControl::get_LiveObjects(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LiveObjectCount();
  return S_OK;
}

STDMETHODIMP TestControl::Reset() {
  Script::Instance().Reset();
  return S_OK;
}

STDMETHODIMP TestControl::get_AbandonedConnections(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = Script::Instance().AbandonedConnections();
  return S_OK;
}

STDMETHODIMP TestControl::LeaveStartupUnanswered() {
  Script::Instance().LeaveStartupUnanswered();
  return S_OK;
}

STDMETHODIMP TestControl::get_LatestComponent(LONG* number) {
  if (number == nullptr) return E_POINTER;
  *number = Script::Instance().LatestComponent();
  return S_OK;
}

STDMETHODIMP TestControl::WaitForStartup(LONG milliseconds, VARIANT_BOOL* called) {
  if (called == nullptr) return E_POINTER;
  if (milliseconds < 0) return Fail(E_INVALIDARG, L"WaitForStartup needs a bound");
  const bool seen = Script::Instance().WaitForStartup(std::chrono::milliseconds(milliseconds));
  *called = seen ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace cqgcel
