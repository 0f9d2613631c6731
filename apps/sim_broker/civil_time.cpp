/*
 * Converts between day counts and calendar dates, and builds the text forms, the date parser and
 * the local clock reading on that pair. Both conversions work in 400-year eras of 146097 days,
 * with years that begin in March so that a leap day falls last.
 */
#include "civil_time.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace sim_broker {

// Civil-calendar arithmetic after H. Hinnant's public-domain algorithms.
int64_t days_from_civil(int year, int month, int day) {
  // January and February belong to the year before. For 2024-02-29, y is 2023, era 5, yoe 23, mp
  // 11, doy 365 and doe 8765, which gives day 19782.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096, this leaves
  // 145999 and so year 399; without the final term it would be 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

int weekday_from_days(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

std::string format_date(int64_t local_seconds) {
  CivilDate d = civil_from_days(floor_div(local_seconds, kSecondsPerDay));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string format_time(int64_t local_seconds) {
  // Flooring keeps s within 0 to 86399 before 1970 too: -1 gives 23:59:59.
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
    // from_chars stops at the first non-digit without an error, so "2x" is caught only by the end
    // check.
    if (ec != std::errc() || end != first + len) return std::nullopt;
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  int64_t days = days_from_civil(*y, *m, *d);
  // An impossible day runs into the next month, as 2023-02-29 becomes 2023-03-01, so converting
  // back exposes it.
  CivilDate back = civil_from_days(days);
  if (back.month != *m || back.day != *d) return std::nullopt;  // 2024-02-30
  return days;
}

int64_t now_local_micros() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                       now.time_since_epoch())
                       .count() %
                   1000000;
  // The remainder takes the sign of a time before 1970; -1 becomes 999999.
  if (micros < 0) micros += 1000000;
  int64_t days = days_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  int64_t seconds =
      days * kSecondsPerDay + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds * 1000000 + micros;
}

}  // namespace sim_broker
