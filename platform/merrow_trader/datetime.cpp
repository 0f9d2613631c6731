// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/datetime.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "civil.h"
#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Converts between calendar fields, text and a single count of microseconds from 1970-01-01, which
// is what micros_ holds. Input from from_civil and strptime is range-checked before it becomes a
// count; getters and strftime work the fields out again from the count on each call. Formats are
// matched as whole texts against the two below, not interpreted. No time zone is kept, so now
// stores the local clock reading as plain fields.
constexpr std::string_view kDateTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr std::string_view kDateFormat = "%Y-%m-%d";

// Returns its argument unchanged, so the check can stand inside the conversion and no unchecked
// field reaches it.
civil::CivilTime checked(const civil::CivilTime& t) {
  if (auto error = civil::range_error(t); !error.empty()) {
    throw ValueError(std::string(error));
  }
  return t;
}

std::string unsupported_format(std::string_view format) {
  return "Unsupported date-time format '" + std::string(format) + "'";
}

}  // namespace

DateTime DateTime::from_civil(int year, int month, int day, int hour,
                              int minute, int second, int microsecond) {
  const civil::CivilTime t{year, month, day, hour, minute, second, microsecond};
  return from_micros(civil::to_micros(checked(t)));
}

DateTime DateTime::strptime(std::string_view text, std::string_view format) {
  civil::CivilTime t;
  bool shaped = false;
  if (format == kDateTimeFormat) {
    shaped = civil::read_date_time(text, t);
  } else if (format == kDateFormat) {
    shaped = civil::read_date(text, t);
  } else {
    throw ValueError(unsupported_format(format));
  }
  // The range is tested only once the shape is right, since t need not hold usable fields
  // otherwise. Both failures give the same message, so '2024-13-01' reads like a text of the wrong
  // shape.
  if (!shaped || !civil::range_error(t).empty()) {
    throw ValueError("time data '" + std::string(text) +
                     "' does not match format '" + std::string(format) + "'");
  }
  return from_micros(civil::to_micros(t));
}

DateTime DateTime::now() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
  // Keeps the part below a whole second: 1717407005.123456 s leaves 123456.
  const auto micros = duration_cast<microseconds>(since_epoch).count() %
                      civil::kMicrosPerSecond;
  tm local{};
  localtime_r(&seconds, &local);
  // The C library counts years from 1900 and months from 0, hence the two additions.
  return from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min,
                    // A leap second reads as the last ordinary one.
                    local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(micros));
}

std::string DateTime::strftime(std::string_view format) const {
  const civil::CivilTime t = civil::from_micros(micros_);
  // The longer form takes 19 characters and a terminator for four-digit years, so both fit.
  char text[32];
  if (format == kDateTimeFormat) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second);
  } else if (format == kDateFormat) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  } else {
    throw ValueError(unsupported_format(format));
  }
  return text;
}

std::string DateTime::to_string() const {
  std::string text = strftime(kDateTimeFormat);
  if (const int us = microsecond(); us != 0) {
    // Exactly full: a point, six digits and the terminator. The zero padding matters, as 5
    // microseconds must read '.000005'.
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%06d", us);
    text += fraction;
  }
  return text;
}

DateTime DateTime::minus_days(int64_t days) const {
  int64_t shift = 0;
  int64_t moved = 0;
  // The order matters: each step uses the result of the one before, and evaluation stops at the
  // first overflow, so moved is compared only when it is valid. A negative number of days moves
  // forward in time and passes the same checks.
  if (__builtin_mul_overflow(days, civil::kMicrosPerDay, &shift) ||
      __builtin_sub_overflow(micros_, shift, &moved) ||
      moved < civil::kMinMicros || moved > civil::kMaxMicros) {
    throw ValueError("date value out of range");
  }
  return from_micros(moved);
}

int DateTime::year() const { return civil::from_micros(micros_).year; }
int DateTime::month() const { return civil::from_micros(micros_).month; }
int DateTime::day() const { return civil::from_micros(micros_).day; }
int DateTime::hour() const { return civil::from_micros(micros_).hour; }
int DateTime::minute() const { return civil::from_micros(micros_).minute; }
int DateTime::second() const { return civil::from_micros(micros_).second; }
int DateTime::microsecond() const {
  return civil::from_micros(micros_).microsecond;
}

}  // namespace merrow_trader
