// SPDX-License-Identifier: Apache-2.0
// The plain objects the component hands out: an error object with `Code`
// and `Description`, and the objects of event parameters with `Value`.
#ifndef CQGCEL_PROPERTY_BAG_H_
#define CQGCEL_PROPERTY_BAG_H_

#include <oaidl.h>

#include <string>
#include <utility>
#include <vector>

#include "com_object.h"
#include "value.h"

namespace cqgcel {

// An IDispatch whose read-only properties are fixed at creation. Lives in
// the apartment of its creator.
class PropertyBag final : public ComObject<PropertyBag, IDispatch> {
 public:
  using Properties = std::vector<std::pair<std::wstring, Value>>;
  explicit PropertyBag(Properties properties) : properties_(std::move(properties)) {}

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override;

 private:
  Properties properties_;
  LiveObject counted_;
};

}  // namespace cqgcel

#endif  // CQGCEL_PROPERTY_BAG_H_
