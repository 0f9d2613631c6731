// SPDX-License-Identifier: Apache-2.0
// Local wall-clock time as the broker writes it: civil seconds counted from
// 1970-01-01 00:00:00 of the local clock (no time zone), with the broker's
// two text forms. Pure functions, any thread, except now_local().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim_broker {

// Days since 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int year, int month, int day);
struct CivilDate {
  int year;
  int month;
  int day;
};
CivilDate civil_from_days(int64_t days);

// 0 = Monday ... 6 = Sunday.
int weekday_from_days(int64_t days);

inline constexpr int64_t kSecondsPerDay = 86400;

// Floor division that rounds towards minus infinity.
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "%Y-%m-%d %H:%M:%S", "%Y-%m-%d" and "%H:%M:%S" of local civil seconds.
std::string format_datetime(int64_t local_seconds);
std::string format_date(int64_t local_seconds);
std::string format_time(int64_t local_seconds);

// Days since 1970-01-01 of a "%Y-%m-%d" text; no value for any other text
// or an impossible date.
std::optional<int64_t> parse_date(std::string_view text);

// The machine's local time now, in civil microseconds. Thread-safe.
int64_t now_local_micros();

}  // namespace sim_broker
