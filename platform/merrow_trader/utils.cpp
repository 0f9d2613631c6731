/*
 * Converts broker date texts to DateTime and bar lengths in seconds to broker bar type names.
 * Parsing first checks the layout by length, then the ranges, and both functions throw ValueError
 * naming the input they cannot handle.
 */
#include "merrow_trader/utils.h"

#include "civil.h"
#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Reads ".f" to ".ffffff" as microseconds; -1 when malformed.
int read_fraction(std::string_view text) {
  if (text.size() < 2 || text.size() > 7 || text[0] != '.') return -1;
  const int digits = static_cast<int>(text.size()) - 1;
  int value = civil::read_digits(text.data() + 1, digits);
  if (value < 0) return -1;
  // Pads to six places: ".123" reads as 123 and becomes 123000 microseconds.
  for (int i = digits; i < 6; ++i) value *= 10;
  return value;
}

bool read_broker_text(std::string_view text, civil::CivilTime& t) {
  constexpr size_t kDate = 10;
  constexpr size_t kDateTime = 19;
  // The length alone picks the form: 10 is a bare date, 19 a date and time, and anything longer
  // must end in a fraction.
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
  // The layout test runs first, so ranges are checked only on fields that were read.
  if (!read_broker_text(text, t) || !civil::range_error(t).empty()) {
    throw ValueError("Unable to parse datetime '" + std::string(text) + "'");
  }
  return DateTime::from_micros(civil::to_micros(t));
}

std::string get_kline_dfield_from_seconds(int64_t seconds) {
  switch (seconds) {
    case 60: return "K_1M";
    case 180: return "K_3M";
    case 300: return "K_5M";
    case 900: return "K_15M";
    case 1800: return "K_30M";
    case 3600: return "K_60M";
    case 86400: return "K_DAY";
    case 604800: return "K_WEEK";
  }
  throw ValueError("No broker bar type for " + std::to_string(seconds) +
                   " seconds");
}

}  // namespace merrow_trader
