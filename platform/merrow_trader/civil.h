// Civil-calendar arithmetic and fixed-width field reading shared by the
// date-time type and the broker date-time reader. Internal to the library.
#pragma once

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

// Days since 1970-01-01 of a proleptic Gregorian date. Any thread.
constexpr int64_t days_from_civil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The date `days` days after 1970-01-01. Any thread.
constexpr Date civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 -
       day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), month, day};
}

constexpr bool is_leap_year(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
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
