// SPDX-License-Identifier: Apache-2.0
#include "history.h"

#include <gtest/gtest.h>

#include "civil_time.h"

namespace sim_broker {
namespace {

// Checks History through count and slice alone, on the built-in instruments, with a broker
// anchored on a Monday. The fixture's range helper fixes the present at noon on the Tuesday after,
// so minute bars stop there whatever the range asks for. Day offsets in the tests lean on kStart
// being a Monday: kStart - 3 is a Friday, kStart - 2 a Saturday.
const int64_t kStart = days_from_civil(2024, 6, 3);  // a Monday

class HistoryTest : public ::testing::Test {
 protected:
  Universe universe_{default_instruments()};
  History history_{42, kStart};
  const Instrument& at(const char* code) { return *universe_.resolve(code)->instrument; }
  HistoryRange range(const char* code, futu::KLType k, int64_t from, int64_t to) {
    return {&at(code), k, from, to, (kStart + 1) * kSecondsPerDay + 12 * 3600};
  }
};

TEST_F(HistoryTest, PagesJoinToTheWholeRangeInTimeOrder) {
  HistoryRange r = range("HK.MHImain", futu::KLType::K_1M, kStart - 8, kStart + 1);
  size_t total = history_.count(r);
  ASSERT_GT(total, 3000u);
  auto whole = history_.slice(r, 0, total);
  ASSERT_EQ(whole.size(), total);
  std::vector<HistoryBar> joined;
  // The step equals the page size, so pages neither overlap nor leave gaps; the last one may be
  // short.
  for (size_t offset = 0; offset < total; offset += 500) {
    auto page = history_.slice(r, offset, 500);
    joined.insert(joined.end(), page.begin(), page.end());
  }
  ASSERT_EQ(joined.size(), total);
  for (size_t i = 0; i < total; ++i) {
    ASSERT_EQ(joined[i].time_key, whole[i].time_key);
    ASSERT_EQ(joined[i].close, whole[i].close);
    if (i) {
      ASSERT_GT(whole[i].time_key, whole[i - 1].time_key);
    }
    ASSERT_LE(whole[i].low, std::min(whole[i].open, whole[i].close));
    ASSERT_GE(whole[i].high, std::max(whole[i].open, whole[i].close));
  }
  EXPECT_TRUE(history_.slice(r, total, 500).empty());
}

TEST_F(HistoryTest, DailyPagesOverYearsJoinAndEachDayOpensAtTheCloseBefore) {
  HistoryRange r = range("HK.00005", futu::KLType::K_DAY, kStart - 3 * 365, kStart);
  size_t total = history_.count(r);
  ASSERT_GT(total, 700u);
  auto whole = history_.slice(r, 0, total);
  for (size_t offset = 0; offset < total; offset += 333) {
    auto page = history_.slice(r, offset, 333);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front().time_key, whole[offset].time_key);
    EXPECT_EQ(page.front().close, whole[offset].close) << offset;
  }
  for (size_t i = 1; i < total; ++i) {
    ASSERT_EQ(whole[i].open, whole[i - 1].close) << i;
  }
}

TEST_F(HistoryTest, MinuteBarsFollowSessionsAndStopAtNow) {
  // Monday and Tuesday to noon: 330 bars on Monday, the morning's 150 on
  // Tuesday; nothing on the weekend before.
  HistoryRange r = range("HK.00700", futu::KLType::K_1M, kStart - 2, kStart + 1);
  // A full day is 150 morning and 180 afternoon minutes; by Tuesday noon the bar that ends at
  // 12:00 has passed and counts.
  EXPECT_EQ(history_.count(r), 330u + 150u);
  auto bars = history_.slice(r, 0, 1);
  EXPECT_EQ(format_datetime(bars[0].time_key), "2024-06-03 09:31:00");
  // The same Saturday that gave the stock nothing is a full day for crypto: 24 * 60 bars.
  HistoryRange crypto = range("CC.BTCUSD", futu::KLType::K_1M, kStart - 2, kStart - 2);
  EXPECT_EQ(history_.count(crypto), 1440u);
}

TEST_F(HistoryTest, DailyAndMinuteBarsAgreeAndEndAtTheStartingPrice) {
  const Instrument& tencent = at("HK.00700");
  HistoryRange days = range("HK.00700", futu::KLType::K_DAY, kStart - 14, kStart - 1);
  auto daily = history_.slice(days, 0, 100);
  ASSERT_EQ(daily.size(), 10u);  // two weeks of weekdays
  // The range ends on a Sunday, so the last bar is Friday's. Its close may be off the starting
  // price by the rounding to a tick, hence the tolerance.
  EXPECT_NEAR(daily.back().close, tencent.price, tick_at(tencent, tencent.price));
  // The minute bars of a day end at that day's close.
  int64_t friday = kStart - 3;
  HistoryRange minutes = range("HK.00700", futu::KLType::K_1M, friday, friday);
  auto bars = history_.slice(minutes, 0, 1000);
  ASSERT_EQ(bars.size(), 330u);
  EXPECT_EQ(bars.back().close, daily.back().close);
}

TEST_F(HistoryTest, TheSameSeedGivesTheSameBars) {
  History again(42, kStart), other(43, kStart);
  // One full Friday has 330 bars, enough to fill the 100 asked for below.
  HistoryRange r = range("HK.09988", futu::KLType::K_1M, kStart - 3, kStart - 3);
  auto a = history_.slice(r, 0, 100), b = again.slice(r, 0, 100), c = other.slice(r, 0, 100);
  ASSERT_EQ(a.size(), 100u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].close, b[i].close);
  bool differs = false;
  for (size_t i = 0; i < a.size(); ++i) differs |= a[i].close != c[i].close;
  EXPECT_TRUE(differs);
}

TEST_F(HistoryTest, RangesAreCutAtWhatTheBrokerKeeps) {
  // The range starts far before the two-year limit and ends 725 days before kStart, so just the
  // few days between the limit and that end can count; seven full days is a loose upper bound.
  HistoryRange r = range("HK.00700", futu::KLType::K_1M, kStart - 3000, kStart - 725);
  // Only the last days before the cut two years back remain.
  EXPECT_LE(history_.count(r), 330u * 7);
  EXPECT_EQ(history_.count(range("HK.00700", futu::KLType::K_5M, kStart - 5, kStart)), 0u);
}

}  // namespace
}  // namespace sim_broker
