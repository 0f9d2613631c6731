// SPDX-License-Identifier: Apache-2.0
#include "wheelhouse/variant.h"

#include <string>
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
  // Flags are part of the comparison: VT_I4 | VT_BYREF matches no case and counts as owning
  // something. An unlisted type such as VT_DECIMAL merely takes the oleaut32 path.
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

// The name of `type` for a message: "VT_I4", "VT_BSTR | VT_BYREF".
std::string TypeName(VARTYPE type) {
  static constexpr std::pair<VARTYPE, const char*> kNames[] = {
      {VT_EMPTY, "VT_EMPTY"},     {VT_NULL, "VT_NULL"},       {VT_I1, "VT_I1"},
      {VT_I2, "VT_I2"},           {VT_I4, "VT_I4"},           {VT_I8, "VT_I8"},
      {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},         {VT_UI4, "VT_UI4"},
      {VT_UI8, "VT_UI8"},         {VT_INT, "VT_INT"},         {VT_UINT, "VT_UINT"},
      {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},           {VT_CY, "VT_CY"},
      {VT_DECIMAL, "VT_DECIMAL"}, {VT_DATE, "VT_DATE"},       {VT_BOOL, "VT_BOOL"},
      {VT_BSTR, "VT_BSTR"},       {VT_ERROR, "VT_ERROR"},     {VT_VARIANT, "VT_VARIANT"},
      {VT_DISPATCH, "VT_DISPATCH"}, {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_RECORD, "VT_RECORD"},
  };

  const VARTYPE base = type & VT_TYPEMASK;
  // A type missing from the table keeps its number as its name. The flags are masked off first and
  // appended below, so VT_BSTR | VT_BYREF is looked up as VT_BSTR.
  std::string name = "VARTYPE " + std::to_string(base);
  for (const auto& [known, text] : kNames) {
    if (known == base) name = text;
  }
  if ((type & VT_ARRAY) != 0) name += " | VT_ARRAY";
  if ((type & VT_BYREF) != 0) name += " | VT_BYREF";
  return name;
}

// A by-reference value must refer to something: reading through a null
// reference is what a malformed argument would otherwise cost.
void CheckReference(const VARIANT& value, std::string_view step) {
  // Looks at one level only; a reference to another VARIANT needs a second check on that one, as
  // AsDispatch does.
  if ((value.vt & VT_BYREF) != 0 && value.byref == nullptr) {
    throw ComError(step, E_POINTER, "a by-reference value that refers to nothing");
  }
}

}  // namespace

Variant::Variant() { VariantInit(&variant_); }

Variant::Variant(bool value) : Variant() {
  variant_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot simply be assigned.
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
  // Detach gives the string up to the VARIANT, and Clear frees it from then on.
  variant_.bstrVal = Bstr(text).Detach();
}

// Without this overload a string literal would become a bool, since pointer to bool is a standard
// conversion and is preferred to wstring_view. The text must not be null.
Variant::Variant(const wchar_t* text) : Variant(std::wstring_view(text)) {}

Variant::Variant(const Dispatch& object) : Variant() {
  variant_.vt = VT_DISPATCH;
  variant_.pdispVal = object.get();
  // The VARIANT holds a reference of its own, which Clear releases. An empty Dispatch gives
  // VT_DISPATCH with a null pointer, not VT_EMPTY.
  if (variant_.pdispVal != nullptr) variant_.pdispVal->AddRef();
}

Variant Variant::Copy(const VARIANT& source) {
  Variant copy;
  if (OwnsNothing(source.vt)) {
    copy.variant_ = source;
  } else {
    CheckReference(source, "Variant::Copy");
    // Follows references, so the copy does not depend on the caller's memory: VT_BYREF | VT_I4
    // arrives as a plain VT_I4.
    Check(VariantCopyInd(&copy.variant_, const_cast<VARIANT*>(&source)), "VariantCopyInd");
  }
  return copy;
}

// The bits are taken over as they are, and the source becomes VT_EMPTY so that only one of the two
// frees a string or object.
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
  // Whoever fills the VARIANT overwrites it without freeing, so the old value has to go first.
  // What is written there belongs to this object.
  Clear();
  return &variant_;
}

void Variant::Clear() {
  if (OwnsNothing(variant_.vt)) {
    // Only the type is reset; the old bits stay behind but mean nothing under VT_EMPTY.
    variant_.vt = VT_EMPTY;
  } else {
    VariantClear(&variant_);
  }
}

// The result is a bare VARIANT that nobody clears: harmless for the numeric types, but a VT_BSTR
// has to be freed by the caller, as AsText does through Bstr::Attach.
VARIANT Variant::Converted(VARTYPE type) const {
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = VariantChangeType(&converted, const_cast<VARIANT*>(&variant_), 0, type);
  if (FAILED(hr)) throw ComError("VariantChangeType", hr, TypeName(variant_.vt) + " to " + TypeName(type));
  return converted;
}

// A value outside the 32-bit range, such as a double of 3000000000, throws instead of wrapping.
long Variant::AsLong() const { return Converted(VT_I4).lVal; }

bool Variant::AsBool() const { return Converted(VT_BOOL).boolVal != VARIANT_FALSE; }

double Variant::AsDouble() const { return Converted(VT_R8).dblVal; }

std::wstring Variant::AsText() const { return Bstr::Attach(Converted(VT_BSTR).bstrVal).Text(); }

Dispatch Variant::AsDispatch() const {
  const VARIANT* value = &variant_;
  CheckReference(*value, "AsDispatch");
  // Unwraps a single level, the form in which a by-reference Variant argument arrives; the inner
  // value may itself be a reference and is checked again.
  if (value->vt == (VT_BYREF | VT_VARIANT)) {
    value = value->pvarVal;
    CheckReference(*value, "AsDispatch");
  }
  switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
      // No value means no object, so the caller gets an empty Dispatch; a number or a string
      // throws below.
      return Dispatch();
    case VT_DISPATCH:
      return Dispatch::Copy(value->pdispVal);
    case VT_DISPATCH | VT_BYREF:
      // The reference itself is known to be non-null from the check above.
      return Dispatch::Copy(*value->ppdispVal);
    case VT_UNKNOWN:
      // A null pointer has no object to query, so it is answered like VT_EMPTY.
      if (value->punkVal == nullptr) return Dispatch();
      return Dispatch(ComPtr<IUnknown>::Copy(value->punkVal).Query<IDispatch>("QueryInterface(IDispatch)"));
    default:
      throw ComError("AsDispatch", DISP_E_TYPEMISMATCH,
                     "a value of type " + TypeName(value->vt) + " is not an object");
  }
}

Variant Variant::Clone() const { return Copy(variant_); }

}  // namespace cqg
