// SPDX-License-Identifier: Apache-2.0
#include "civil.h"

namespace merrow_trader::civil {

// Checks calendar fields, builds them from microsecond counts and reads them from fixed-width
// text. The readers test only the shape, so "2023-02-30" is read successfully and only range_error
// refuses it.
std::string_view range_error(const CivilTime& t) {
  if (t.year < 1 || t.year > 9999) return "year must be in 1..9999";
  if (t.month < 1 || t.month > 12) return "month must be in 1..12";
  // Must follow the month check, because days_in_month needs a real month.
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return "day is out of range for month";
  }
  if (t.hour < 0 || t.hour > 23) return "hour must be in 0..23";
  if (t.minute < 0 || t.minute > 59) return "minute must be in 0..59";
  if (t.second < 0 || t.second > 59) return "second must be in 0..59";
  if (t.microsecond < 0 || t.microsecond > 999'999) {
    return "microsecond must be in 0..999999";
  }
  return {};
}

CivilTime from_micros(int64_t micros) {
  // Floor division, so that times before the epoch fall on the right day.
  int64_t days = micros / kMicrosPerDay;
  int64_t in_day = micros % kMicrosPerDay;
  // For -1 the division gives day 0, remainder -1; this makes it day -1 and 86399999999, the last
  // microsecond of 1969-12-31.
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    --days;
  }
  const Date date = civil_from_days(days);
  const int64_t seconds = in_day / kMicrosPerSecond;
  return {date.year,
          date.month,
          date.day,
          static_cast<int>(seconds / 3600),
          static_cast<int>(seconds / 60 % 60),
          static_cast<int>(seconds % 60),
          static_cast<int>(in_day % kMicrosPerSecond)};
}

bool read_date(std::string_view text, CivilTime& t) {
  // The size is tested first so that the indexing stays inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const char* p = text.data();
  t.year = read_digits(p, 4);
  t.month = read_digits(p + 5, 2);
  t.day = read_digits(p + 8, 2);
  // A field with a non-digit holds -1 here, so a failed read still changes t.
  return t.year >= 0 && t.month >= 0 && t.day >= 0;
}

bool read_date_time(std::string_view text, CivilTime& t) {
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || !read_date(text.substr(0, 10), t)) {
    return false;
  }
  const char* p = text.data();
  t.hour = read_digits(p + 11, 2);
  t.minute = read_digits(p + 14, 2);
  t.second = read_digits(p + 17, 2);
  // The microsecond field keeps whatever the caller had in it.
  return t.hour >= 0 && t.minute >= 0 && t.second >= 0;
}

}  // namespace merrow_trader::civil
