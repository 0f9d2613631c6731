// SPDX-License-Identifier: Apache-2.0
#include "values.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "merrow_trader/errors.h"

namespace quayside {

namespace mt = merrow_trader;

mt::Value cell_value(const futu::Cell& cell) {
  // The framework's value takes each of a cell's types as it is.
  return cell.visit([](auto held) { return mt::Value(held); });
}

std::string cell_text(const futu::Cell& cell) { return cell.to_string(); }

namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

double parse_real(const std::string& text) {
  std::string_view digits = trim_blanks(text);
  // from_chars takes no plus sign; a number may still carry one.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') {
    // Drops a single plus. "+-5" keeps its plus, so from_chars refuses it instead of reading -5.
    digits.remove_prefix(1);
  }
  double out = 0.0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The number must fill the trimmed text: " 3.5 " gives 3.5, while "12abc" stops early and
  // throws, as do blanks alone.
  if (digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size()) {
    throw mt::ValueError("could not convert string to float: '" + text + "'");
  }
  return out;
}

}  // namespace

double real_number(const mt::Value& value) {
  if (value.is_text()) return parse_real(value.as_text());
  return value.as_double();
}

int64_t whole_number_toward_zero(const mt::Value& value) {
  // Returned before the conversion to double, which would round integers beyond 2^53.
  if (value.is_int()) return value.as_int();
  const double real = std::trunc(value.as_double());
  // 2^63 is exactly representable; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  // The negated range also catches NaN, which fails every comparison.
  if (!(real >= -kLimit && real < kLimit)) {
    throw mt::ValueError("cannot convert " + value.repr() +
                         " to a whole number");
  }
  return static_cast<int64_t>(real);
}

}  // namespace quayside
