#include "wheelhouse/variant.h"

#include <utility>

#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/dispatch.h"

namespace cqg {
namespace {

// Whether a value of `type` lies wholly inside the VARIANT and owns
// nothing (no string, object, array or reference): copying it is copying
// the VARIANT, clearing it is forgetting it. Event arguments are mostly
// such values, and VariantCopyInd and VariantClear are calls into
// oleaut32 on every event and sink.
bool OwnsNothing(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  if (OwnsNothing(source.vt)) {
    copy.variant_ = source;
  } else {
    Check(VariantCopyInd(&copy.variant_, const_cast<VARIANT*>(&source)), "VariantCopyInd");
  }
  return copy;
}

Variant::Variant(Variant&& other) noexcept : variant_(other.variant_) { VariantInit(&other.variant_); }

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Clear();
    variant_ = other.variant_;
    VariantInit(&other.variant_);
  }
  return *this;
}

Variant::~Variant() { Clear(); }

VARIANT* Variant::Put() {
  Clear();
  return &variant_;
}

void Variant::Clear() {
  if (OwnsNothing(variant_.vt)) {
    variant_.vt = VT_EMPTY;
  } else {
    VariantClear(&variant_);
  }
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
