// SPDX-License-Identifier: Apache-2.0
#include "futu/cell.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "futu/errors.h"

namespace futu {
namespace {

// The shortest text that reads back as `d`, in fixed notation for moderate
// magnitudes ("320.5", "1.0", "0.0001") and scientific otherwise ("1e-05").
std::string real_text(double d) {
  // std::to_chars may write a sign or payload with a NaN, so every NaN is given the one text here.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  double mag = std::fabs(d);
  // Zero needs its own test: it lies below 1e-4 and would otherwise be written as "0e+00". 0.00005
  // goes to scientific and gives "5e-05".
  bool fixed = mag == 0.0 || (mag >= 1e-4 && mag < 1e16);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, res.ptr);
  // A whole number in fixed notation has no point: 100.0 comes out as "100" and becomes "100.0",
  // which an int's text cannot be mistaken for.
  if (fixed && s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Being noreturn, it lets the typed reads end in this call without a value to return.
[[noreturn]] void wrong_type(const Cell& cell, const char* wanted) {
  const char* held = cell.is_none()   ? "none"
                     : cell.is_bool() ? "bool"
                     : cell.is_int()  ? "int"
                     : cell.is_real() ? "real"
                                      : "text";
  throw TypeError(std::string("cell holds ") + held + ", not " + wanted);
}

}  // namespace

// The allocation comes first, so a throw leaves the cell's tag and storage as they were.
// construct_at destroys nothing: a heap text already held must be released before this call.
void Cell::make_heap(std::string_view s) {
  auto bytes = std::make_unique_for_overwrite<char[]>(s.size());
  std::copy_n(s.data(), s.size(), bytes.get());
  std::construct_at(&heap_, Heap{std::move(bytes), s.size()});
  tag_ = kHeapText;
}

bool Cell::as_bool() const {
  if (is_bool()) return load<bool>();
  wrong_type(*this, "bool");
}

int64_t Cell::as_int() const {
  if (is_int()) return load<int64_t>();
  wrong_type(*this, "int");
}

double Cell::as_double() const {
  if (is_real()) return load<double>();
  // An int reads as a real too, but beyond 2^53 it may be rounded: 9007199254740993 gives
  // 9007199254740992.0.
  if (is_int()) return static_cast<double>(load<int64_t>());
  wrong_type(*this, "real");
}

std::string_view Cell::as_text() const {
  if (is_text()) return text_view();
  wrong_type(*this, "text");
}

std::string Cell::to_string() const {
  return visit([](auto v) -> std::string {
    using T = decltype(v);
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return "None";
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? "True" : "False";
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return std::to_string(v);
    } else if constexpr (std::is_same_v<T, double>) {
      return real_text(v);
    } else {
      return std::string(v);
    }
  });
}

bool operator==(const Cell& a, const Cell& b) noexcept {
  // Texts of different lengths differ in their tags too.
  if (a.tag_ != b.tag_) return false;
  switch (a.tag_) {
    case Cell::kNone: return true;
    case Cell::kBool: return a.load<bool>() == b.load<bool>();
    case Cell::kInt: return a.load<int64_t>() == b.load<int64_t>();
    // Compared as numbers, not bits: a NaN cell differs even from itself, and 0.0 equals -0.0.
    case Cell::kReal: return a.load<double>() == b.load<double>();
    default: return a.text_view() == b.text_view();
  }
}

}  // namespace futu
