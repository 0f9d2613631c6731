// SPDX-License-Identifier: Apache-2.0
#include "property_bag.h"

namespace cqgcel {

// Answers late-bound reads of a fixed list of named values, with no type information to offer.
// GetIDsOfNames turns a name into its position plus one, and Invoke turns that number back into
// the position and copies the value out.
STDMETHODIMP PropertyBag::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP PropertyBag::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP PropertyBag::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT n = 0; n < count; ++n) ids[n] = DISPID_UNKNOWN;
  for (DISPID id = 0; id < static_cast<DISPID>(properties_.size()); ++id) {
    // Case is ignored: "description" in (Code, Description) is found at position 1 and gets id 2.
    // Ids start at 1 because 0 is DISPID_VALUE, the default member.
    if (_wcsicmp(properties_[id].first.c_str(), names[0]) == 0) ids[0] = id + 1;
  }
  if (ids[0] == DISPID_UNKNOWN || count > 1) hr = DISP_E_UNKNOWNNAME;
  return hr;
}

STDMETHODIMP PropertyBag::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, UINT*) {
  if (id < 1 || id > static_cast<DISPID>(properties_.size())) return DISP_E_MEMBERNOTFOUND;
  if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params != nullptr && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
  if (result == nullptr) return S_OK;
  return properties_[id - 1].second.CopyTo(result);
}

}  // namespace cqgcel
