// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/utils.h"

#include <gtest/gtest.h>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Checks the date-time reader and the bar type lookup through tables of inputs, each run in a
// loop. For both functions one test compares the results of accepted inputs and a second compares
// the whole error message of refused ones. The loops use checks that do not end the test, so one
// bad row does not hide the rows after it.
TEST(TryParsingDatetimeTest, ReadsTheBrokerForms) {
  const std::pair<const char*, DateTime> cases[] = {
      {"2024-06-03 09:30:00", DateTime::from_civil(2024, 6, 3, 9, 30)},
      {"2024-06-03 09:30:00.123",
       DateTime::from_civil(2024, 6, 3, 9, 30, 0, 123000)},
      {"2024-06-03 09:30:00.1", DateTime::from_civil(2024, 6, 3, 9, 30, 0, 100000)},
      {"2024-06-03 09:30:00.123456",
       DateTime::from_civil(2024, 6, 3, 9, 30, 0, 123456)},
      {"2024-06-03 09:30:00.000001",
       DateTime::from_civil(2024, 6, 3, 9, 30, 0, 1)},
      {"2024-06-03 23:59:59.999999",
       DateTime::from_civil(2024, 6, 3, 23, 59, 59, 999999)},
      {"2024-06-03", DateTime::from_civil(2024, 6, 3)},
      {"2024-02-29 00:00:00", DateTime::from_civil(2024, 2, 29)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(try_parsing_datetime(text), expected) << text;
  }
}

// The rows miss the accepted forms in different ways. "2024-06-03 " has 11 characters, which fits
// neither the date nor the date-time length, while "2024/06/03" has the right length but the wrong
// separators. "2023-02-29" is well formed, yet that year has no such day.
TEST(TryParsingDatetimeTest, NamesTheTextItCannotRead) {
  const char* cases[] = {
      "",
      "2024-06-03 09:30:00.",
      "2024-06-03 09:30:00.1234567",
      "2024-06-03 09:30:00.12a",
      "2024-06-03 09:30:00,123",
      "2024-06-03 09:30:00Z",
      "2024-06-03 09:30",
      "2024-06-03 ",
      " 2024-06-03",
      "2024/06/03",
      "2024-13-03 09:30:00",
      "2023-02-29",
      "2024-06-03 25:00:00",
      "2024-06-03T09:30:00",
      "N/A",
  };
  for (const char* text : cases) {
    try {
      try_parsing_datetime(text);
      // Reached when nothing was thrown. ADD_FAILURE records this and lets the loop go on, where
      // FAIL would leave the test.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const ValueError& e) {
      // One side is a std::string, so the characters are compared, not the pointers.
      EXPECT_EQ(e.what(),
                std::string("Unable to parse datetime '") + text + "'");
    }
  }
}

TEST(KlineDfieldTest, NamesTheBrokerBarTypeForEachLength) {
  const std::pair<int64_t, const char*> cases[] = {
      {60, "K_1M"},      {180, "K_3M"},    {300, "K_5M"},
      {900, "K_15M"},    {1800, "K_30M"},  {3600, "K_60M"},
      {86400, "K_DAY"},  {604800, "K_WEEK"},
  };
  for (const auto& [seconds, name] : cases) {
    EXPECT_EQ(get_kline_dfield_from_seconds(seconds), name) << seconds;
  }
}

// 59 and 61 sit on either side of a real length, and 120 lies between two of them. Zero and a
// negative length get no treatment of their own: they match no row and reach the same message.
TEST(KlineDfieldTest, OtherLengthsHaveNoBarType) {
  for (const int64_t seconds : {0L, 1L, 59L, 61L, 120L, -60L}) {
    try {
      get_kline_dfield_from_seconds(seconds);
      ADD_FAILURE() << "accepted " << seconds;
    } catch (const ValueError& e) {
      // The steps a user can choose from come with it.
      EXPECT_EQ(e.what(), "No broker bar type for " + std::to_string(seconds) +
                              " seconds; there are bar types for 60, 180, 300, "
                              "900, 1800, 3600, 86400 and 604800 seconds (a "
                              "TIME_STEP of 60000, 180000, 300000, 900000, "
                              "1800000, 3600000, 86400000 or 604800000 "
                              "milliseconds)");
    }
  }
}

}  // namespace
}  // namespace merrow_trader
