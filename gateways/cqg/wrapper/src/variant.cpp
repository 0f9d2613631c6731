#include "wheelhouse/variant.h"

#include <utility>

#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/dispatch.h"

namespace cqg {

Variant::Variant() { VariantInit(&variant_); }

Variant::Variant(bool value) : Variant() {
  variant_.vt = VT_BOOL;
  variant_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(int value) : Variant(static_cast<long>(value)) {}

Variant::Variant(long value) : Variant() {
  variant_.vt = VT_I4;
  variant_.lVal = value;
}

Variant::Variant(double value) : Variant() {
  variant_.vt = VT_R8;
  variant_.dblVal = value;
}

Variant::Variant(std::wstring_view text) : Variant() {
  variant_.vt = VT_BSTR;
  variant_.bstrVal = Bstr(text).Detach();
}

Variant::Variant(const wchar_t* text) : Variant(std::wstring_view(text)) {}

Variant::Variant(const Dispatch& object) : Variant() {
  variant_.vt = VT_DISPATCH;
  variant_.pdispVal = object.get();
  if (variant_.pdispVal != nullptr) variant_.pdispVal->AddRef();
}

Variant Variant::Copy(const VARIANT& source) {
  Variant copy;
  Check(VariantCopyInd(&copy.variant_, const_cast<VARIANT*>(&source)), "VariantCopyInd");
  return copy;
}

Variant::Variant(Variant&& other) noexcept : variant_(other.variant_) { VariantInit(&other.variant_); }

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&variant_);
    variant_ = other.variant_;
    VariantInit(&other.variant_);
  }
  return *this;
}

Variant::~Variant() { VariantClear(&variant_); }

VARIANT* Variant::Put() {
  VariantClear(&variant_);
  return &variant_;
}

VARIANT Variant::Converted(VARTYPE type) const {
  VARIANT converted;
  VariantInit(&converted);
  Check(VariantChangeType(&converted, const_cast<VARIANT*>(&variant_), 0, type), "VariantChangeType");
  return converted;
}

long Variant::AsLong() const { return Converted(VT_I4).lVal; }

bool Variant::AsBool() const { return Converted(VT_BOOL).boolVal != VARIANT_FALSE; }

double Variant::AsDouble() const { return Converted(VT_R8).dblVal; }

std::wstring Variant::AsText() const { return Bstr::Attach(Converted(VT_BSTR).bstrVal).Text(); }

Dispatch Variant::AsDispatch() const {
  const VARIANT* value = &variant_;
  if (value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return Dispatch();
    case VT_DISPATCH:
      return Dispatch::Copy(value->pdispVal);
    case VT_DISPATCH | VT_BYREF:
      return Dispatch::Copy(*value->ppdispVal);
    case VT_UNKNOWN:
      if (value->punkVal == nullptr) return Dispatch();
      return Dispatch(ComPtr<IUnknown>::Copy(value->punkVal).Query<IDispatch>("QueryInterface(IDispatch)"));
    default:
      throw ComError("an object argument", DISP_E_TYPEMISMATCH);
  }
}

Variant Variant::Clone() const { return Copy(variant_); }

}  // namespace cqg
