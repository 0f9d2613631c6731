// SPDX-License-Identifier: Apache-2.0
#include "test_control.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "property_bag.h"
#include "script.h"
#include "value.h"

namespace cqgcel {
namespace {

std::wstring Text(BSTR text) { return text == nullptr ? std::wstring() : std::wstring(text, SysStringLen(text)); }

// A description that `info` lends out, handed back when the owner goes.
template <class Description, void (STDMETHODCALLTYPE ITypeInfo::*Release)(Description*)>
auto Lent(ITypeInfo& info, Description* description) {
  const auto release = [&info](Description* lent) { (info.*Release)(lent); };
  return std::unique_ptr<Description, decltype(release)>(description, release);
}

// The attributes of `info`, or none.
auto AttributesOf(ITypeInfo& info) {
  TYPEATTR* attributes = nullptr;
  if (FAILED(info.GetTypeAttr(&attributes))) attributes = nullptr;
  return Lent<TYPEATTR, &ITypeInfo::ReleaseTypeAttr>(info, attributes);
}

// How an event's parameter is declared: the automation type its argument
// has (VT_I4 for an enumeration, VT_DISPATCH for an object, VT_VARIANT for
// any value; VT_EMPTY for a type the substitute does not fire) and whether
// it is passed by reference.
struct Parameter {
  std::wstring name;
  VARTYPE type = VT_EMPTY;
  bool by_reference = false;
};

// The automation type of `description`, a type of `owner` that is no
// pointer: VT_I4 for an enumeration; VT_EMPTY for what the substitute does
// not fire.
VARTYPE AutomationType(ITypeInfo& owner, const TYPEDESC& description) {
  if (description.vt == VT_PTR) return VT_EMPTY;
  if (description.vt != VT_USERDEFINED) return description.vt;
  ComPtr<ITypeInfo> referred;
  if (FAILED(owner.GetRefTypeInfo(description.hreftype, referred.GetAddressOf()))) return VT_EMPTY;
  const auto attributes = AttributesOf(*referred.Get());
  if (!attributes) return VT_EMPTY;
  if (attributes->typekind == TKIND_ENUM) return VT_I4;
  if (attributes->typekind == TKIND_ALIAS) return AutomationType(*referred.Get(), attributes->tdescAlias);
  return VT_EMPTY;
}

// A pointer is a value passed by reference.
Parameter Declared(ITypeInfo& events, const ELEMDESC& element, std::wstring name) {
  const bool by_reference = element.tdesc.vt == VT_PTR;
  const TYPEDESC& type = by_reference ? *element.tdesc.lptdesc : element.tdesc;
  return Parameter{std::move(name), AutomationType(events, type), by_reference};
}

// The event `id`: its name and declared parameters; no name when the event
// interface has no such event.
struct Event {
  std::wstring name;
  std::vector<Parameter> parameters;
};

Event DeclaredEvent(ITypeInfo* events, DISPID id) {
  Event event;
  if (events == nullptr) return event;
  const auto attributes = AttributesOf(*events);
  for (UINT n = 0; attributes && n < attributes->cFuncs && event.name.empty(); ++n) {
    FUNCDESC* description = nullptr;
    if (FAILED(events->GetFuncDesc(n, &description))) continue;
    const auto function = Lent<FUNCDESC, &ITypeInfo::ReleaseFuncDesc>(*events, description);
    if (function->memid != id) continue;
    std::vector<BSTR> given(static_cast<size_t>(function->cParams) + 1, nullptr);
    UINT named = 0;
    events->GetNames(id, given.data(), static_cast<UINT>(given.size()), &named);
    std::vector<std::unique_ptr<OLECHAR, decltype(&SysFreeString)>> names;
    names.reserve(given.size());
    for (BSTR name : given) names.emplace_back(name, &SysFreeString);
    event.name = Text(names[0].get());
    for (SHORT p = 0; p < function->cParams; ++p) {
      event.parameters.push_back(Declared(*events, function->lprgelemdescParam[p], Text(names[p + 1].get())));
    }
  }
  return event;
}

// The plain values of `arguments`; the position (from 1) of the first that
// is no plain value in `refused`.
HRESULT ReadArguments(SAFEARRAY* arguments, std::vector<Value>* given, LONG* refused) {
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
    if (type == VT_DISPATCH || type == VT_UNKNOWN) {
      *refused = n - lower + 1;
      return E_INVALIDARG;
    }
    given->push_back(std::move(value));
  }
  return S_OK;
}

// An argument ready to fire: the value as its parameter takes it (for an
// object, what its Value will be) and how it goes.
struct Prepared {
  Value value;
  bool object = false;
  VARTYPE referred_as = VT_EMPTY;
};

// The arguments of one firing, made on the component's thread.
std::vector<Argument> MakeArguments(const std::vector<Prepared>& prepared) {
  std::vector<Argument> arguments;
  for (const Prepared& p : prepared) {
    if (!p.object) {
      arguments.push_back(Argument{p.value, p.referred_as});
    } else if (p.value.get().vt == VT_EMPTY) {
      arguments.push_back(Argument{Value(static_cast<IDispatch*>(nullptr)), p.referred_as});
    } else {
      const auto object = PropertyBag::Make(PropertyBag::Properties{{L"Value", p.value}});
      arguments.push_back(Argument{Value(object.Get()), p.referred_as});
    }
  }
  return arguments;
}

}  // namespace

TestControl::TestControl() : events_(OwnTypeInfo(DIID__ICQGCELEvents)) {}

STDMETHODIMP TestControl::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_ICQGCELTestControl ? S_OK : S_FALSE;
}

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
    if (FAILED(events_->GetIDsOfNames(&name, 1, id))) {
      return Fail(DISP_E_UNKNOWNNAME, L"the component has no event named " + Text(event.bstrVal));
    }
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
  LONG refused = 0;
  if (FAILED(ReadArguments(arguments, &given, &refused))) {
    if (refused == 0) return Fail(E_INVALIDARG, L"the arguments are not a one-dimensional array");
    return Fail(E_INVALIDARG, L"argument " + std::to_wstring(refused) +
                                  L" is an object: arguments are plain values, the component makes the objects");
  }
  // An event the type library does not know, and arguments past the
  // declared ones, go as given: a test of what the host makes of them.
  const Event declared = DeclaredEvent(events_.Get(), id);
  std::vector<Prepared> prepared;
  for (size_t n = 0; n < given.size(); ++n) {
    if (n >= declared.parameters.size()) {
      prepared.push_back(Prepared{given[n]});
      continue;
    }
    const Parameter& parameter = declared.parameters[n];
    const VARTYPE referred_as = parameter.by_reference ? parameter.type : VARTYPE{VT_EMPTY};
    if (parameter.type == VT_DISPATCH || parameter.type == VT_VARIANT) {
      prepared.push_back(Prepared{given[n], parameter.type == VT_DISPATCH, referred_as});
      continue;
    }
    Value converted;
    if (parameter.type == VT_EMPTY ||
        FAILED(VariantChangeType(converted.Put(), const_cast<VARIANT*>(&given[n].get()), 0, parameter.type))) {
      return Fail(DISP_E_TYPEMISMATCH, L"argument " + std::to_wstring(n + 1) + L" (" + parameter.name + L") of " +
                                           declared.name + L" does not convert to the type it is declared with");
    }
    prepared.push_back(Prepared{std::move(converted), false, referred_as});
  }
  *firing = Firing{id, [prepared = std::move(prepared)] { return MakeArguments(prepared); }};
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

STDMETHODIMP TestControl::get_ForeignReleases(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = Script::Instance().ForeignReleases();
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
