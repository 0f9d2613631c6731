// SPDX-License-Identifier: Apache-2.0
// Move-only owner of an IDispatch reference with the late-bound calls the
// host and applications make: read or write a property, call a method.
// Each call runs on the thread of the owner; through a proxy it waits for
// the object's apartment to execute it. The calls are const and may run on
// several threads at once wherever the object allows that (a proxy held in
// the multithreaded apartment, say).
#ifndef WHEELHOUSE_DISPATCH_H_
#define WHEELHOUSE_DISPATCH_H_

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wheelhouse/com_ptr.h"
#include "wheelhouse/export.h"
#include "wheelhouse/variant.h"

namespace cqg {

class WHEELHOUSE_API Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(ComPtr<IDispatch> object) : object_(std::move(object)) {}
  // Adds a reference of its own.
  static Dispatch Copy(IDispatch* borrowed) { return Dispatch(ComPtr<IDispatch>::Copy(borrowed)); }

  IDispatch* get() const { return object_.get(); }
  bool Empty() const { return !object_; }
  explicit operator bool() const { return static_cast<bool>(object_); }
  // A new owner of the same object; it asks the object for names anew.
  Dispatch Clone() const { return Dispatch(object_.Clone()); }
  // Gives up the reference without releasing it, for one that must not be
  // released on this thread.
  IDispatch* Detach() { return object_.Detach(); }

  // Each throws a ComError naming the member when the object refuses; the
  // object's own description of the failure is part of the message.
  Variant Get(std::wstring_view property) const;
  void Put(std::wstring_view property, const Variant& value) const;
  Variant Call(std::wstring_view method) const;

 private:
  // `flags` is one of DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT and
  // DISPATCH_METHOD; it also names the step of a failure.
  Variant Invoke(std::wstring_view member, WORD flags, DISPPARAMS& params) const;
  // The object's identifier for `member`: asked once per name, since
  // through a proxy every question is a round trip to the object's
  // apartment. A name the object refused is asked again next time.
  DISPID IdOf(std::wstring_view member, WORD flags) const;

  ComPtr<IDispatch> object_;
  // The names asked of object_ and its answers; few per object, so a
  // vector searched in order. Mutable: a cache of what the object says,
  // not part of which object is owned, filled by the const calls. Those
  // may run on several threads at once, hence the lock over it, never
  // held across a call into the object. A slim lock: it allocates nothing
  // for the many owners an event's arguments make.
  mutable SRWLOCK idsLock_ = SRWLOCK_INIT;
  mutable std::vector<std::pair<std::wstring, DISPID>> ids_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_DISPATCH_H_
