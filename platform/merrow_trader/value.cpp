// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// The framework language's type names, as its messages show them.
constexpr const char* kTypeNames[] = {"NoneType", "bool",     "int", "float",
                                      "str",      "datetime", "list"};
// A name is looked up by the variant's index, so the names must stand in the order of the
// alternatives. This check catches a missing name but not two that are swapped.
static_assert(std::size(kTypeNames) == std::variant_size_v<Value::Storage>);

// Gives a reference into the variant, good while the value lives and keeps its type. Nothing is
// converted: any other held type throws, naming both the wanted and the held type.
template <class T>
const T& held(const Value::Storage& v, const char* wanted) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw TypeError(std::string("Expected ") + wanted + ", got " +
                  kTypeNames[v.index()]);
}

// Shortest text that reads back to `d`, laid out as the framework language
// lays out a float: positional between 1e-4 and 1e16, scientific outside.
std::string real_repr(double d) {
  // NaN and the infinities must leave here, since their text has no exponent for the search below
  // to find.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char text[64];
  // The first pass is scientific in order to learn the decimal exponent; its text is also the
  // result when the exponent is out of the positional range.
  auto [end, ec] = std::to_chars(text, text + sizeof text, d,
                                 std::chars_format::scientific);
  const std::string_view sci(text, static_cast<size_t>(end - text));
  int exponent = 0;
  const auto e = sci.find('e');
  const char* exp_begin = sci.data() + e + 1;
  // std::from_chars takes no leading plus. Left in, it would keep the exponent of "1e+16" at 0 and
  // the number would be laid out positionally.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, end, exponent);
  // 0.0001 has exponent -4 and stays positional, while 0.00001 gives "1e-05"; 1e15 stays
  // positional, while 1e16 gives "1e+16".
  if (exponent < -4 || exponent >= 16) return std::string(sci);
  // This overwrites the buffer that `sci` looks into, so `sci` must not be read from here on.
  end = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed).ptr;
  std::string fixed(text, end);
  // A whole number comes out without a point; ".0" keeps 1.0 distinct from the integer 1.
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

// Quoted as the framework language quotes a text: in single quotes, unless
// the text holds a single quote and no double quote.
std::string text_repr(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : s) {
    // Where char is signed, the bytes of UTF-8 text beyond ASCII are negative and would pass the
    // `< 0x20` test below. As unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      // Room for the backslash, the x, two hex digits and the closing null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

// datetime.datetime(Y, M, D, h, m[, s[, us]]), trailing zeros left out.
std::string datetime_repr(const DateTime& t) {
  std::string out = "datetime.datetime(" + std::to_string(t.year()) + ", " +
                    std::to_string(t.month()) + ", " + std::to_string(t.day()) +
                    ", " + std::to_string(t.hour()) + ", " +
                    std::to_string(t.minute());
  // The arguments are positional, so a zero second must still be written when microseconds follow:
  // "9, 30, 0, 250000".
  if (t.second() != 0 || t.microsecond() != 0) {
    out += ", " + std::to_string(t.second());
  }
  if (t.microsecond() != 0) out += ", " + std::to_string(t.microsecond());
  return out + ")";
}

std::string list_repr(const List& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    // Goes back through Value::repr, so nested lists recurse and texts inside a list are quoted.
    out += list[i].repr();
  }
  return out + "]";
}

}  // namespace

bool Value::as_bool() const { return held<bool>(v_, "bool"); }
int64_t Value::as_int() const { return held<int64_t>(v_, "int"); }
const std::string& Value::as_text() const {
  return held<std::string>(v_, "str");
}
DateTime Value::as_datetime() const { return held<DateTime>(v_, "datetime"); }
const List& Value::as_list() const { return held<List>(v_, "list"); }

// Unlike the other readers, this one also accepts a second type: an integer is widened, and may be
// rounded beyond 2^53. A bool is still refused.
double Value::as_double() const {
  if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    return static_cast<double>(*i);
  }
  return held<double>(v_, "float");
}

std::string Value::repr() const {
  struct Printer {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return real_repr(d); }
    std::string operator()(const std::string& s) const { return text_repr(s); }
    std::string operator()(const DateTime& t) const { return datetime_repr(t); }
    std::string operator()(const List& l) const { return list_repr(l); }
  };
  return std::visit(Printer{}, v_);
}

// Only a text or date-time at the top is given bare; inside a list they keep their repr form, as
// in "['a']".
std::string Value::to_string() const {
  if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
  if (const DateTime* t = std::get_if<DateTime>(&v_)) return t->to_string();
  return repr();
}

}  // namespace merrow_trader
