// SPDX-License-Identifier: Apache-2.0
// HistoryPages on its own: the most pages a request is allowed.
#include "quayside/history_pages.h"

#include <string>

#include "gtest/gtest.h"

namespace quayside {
namespace {

TEST(HistoryPagesTest, PageLimitIsWhatTheWindowHoldsRoundTheClock) {
  struct Case {
    const char* start;
    const char* end;
    futu::KLType ktype;
    int max_count;
    size_t pages;
  };
  for (const Case& c : {
           // One day of minute bars: 1,440 bars, 3 pages of 500, one more.
           Case{"2024-06-03", "2024-06-03", futu::KLType::K_1M, 500, 4},
           Case{"2024-06-01", "2024-06-10", futu::KLType::K_1M, 500, 30},
           Case{"2024-06-01", "2024-06-10", futu::KLType::K_5M, 1000, 4},
           Case{"2024-06-01", "2024-06-10", futu::KLType::K_60M, 240, 2},
           Case{"2024-06-01", "2024-06-10", futu::KLType::K_DAY, 500, 2},
           Case{"2024-06-01", "2024-06-10", futu::KLType::K_WEEK, 500, 2},
           // Days exactly filling the pages need no more than the one extra.
           Case{"2024-01-01", "2024-01-10", futu::KLType::K_DAY, 5, 3},
           // Ten years at most: the broker keeps no more.
           Case{"1990-01-01", "2024-01-01", futu::KLType::K_DAY, 500, 9},
           // Dates the broker will refuse: ten years until it does.
           Case{"", "", futu::KLType::K_DAY, 1000, 5},
           Case{"June", "2024-06-10", futu::KLType::K_DAY, 1000, 5},
           // A window that ends before it starts: one day.
           Case{"2024-06-10", "2024-06-01", futu::KLType::K_DAY, 500, 2},
           // No rows a page asked for: counted as one.
           Case{"2024-06-01", "2024-06-01", futu::KLType::K_DAY, 0, 2},
       }) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end + " " +
                 std::string(futu::name(c.ktype)) + " " +
                 std::to_string(c.max_count));
    futu::HistoryKlineArgs args;
    args.start = c.start;
    args.end = c.end;
    args.ktype = c.ktype;
    args.max_count = c.max_count;
    EXPECT_EQ(HistoryPages::page_limit(args), c.pages);
  }
}

}  // namespace
}  // namespace quayside
