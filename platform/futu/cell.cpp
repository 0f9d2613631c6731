#include "futu/cell.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "futu/errors.h"

namespace futu {
namespace {

// A table holds a cell for every row of every column: a text kept inline
// must not make cells larger than a bare string and its type tag.
static_assert(sizeof(Cell) <= 5 * sizeof(void*));

const char* type_name(const Cell::Storage& v) {
  static constexpr const char* kNames[] = {"none", "bool", "int", "real", "text"};
  return kNames[v.index()];
}

[[noreturn]] void wrong_type(const Cell::Storage& v, const char* wanted) {
  throw TypeError(std::string("cell holds ") + type_name(v) + ", not " + wanted);
}

// The shortest text that reads back as `d`, in fixed notation for moderate
// magnitudes ("320.5", "1.0", "0.0001") and scientific otherwise ("1e-05").
std::string real_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  double mag = std::fabs(d);
  bool fixed = mag == 0.0 || (mag >= 1e-4 && mag < 1e16);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, res.ptr);
  if (fixed && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

bool Cell::as_bool() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b;
  wrong_type(v_, "bool");
}

int64_t Cell::as_int() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return *i;
  wrong_type(v_, "int");
}

double Cell::as_double() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  wrong_type(v_, "real");
}

std::string_view Cell::as_text() const {
  if (const auto* s = std::get_if<Text>(&v_)) return s->view();
  wrong_type(v_, "text");
}

std::string Cell::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return real_text(v);
        } else {
          return std::string(v.view());
        }
      },
      v_);
}

}  // namespace futu
