// SPDX-License-Identifier: Apache-2.0
// Move-only owner of an automation value (VARIANT): the plain arguments of
// events and the values of late-bound properties.
#ifndef WHEELHOUSE_VARIANT_H_
#define WHEELHOUSE_VARIANT_H_

#include <oaidl.h>

#include <string>
#include <string_view>

#include "wheelhouse/export.h"

namespace cqg {

class Dispatch;

class WHEELHOUSE_API Variant {
 public:
  Variant();  // VT_EMPTY
  explicit Variant(bool value);
  explicit Variant(int value);
  explicit Variant(long value);
  explicit Variant(double value);
  explicit Variant(std::wstring_view text);
  explicit Variant(const wchar_t* text);
  explicit Variant(const Dispatch& object);
  // A copy of `source`, with a by-reference value taken by value; throws a
  // ComError (E_POINTER) for a by-reference value whose reference is null.
  static Variant Copy(const VARIANT& source);

  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant();

  const VARIANT& get() const { return variant_; }
  // Clears the value and gives it for an out-parameter.
  VARIANT* Put();

  VARTYPE Type() const { return variant_.vt; }
  bool Empty() const { return variant_.vt == VT_EMPTY; }

  // The value converted by automation rules; each throws a ComError naming
  // both types when the value does not convert.
  long AsLong() const;
  bool AsBool() const;
  double AsDouble() const;
  std::wstring AsText() const;
  // The object held, directly or by reference (also through a VARIANT by
  // reference); empty for VT_EMPTY, VT_NULL and a null object. Throws a
  // ComError naming the type for a value that is not an object, and
  // E_POINTER for a by-reference value whose reference is null.
  Dispatch AsDispatch() const;

  Variant Clone() const;

 private:
  VARIANT Converted(VARTYPE type) const;
  // Releases what the value owns, leaving VT_EMPTY.
  void Clear();

  VARIANT variant_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_VARIANT_H_
