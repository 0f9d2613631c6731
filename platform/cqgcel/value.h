// SPDX-License-Identifier: Apache-2.0
// An automation value owned by the substitute (a VARIANT that clears itself).
#ifndef CQGCEL_VALUE_H_
#define CQGCEL_VALUE_H_

#include <oleauto.h>

#include <string>

namespace cqgcel {

class Value {
 public:
  Value() { VariantInit(&variant_); }
  explicit Value(const VARIANT& source) : Value() { VariantCopyInd(&variant_, const_cast<VARIANT*>(&source)); }
  explicit Value(long number) : Value() {
    variant_.vt = VT_I4;
    variant_.lVal = number;
  }
  explicit Value(const std::wstring& text) : Value() {
    variant_.vt = VT_BSTR;
    variant_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  // Takes a reference of its own.
  explicit Value(IDispatch* object) : Value() {
    variant_.vt = VT_DISPATCH;
    variant_.pdispVal = object;
    if (object != nullptr) object->AddRef();
  }
  Value(const Value& other) : Value(other.variant_) {}
  Value& operator=(const Value& other) {
    if (this != &other) VariantCopyInd(&variant_, const_cast<VARIANT*>(&other.variant_));
    return *this;
  }
  ~Value() { VariantClear(&variant_); }

  const VARIANT& get() const { return variant_; }
  // Clears the value and gives it for an out-parameter.
  VARIANT* Put() {
    VariantClear(&variant_);
    return &variant_;
  }

  // A VARIANT that refers to this value (VT_BYREF), valid while the value
  // lives unchanged: to the whole VARIANT for `referred_as` VT_VARIANT, to
  // what it holds otherwise.
  VARIANT Reference(VARTYPE referred_as) {
    VARIANT reference;
    VariantInit(&reference);
    if (referred_as == VT_VARIANT) {
      reference.vt = VT_BYREF | VT_VARIANT;
      reference.pvarVal = &variant_;
    } else {
      reference.vt = VT_BYREF | variant_.vt;
      reference.byref = &variant_.lVal;  // every member of the union starts there
    }
    return reference;
  }

  // Copies the value into a caller's VARIANT.
  HRESULT CopyTo(VARIANT* target) const {
    if (target == nullptr) return E_POINTER;
    VariantInit(target);
    return VariantCopy(target, const_cast<VARIANT*>(&variant_));
  }

 private:
  VARIANT variant_;
};

}  // namespace cqgcel

#endif  // CQGCEL_VALUE_H_
