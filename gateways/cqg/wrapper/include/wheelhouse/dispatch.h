// Move-only owner of an IDispatch reference with the late-bound calls the
// host and applications make: read or write a property, call a method.
// Each call runs on the thread of the owner; through a proxy it waits for
// the object's apartment to execute it.
#ifndef WHEELHOUSE_DISPATCH_H_
#define WHEELHOUSE_DISPATCH_H_

#include <oaidl.h>

#include <string_view>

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
  Dispatch Clone() const { return Dispatch(object_.Clone()); }

  // Each throws a ComError naming the member when the object refuses; the
  // object's own description of the failure is part of the message.
  Variant Get(std::wstring_view property) const;
  void Put(std::wstring_view property, const Variant& value) const;
  Variant Call(std::wstring_view method) const;

 private:
  Variant Invoke(std::wstring_view member, WORD flags, DISPPARAMS& params,
                 std::string_view step) const;

  ComPtr<IDispatch> object_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_DISPATCH_H_
