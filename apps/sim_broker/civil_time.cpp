// SPDX-License-Identifier: Apache-2.0
#include "civil_time.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace sim_broker {

// Converts between day counts, civil dates and text with std::chrono's calendar. Formatting splits
// local seconds into a day and a time of day by floor division, while parsing and reading the
// clock go the other way, through days_from_civil. Only now_local_micros applies a time zone; the
// rest is plain arithmetic on values already local.
int64_t days_from_civil(int year, int month, int day) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  return sys_days{date}.time_since_epoch().count();
}

CivilDate civil_from_days(int64_t days) {
  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
          static_cast<int>(unsigned{date.day()})};
}

// Day 0, 1970-01-01, was a Thursday: ISO 4, so the result is 3.
int weekday_from_days(int64_t days) {
  using namespace std::chrono;
  // ISO numbers Monday 1 to Sunday 7.
  return static_cast<int>(weekday{sys_days{std::chrono::days{days}}}.iso_encoding()) - 1;
}

std::string format_date(int64_t local_seconds) {
  CivilDate d = civil_from_days(floor_div(local_seconds, kSecondsPerDay));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string format_time(int64_t local_seconds) {
  // Flooring keeps s within 0 to 86399 before 1970 too: -1 lies in day -1, leaving 86399, which
  // prints as 23:59:59.
  int64_t s = local_seconds - floor_div(local_seconds, kSecondsPerDay) * kSecondsPerDay;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

std::string format_datetime(int64_t local_seconds) {
  return format_date(local_seconds) + " " + format_time(local_seconds);
}

std::optional<int64_t> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t pos, size_t len) -> std::optional<int> {
    int v = 0;
    const char* first = text.data() + pos;
    auto [end, ec] = std::from_chars(first, first + len, v);
    // from_chars stops at the first character it can't use, so "1x" yields 1 without an error; the
    // end check rejects it.
    if (ec != std::errc() || end != first + len) return std::nullopt;
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  int64_t days = days_from_civil(*y, *m, *d);
  // sys_days carries surplus days into the next month, so 2024-02-30 comes back as 2024-03-01 and
  // the month differs. The year needs no check, as December has all 31 days.
  CivilDate back = civil_from_days(days);
  if (back.month != *m || back.day != *d) return std::nullopt;  // 2024-02-30
  return days;
}

int64_t now_local_micros() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Fills the caller's own tm, where localtime would share a static one between threads.
  localtime_r(&t, &local);
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                       now.time_since_epoch())
                       .count() %
                   1000000;
  if (micros < 0) micros += 1000000;
  // tm_year counts from 1900 and tm_mon from 0.
  int64_t days = days_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  int64_t seconds =
      days * kSecondsPerDay + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds * 1000000 + micros;
}

}  // namespace sim_broker
