// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/datetime.h"

#include <gtest/gtest.h>

#include <limits>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Checks DateTime against known calendar facts: reading and writing its two text formats, the
// offsets from 1970, the limits of each field, and moving by whole days. Many tests run a table of
// cases through strptime and compare the result as text or as a count, so a fault in reading can
// show up in tests of other methods. Failures must surface as ValueError, and for unreadable text
// the full message is compared.
constexpr const char* kDateTime = "%Y-%m-%d %H:%M:%S";
constexpr const char* kDate = "%Y-%m-%d";

TEST(DateTimeTest, ReadsBothFormatsIntoFields) {
  const DateTime t = DateTime::strptime("2024-06-03 09:30:05", kDateTime);
  EXPECT_EQ(t.year(), 2024);
  EXPECT_EQ(t.month(), 6);
  EXPECT_EQ(t.day(), 3);
  EXPECT_EQ(t.hour(), 9);
  EXPECT_EQ(t.minute(), 30);
  EXPECT_EQ(t.second(), 5);
  EXPECT_EQ(t.microsecond(), 0);
  // A date without a time means midnight, the same as from_civil with its time fields left out.
  EXPECT_EQ(DateTime::strptime("2024-06-03", kDate),
            DateTime::from_civil(2024, 6, 3));
}

TEST(DateTimeTest, AgreesWithTheCalendarAtKnownInstants) {
  // Known offsets from 1970-01-01 00:00:00, including before the epoch and
  // at the ends of the supported span.
  const std::pair<const char*, int64_t> cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"2024-06-03 09:30:05", 1717407005},
      {"2000-02-29 23:59:59", 951868799},
      {"1969-12-31 23:59:59", -1},
      {"0001-01-01 00:00:00", -62135596800},
      {"9999-12-31 23:59:59", 253402300799},
  };
  for (const auto& [text, seconds] : cases) {
    const DateTime t = DateTime::strptime(text, kDateTime);
    // The table is in seconds and the count in microseconds: -1 must give -1,000,000. Even the
    // last case, about 2.5e17, fits in 64 bits.
    EXPECT_EQ(t.micros_since_epoch(), seconds * 1'000'000) << text;
    // Writing the value out again must restore the text, which tests the reverse conversion before
    // 1970 as well.
    EXPECT_EQ(t.strftime(kDateTime), text);
  }
}

TEST(DateTimeTest, RefusesTextsThatDoNotMatchTheFormat) {
  // Some texts have the wrong shape, such as a month of one digit, a trailing space or a sign;
  // others have the right shape but no such date or time. 1900 is no leap year, being divisible by
  // 100 but not by 400, and second 60 is refused in text.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-6-3", kDate},
      {"2024-06-03 ", kDate},
      {"2024/06/03", kDate},
      {"+024-06-03", kDate},
      {"0000-01-01", kDate},
      {"2024-13-01", kDate},
      {"2024-00-10", kDate},
      {"2024-06-31", kDate},
      {"2023-02-29", kDate},
      {"1900-02-29", kDate},
      {"", kDate},
      {"2024-06-03 09:30:00", kDate},
      {"2024-06-03", kDateTime},
      {"2024-06-03 9:30:00", kDateTime},
      {"2024-06-03T09:30:00", kDateTime},
      {"2024-06-03 24:00:00", kDateTime},
      {"2024-06-03 23:60:00", kDateTime},
      {"2024-06-03 23:59:60", kDateTime},
      {"2024-06-03 09:30:00.5", kDateTime},
  };
  for (const auto& [text, format] : cases) {
    try {
      DateTime::strptime(text, format);
      ADD_FAILURE() << "accepted '" << text << "' as " << format;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), std::string("time data '") + text +
                              "' does not match format '" + format + "'");
    }
  }
}

TEST(DateTimeTest, AcceptsLeapDays) {
  // 2000 is divisible by 400, so it keeps its leap day where 1900 does not.
  EXPECT_EQ(DateTime::strptime("2000-02-29", kDate).day(), 29);
  EXPECT_EQ(DateTime::strptime("2024-02-29", kDate).day(), 29);
}

TEST(DateTimeTest, OnlyTheTwoFormatsAreSupported) {
  // The text fits the format given here, so it is the format itself that is refused.
  EXPECT_THROW(DateTime::strptime("03/06/2024", "%d/%m/%Y"), ValueError);
  EXPECT_THROW(DateTime().strftime("%H:%M"), ValueError);
}

TEST(DateTimeTest, FromCivilRefusesFieldsOutOfRange) {
  EXPECT_THROW(DateTime::from_civil(2024, 13, 1), ValueError);
  EXPECT_THROW(DateTime::from_civil(2023, 2, 29), ValueError);
  EXPECT_THROW(DateTime::from_civil(2024, 6, 3, 24), ValueError);
  // One past the largest microsecond, 999,999; it must not carry over into the next second.
  EXPECT_THROW(DateTime::from_civil(2024, 6, 3, 0, 0, 0, 1'000'000),
               ValueError);
  EXPECT_THROW(DateTime::from_civil(10000, 1, 1), ValueError);
}

TEST(DateTimeTest, ToStringShowsMicrosecondsOnlyWhenPresent) {
  EXPECT_EQ(DateTime::from_civil(2024, 6, 3, 9, 30).to_string(),
            "2024-06-03 09:30:00");
  EXPECT_EQ(DateTime::from_civil(2024, 6, 3, 9, 30, 0, 123000).to_string(),
            "2024-06-03 09:30:00.123000");
  // This instant is -999,999 microseconds from 1970, yet its fraction must still count forward
  // from the second: '.000001'.
  EXPECT_EQ(DateTime::from_civil(1969, 12, 31, 23, 59, 59, 1).to_string(),
            "1969-12-31 23:59:59.000001");
  // The text formats have no place for a fraction, so strftime drops the 5 microseconds without
  // rounding.
  EXPECT_EQ(DateTime::from_civil(2024, 6, 3, 9, 30, 0, 5).strftime(kDate),
            "2024-06-03");
}

TEST(DateTimeTest, MinusDaysCrossesMonthYearAndLeapBoundaries) {
  struct Case {
    const char* from;
    int64_t days;
    const char* to;
  };
  // 366 days back from 2024-01-01 pass the 365 days of 2023 and one more, giving 2022-12-31. The
  // 67 days are 3 in June, 31 in May, 30 in April and 3 in March. A negative count moves forward:
  // -30 from 3 June gives 3 July.
  const Case cases[] = {
      {"2024-03-01 09:30:00", 1, "2024-02-29 09:30:00"},
      {"2023-03-01 09:30:00", 1, "2023-02-28 09:30:00"},
      {"2000-03-01 00:00:00", 1, "2000-02-29 00:00:00"},
      {"1900-03-01 00:00:00", 1, "1900-02-28 00:00:00"},
      {"2024-01-01 00:00:00", 1, "2023-12-31 00:00:00"},
      {"2024-01-01 00:00:00", 366, "2022-12-31 00:00:00"},
      {"2024-06-03 09:30:00", 67, "2024-03-28 09:30:00"},
      {"2024-06-03 09:30:00", 0, "2024-06-03 09:30:00"},
      {"2024-06-03 09:30:00", -30, "2024-07-03 09:30:00"},
      {"1970-01-01 09:30:00", 1, "1969-12-31 09:30:00"},
      {"0001-01-02 00:00:00", 1, "0001-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTime::strptime(c.from, kDateTime)
                  .minus_days(c.days)
                  .strftime(kDateTime),
              c.to)
        << c.from << " minus " << c.days;
  }
  const DateTime with_fraction = DateTime::from_civil(2024, 3, 1, 0, 0, 0, 7);
  // Only whole days are subtracted, so the part below a second comes through untouched.
  EXPECT_EQ(with_fraction.minus_days(1).microsecond(), 7);
}

TEST(DateTimeTest, MinusDaysOutsideTheSpanFails) {
  const DateTime first = DateTime::from_civil(1, 1, 1);
  // The span begins with this very day, so a single day back leaves it although the arithmetic
  // does not overflow.
  EXPECT_THROW(first.minus_days(1), ValueError);
  // The two extreme counts overflow 64 bits once turned into microseconds, and must throw instead
  // of wrapping round to some date within the span.
  EXPECT_THROW(DateTime().minus_days(std::numeric_limits<int64_t>::max()),
               ValueError);
  EXPECT_THROW(DateTime().minus_days(std::numeric_limits<int64_t>::min()),
               ValueError);
}

TEST(DateTimeTest, NowIsAValidLocalDateTime) {
  const DateTime now = DateTime::now();
  EXPECT_GE(now.year(), 2024);
  // Round trip through text: every field lies in range.
  EXPECT_EQ(DateTime::strptime(now.strftime(kDateTime), kDateTime)
                .micros_since_epoch(),
            now.micros_since_epoch() - now.microsecond());
}

}  // namespace
}  // namespace merrow_trader
