// SPDX-License-Identifier: Apache-2.0
// Civil-calendar arithmetic and fixed-width field reading shared by the
// date-time type and the broker date-time reader. Internal to the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace merrow_trader::civil {

inline constexpr int64_t kMicrosPerSecond = 1'000'000;
inline constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

struct Date {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};

struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date; a day past the
// month's end counts on into the next. Any thread.
constexpr int64_t days_from_civil(int year, int month, int day) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{1}};
  return sys_days{date}.time_since_epoch().count() + day - 1;
}

// The date `days` days after 1970-01-01. Any thread.
constexpr Date civil_from_days(int64_t days) {
  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
          static_cast<int>(unsigned{date.day()})};
}

constexpr int days_in_month(int year, int month) {
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year{year},
                                 month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(unsigned{last.day()});
}

// The supported span, years 1 to 9999, in microseconds since the epoch.
inline constexpr int64_t kMinMicros = days_from_civil(1, 1, 1) * kMicrosPerDay;
inline constexpr int64_t kMaxMicros =
    days_from_civil(10000, 1, 1) * kMicrosPerDay - 1;

// Empty when a field is out of range; the message says which one.
std::string_view range_error(const CivilTime& t);

constexpr int64_t to_micros(const CivilTime& t) {
  const int64_t seconds = days_from_civil(t.year, t.month, t.day) * 86'400 +
                          t.hour * 3600 + t.minute * 60 + t.second;
  return seconds * kMicrosPerSecond + t.microsecond;
}

CivilTime from_micros(int64_t micros);

// The value of `width` decimal digits at `p`, or -1 when one is not a digit.
inline int read_digits(const char* p, int width) {
  int value = 0;
  for (int i = 0; i < width; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - '0';
    if (digit > 9) return -1;
    value = value * 10 + static_cast<int>(digit);
  }
  return value;
}

// Reads "YYYY-MM-DD" (exactly) into the date fields of `t`, and
// "YYYY-MM-DD HH:MM:SS" (exactly) into the date and time fields. Only the
// shape is checked; range_error checks the fields. Any thread.
bool read_date(std::string_view text, CivilTime& t);
bool read_date_time(std::string_view text, CivilTime& t);

}  // namespace merrow_trader::civil
