// SPDX-License-Identifier: Apache-2.0
// A local date-time without time zone, with microsecond resolution.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace merrow_trader {

class DateTime {
 public:
  // 1970-01-01 00:00:00.
  constexpr DateTime() = default;

  // The given civil date and time. Throws ValueError for a field out of range.
  static DateTime from_civil(int year, int month, int day, int hour = 0,
                             int minute = 0, int second = 0,
                             int microsecond = 0);

  // Reads `text` in exactly one of the two supported formats,
  // "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d". Throws ValueError naming the text and
  // the format when it does not match.
  static DateTime strptime(std::string_view text, std::string_view format);

  // The machine's local time now, read anew on each call. Thread-safe.
  static DateTime now();

  // Formats with "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d" (the two supported
  // formats); throws ValueError for any other format.
  std::string strftime(std::string_view format) const;

  // "%Y-%m-%d %H:%M:%S", followed by ".ffffff" when the microseconds are not
  // zero.
  std::string to_string() const;

  // This date-time moved back by whole days.
  DateTime minus_days(int64_t days) const;

  int year() const;
  int month() const;
  int day() const;
  int hour() const;
  int minute() const;
  int second() const;
  int microsecond() const;

  // Microseconds since 1970-01-01 00:00:00 of the same (local) clock.
  constexpr int64_t micros_since_epoch() const { return micros_; }
  static constexpr DateTime from_micros(int64_t micros) {
    DateTime t;
    t.micros_ = micros;
    return t;
  }

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  int64_t micros_ = 0;
};

}  // namespace merrow_trader
