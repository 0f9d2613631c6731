// SPDX-License-Identifier: Apache-2.0
#include "market.h"

#include <gtest/gtest.h>

#include "civil_time.h"

namespace sim_broker {
namespace {

// 2024-06-03 (a Monday) 10:00:00 local.
const int64_t kMonday10 = days_from_civil(2024, 6, 3) * kSecondsPerDay + 10 * 3600;

// Every call builds its own universe and market, so two runs share nothing but their arguments.
// The clock starts at kMonday10 and moves one second a step, and the best bid of HK.00700 is taken
// after each step.
std::vector<double> walk(uint64_t seed, int steps) {
  Universe u(default_instruments());
  Market m(u, seed, kMonday10);
  const Instrument& tencent = *u.resolve("HK.00700")->instrument;
  std::vector<double> prices;
  for (int i = 0; i < steps; ++i) {
    m.step(0.25, kMonday10 + i);
    prices.push_back(m.at(tencent).book().bids.front().price);
  }
  return prices;
}

TEST(MarketTest, TheSameSeedGivesTheSameMarketAndAnotherSeedAnother) {
  // The 400 prices are compared as exact doubles, so a single random draw that did not come from
  // the seed would show up here.
  EXPECT_EQ(walk(7, 400), walk(7, 400));
  EXPECT_NE(walk(7, 400), walk(8, 400));
}

TEST(MarketTest, BooksHaveTenOrderedLevelsOnThePriceGrid) {
  Universe u(default_instruments());
  Market m(u, 3, kMonday10);
  for (int i = 0; i < 200; ++i) {
    m.step(0.25, kMonday10 + i);
    for (const Instrument& inst : u.instruments()) {
      const Book& b = m.at(inst).book();
      // These two are ASSERTs because front() and the indexes up to 9 below would read past the
      // end of a shorter side.
      ASSERT_EQ(b.bids.size(), 10u);
      ASSERT_EQ(b.asks.size(), 10u);
      EXPECT_LT(b.bids.front().price, b.asks.front().price) << inst.code;
      for (size_t l = 0; l < 10; ++l) {
        EXPECT_TRUE(on_tick(inst, b.bids[l].price)) << inst.code << " " << b.bids[l].price;
        EXPECT_TRUE(on_tick(inst, b.asks[l].price)) << inst.code;
        EXPECT_GT(b.bids[l].volume, 0);
        EXPECT_GE(b.bids[l].orders, 1);
        // Away from the touch bids must fall and asks must rise, strictly, so no price appears
        // twice on a side. Level 0 has no better neighbour to compare with.
        if (l > 0) {
          EXPECT_LT(b.bids[l].price, b.bids[l - 1].price) << inst.code;
          EXPECT_GT(b.asks[l].price, b.asks[l - 1].price) << inst.code;
        }
      }
      if (inst.kind == InstrumentKind::HK_STOCK) {
        // A zero remainder means the best ask holds a whole number of lots.
        EXPECT_EQ(std::fmod(b.asks.front().volume, inst.lot_size), 0.0) << inst.code;
      }
    }
  }
}

TEST(MarketTest, TradesMakeTheDayStatisticsAndTheBars) {
  Universe u(default_instruments());
  const Instrument& aapl = *u.resolve("US.AAPL")->instrument;
  InstrumentMarket m(aapl, 1, kMonday10);
  // The first two trades fall in the minute from 10:00:00, the third at 10:01:01 in the next.
  m.record_trade(191.0, 10, kMonday10 + 1);
  m.record_trade(189.0, 5, kMonday10 + 2);
  m.record_trade(190.5, 5, kMonday10 + 61);  // the next minute
  EXPECT_EQ(m.high_price(), 191.0);
  EXPECT_EQ(m.low_price(), 189.0);
  EXPECT_EQ(m.volume(), 20.0);
  auto minutes = m.recent_bars(futu::KLType::K_1M, 10);
  ASSERT_EQ(minutes.size(), 2u);
  EXPECT_EQ(minutes[0].open, 190.0);  // the starting price
  EXPECT_EQ(minutes[0].close, 189.0);
  // 10 + 5; the third trade's 5 belongs to minutes[1].
  EXPECT_EQ(minutes[0].volume, 15.0);
  EXPECT_EQ(minutes[1].close, 190.5);
  auto five = m.recent_bars(futu::KLType::K_5M, 1);
  ASSERT_EQ(five.size(), 1u);
  // All three trades lie between 10:00 and 10:05, so one bar holds 10 + 5 + 5.
  EXPECT_EQ(five[0].volume, 20.0);
  EXPECT_EQ(five[0].high, 191.0);
  // A minute bar's time key is its end; a day's is its midnight.
  EXPECT_EQ(bar_time_key(futu::KLType::K_1M, minutes[0].start), kMonday10 + 60);
  EXPECT_EQ(bar_time_key(futu::KLType::K_DAY, bar_start(futu::KLType::K_DAY, kMonday10)),
            kMonday10 - 10 * 3600);
}

TEST(MarketTest, ANewDayStartsFromThePreviousClose) {
  Universe u(default_instruments());
  InstrumentMarket m(*u.resolve("US.AAPL")->instrument, 1, kMonday10);
  m.record_trade(195.0, 10, kMonday10);
  // The same hour on the next day: this step crosses midnight, which turns Monday's last trade,
  // 195.0, into the previous close and starts the volume again.
  m.step(0.25, kMonday10 + kSecondsPerDay);
  EXPECT_EQ(m.prev_close_price(), 195.0);
  EXPECT_LE(m.volume(), 5.0);  // at most the step's own market trade
}

}  // namespace
}  // namespace sim_broker
