// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/utils.h"

#include <iterator>
#include <string>

#include "civil.h"
#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Reads ".f" to ".ffffff" as microseconds; -1 when malformed.
int read_fraction(std::string_view text) {
  // The size counts the dot, so one to six digits pass, and a lone "." or a seventh digit is
  // refused here.
  if (text.size() < 2 || text.size() > 7 || text[0] != '.') return -1;
  const int digits = static_cast<int>(text.size()) - 1;
  int value = civil::read_digits(text.data() + 1, digits);
  if (value < 0) return -1;
  // Scales up to six places: ".123" is read as 123, and three rounds of ten make it 123000.
  for (int i = digits; i < 6; ++i) value *= 10;
  return value;
}

// Picks the form by length: 10 characters are a date, 19 a date and time, and a longer text must
// end in a fraction. After false, `t` may hold a microsecond of -1 and must not be used.
bool read_broker_text(std::string_view text, civil::CivilTime& t) {
  constexpr size_t kDate = 10;
  constexpr size_t kDateTime = 19;
  if (text.size() == kDate) return civil::read_date(text, t);
  if (text.size() < kDateTime ||
      !civil::read_date_time(text.substr(0, kDateTime), t)) {
    return false;
  }
  if (text.size() == kDateTime) return true;
  t.microsecond = read_fraction(text.substr(kDateTime));
  return t.microsecond >= 0;
}

}  // namespace

DateTime try_parsing_datetime(std::string_view text) {
  civil::CivilTime t;
  // The range check runs second because it needs the fields that a successful read has filled.
  if (!read_broker_text(text, t) || !civil::range_error(t).empty()) {
    throw ValueError("Unable to parse datetime '" + std::string(text) + "'");
  }
  return DateTime::from_micros(civil::to_micros(t));
}

namespace {

struct BarType {
  int64_t seconds;
  const char* name;
};
// Both the lookup and the error text walk this table, so a new row shows up in both. The last row
// gets the closing "and" or "or".
constexpr BarType kBarTypes[] = {
    {60, "K_1M"},    {180, "K_3M"},   {300, "K_5M"},     {900, "K_15M"},
    {1800, "K_30M"}, {3600, "K_60M"}, {86400, "K_DAY"},  {604800, "K_WEEK"},
};

// "60, 180, ... and 604800 seconds (a TIME_STEP of 60000, ... or 604800000
// milliseconds)": what a user can choose from.
std::string bar_type_steps() {
  std::string seconds, milliseconds;
  constexpr size_t kLast = std::size(kBarTypes) - 1;
  for (size_t i = 0; i <= kLast; ++i) {
    const char* separator = i == 0 ? "" : i == kLast ? " and " : ", ";
    seconds += separator + std::to_string(kBarTypes[i].seconds);
    milliseconds += (i == kLast ? " or " : separator) +
                    std::to_string(kBarTypes[i].seconds * 1000);
  }
  return seconds + " seconds (a TIME_STEP of " + milliseconds +
         " milliseconds)";
}

}  // namespace

std::string get_kline_dfield_from_seconds(int64_t seconds) {
  for (const BarType& type : kBarTypes) {
    // The match is exact: 61 seconds is not rounded to the 60 row but ends in the error.
    if (type.seconds == seconds) return type.name;
  }
  throw ValueError("No broker bar type for " + std::to_string(seconds) +
                   " seconds; there are bar types for " + bar_type_steps());
}

}  // namespace merrow_trader
