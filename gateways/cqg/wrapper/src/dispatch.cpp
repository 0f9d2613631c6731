// SPDX-License-Identifier: Apache-2.0
#include "wheelhouse/dispatch.h"

#include <string>

#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/text.h"

namespace cqg {
namespace {

// The failure an automation exception carries, with its description.
[[noreturn]] void ThrowException(std::string_view step, EXCEPINFO& exception) {
  if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
  const Bstr source = Bstr::Attach(exception.bstrSource);
  const Bstr description = Bstr::Attach(exception.bstrDescription);
  const Bstr help = Bstr::Attach(exception.bstrHelpFile);
  const HRESULT code = exception.scode != 0 ? exception.scode : DISP_E_EXCEPTION;
  throw ComError(step, code, Narrow(description.Text()));
}

// The step a failed call names: "get <property>", "put <property>" or the
// method's name. Built only on failure: a call that succeeds allocates
// nothing for it.
std::string StepOf(WORD flags, std::wstring_view member) {
  const char* verb = flags == DISPATCH_PROPERTYGET ? "get " : flags == DISPATCH_PROPERTYPUT ? "put " : "";
  return verb + Narrow(member);
}

// Holds a slim lock exclusively for its scope.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace

Variant Dispatch::Get(std::wstring_view property) const {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return Invoke(property, DISPATCH_PROPERTYGET, none);
}

void Dispatch::Put(std::wstring_view property, const Variant& value) const {
  VARIANT argument = value.get();  // borrowed: Invoke does not take ownership
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &named, 1, 1};
  Invoke(property, DISPATCH_PROPERTYPUT, params);
}

Variant Dispatch::Call(std::wstring_view method) const {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return Invoke(method, DISPATCH_METHOD, none);
}

Variant Dispatch::Invoke(std::wstring_view member, WORD flags, DISPPARAMS& params) const {
  if (!object_) throw ComError(StepOf(flags, member), E_POINTER, "no object");
  const DISPID id = IdOf(member, flags);
  Variant result;
  EXCEPINFO exception{};
  UINT argument_error = 0;
  const HRESULT hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                     flags == DISPATCH_PROPERTYPUT ? nullptr : result.Put(),
                                     &exception, &argument_error);
  if (hr == DISP_E_EXCEPTION) ThrowException(StepOf(flags, member), exception);
  if (FAILED(hr)) throw ComError(StepOf(flags, member), hr);
  return result;
}

DISPID Dispatch::IdOf(std::wstring_view member, WORD flags) const {
  {
    const ExclusiveLock lock(idsLock_);
    for (const auto& [name, id] : ids_) {
      if (name == member) return id;
    }
  }
  // Asked without the lock: through a proxy of a single-threaded apartment
  // the wait for the answer runs other calls on this thread, which may use
  // this owner.
  std::wstring name(member);
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw ComError(StepOf(flags, member), hr);
  // A name that threads asked at once is kept once per thread; the first
  // is the one found.
  const ExclusiveLock lock(idsLock_);
  ids_.emplace_back(std::move(name), id);
  return id;
}

}  // namespace cqg
