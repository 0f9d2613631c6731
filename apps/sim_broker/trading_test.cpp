// SPDX-License-Identifier: Apache-2.0
#include "trading.h"

#include <gtest/gtest.h>

#include <numeric>

#include "civil_time.h"

namespace sim_broker {
namespace {

// Drives orders through a real Trading, Market and Universe, with the book of the traded
// instrument set by hand so that each fill has a known price and size. An order enters through
// place(); the events it returns show what matched at once, and a later match() shows what a
// changed book adds. Cash and positions are then read back per account. Time never moves by
// itself: place() uses kNow, and match() is given the second it should see.
const int64_t kNow = days_from_civil(2024, 6, 3) * kSecondsPerDay + 10 * 3600;
constexpr AccountKey kSecSim{AccountMarket::SECURITIES, futu::TrdEnv::SIMULATE};
constexpr AccountKey kSecReal{AccountMarket::SECURITIES, futu::TrdEnv::REAL};
constexpr AccountKey kFutReal{AccountMarket::FUTURES, futu::TrdEnv::REAL};
constexpr AccountKey kCrypto{AccountMarket::CRYPTO, futu::TrdEnv::REAL};

// The members are built in the order they are declared, and trading_ keeps references to the two
// above it, so it must stay last. GoogleTest makes a new fixture for each test, so no order,
// position or book change carries over.
class TradingTest : public ::testing::Test {
 protected:
  Universe universe_{default_instruments()};
  Market market_{universe_, 11, kNow};
  Trading trading_{universe_, market_};

  // The code must resolve, since the optional is read without a check. A contract month leads to
  // the same market as its main code.
  InstrumentMarket& market(const char* code) {
    return market_.at(*universe_.resolve(code)->instrument);
  }
  // Replaces the book with `levels` levels of `volume` each, one step apart.
  void set_book(const char* code, double bid, double ask, double step, double volume) {
    // This must be a reference: the levels are written into the live book that the next place() or
    // match() trades against.
    Book& b = market(code).book();
    for (int i = 0; i < kBookDepth; ++i) {
      b.bids[i] = {bid - i * step, volume, 1};
      b.asks[i] = {ask + i * step, volume, 1};
    }
  }
  // A market order leaves the price at 0.
  TradeResult place(AccountKey account, const char* code, futu::TrdSide side, double qty,
                    futu::OrderType type = futu::OrderType::MARKET, double price = 0) {
    return trading_.place({account, code, side, type, qty, price}, kNow);
  }
  static std::vector<futu::OrderStatus> statuses(const std::vector<OrderEvent>& events) {
    std::vector<futu::OrderStatus> out;
    for (const auto& e : events) out.push_back(e.order.status);
    return out;
  }
};

using futu::OrderStatus;
using futu::OrderType;
using futu::TrdSide;

// The 500 shares take 200 at 380.2, 200 at 380.4 and 100 at 380.6, an average of 380.36. Each
// level taken gives its own event, after the two for submission.
TEST_F(TradingTest, AMarketOrderTakesTheBookLevelByLevel) {
  set_book("HK.00700", 380.0, 380.2, 0.2, 200);
  TradeResult r = place(kSecSim, "HK.00700", TrdSide::BUY, 500);
  // The refusal is read only when the assertion fails, which is when there is one to read.
  ASSERT_FALSE(r.refusal) << *r.refusal;
  // The returned order is the one first accepted; how far it got by the end of the call is in the
  // last event.
  EXPECT_EQ(r.order.status, OrderStatus::SUBMITTING);
  EXPECT_EQ(statuses(r.events),
            (std::vector<OrderStatus>{OrderStatus::SUBMITTING, OrderStatus::SUBMITTED,
                                      OrderStatus::FILLED_PART, OrderStatus::FILLED_PART,
                                      OrderStatus::FILLED_ALL}));
  const SimOrder& filled = r.events.back().order;
  EXPECT_EQ(filled.dealt_qty, 500);
  EXPECT_NEAR(filled.dealt_avg_price(), (200 * 380.2 + 200 * 380.4 + 100 * 380.6) / 500, 1e-9);
  double dealt = 0;
  // The two submission events carry no fill and count as zero.
  for (const auto& e : r.events) dealt += e.fill ? e.fill->qty : 0;
  EXPECT_EQ(dealt, 500);
  // Emptied levels keep their place in the book, so the level that was partly taken is still at
  // index 2.
  EXPECT_EQ(market("HK.00700").book().asks[2].volume, 100);  // taken from the book
  EXPECT_DOUBLE_EQ(market("HK.00700").last_price(), 380.6);
}

// One full book holds ten levels of 100, so 2500 needs 1000, 1000 and 500. The book is set again
// before each match() because the fills before it used the volume up.
TEST_F(TradingTest, AnOrderLargerThanTheBookFillsInPartsOverSteps) {
  set_book("HK.00700", 380.0, 380.2, 0.2, 100);
  TradeResult r = place(kSecSim, "HK.00700", TrdSide::BUY, 2500);
  ASSERT_FALSE(r.refusal) << *r.refusal;
  EXPECT_EQ(r.events.back().order.status, OrderStatus::FILLED_PART);
  EXPECT_EQ(r.events.back().order.dealt_qty, 1000);
  set_book("HK.00700", 380.0, 380.2, 0.2, 100);
  auto second = trading_.match(*universe_.resolve("HK.00700")->instrument, kNow + 1);
  EXPECT_EQ(second.back().order.dealt_qty, 2000);
  set_book("HK.00700", 380.0, 380.2, 0.2, 100);
  auto third = trading_.match(*universe_.resolve("HK.00700")->instrument, kNow + 2);
  EXPECT_EQ(third.back().order.status, OrderStatus::FILLED_ALL);
  EXPECT_EQ(third.size(), 5u);  // five levels of 100 for the last 500
  // A filled order is no longer matched, although the book still has volume.
  EXPECT_TRUE(trading_.match(*universe_.resolve("HK.00700")->instrument, kNow + 3).empty());
}

// A buy at 79.9 cannot reach the lowest ask of 80.05, so it rests and match() reports nothing.
// Once the asks start at 79.85, it takes 200 at each of two levels and still waits for 100.
TEST_F(TradingTest, ALimitOrderWaitsUntilTheMarketCrossesIt) {
  set_book("HK.09988", 80.0, 80.05, 0.05, 1000);
  TradeResult r = place(kSecSim, "HK.09988", TrdSide::BUY, 500, OrderType::NORMAL, 79.9);
  ASSERT_FALSE(r.refusal) << *r.refusal;
  EXPECT_EQ(r.events.back().order.status, OrderStatus::SUBMITTED);
  const Instrument& baba = *universe_.resolve("HK.09988")->instrument;
  EXPECT_TRUE(trading_.match(baba, kNow + 1).empty());
  set_book("HK.09988", 79.8, 79.85, 0.05, 200);  // asks at 79.85, 79.9, 79.95...
  auto events = trading_.match(baba, kNow + 2);
  ASSERT_EQ(events.size(), 2u);  // 79.85 and 79.9; 79.95 is above the limit
  EXPECT_EQ(events.back().order.status, OrderStatus::FILLED_PART);
  EXPECT_EQ(events.back().order.dealt_qty, 400);
}

// An order with no fill ends as CANCELLED_ALL, one with some fills as CANCELLED_PART.
TEST_F(TradingTest, CancellingEndsAnOpenOrderAndNothingElse) {
  set_book("HK.09988", 80.0, 80.05, 0.05, 100);
  TradeResult resting = place(kSecSim, "HK.09988", TrdSide::BUY, 100, OrderType::NORMAL, 79.0);
  TradeResult c = trading_.cancel(kSecSim, resting.order.id, kNow);
  ASSERT_FALSE(c.refusal);
  EXPECT_EQ(c.order.status, OrderStatus::CANCELLED_ALL);
  EXPECT_TRUE(trading_.cancel(kSecSim, resting.order.id, kNow).refusal);  // no longer open
  EXPECT_TRUE(trading_.cancel(kSecReal, resting.order.id, kNow).refusal);  // another account
  EXPECT_TRUE(trading_.cancel(kSecSim, "42", kNow).refusal);

  TradeResult part = place(kSecSim, "HK.09988", TrdSide::BUY, 2000);  // the book holds 1000
  ASSERT_EQ(part.events.back().order.status, OrderStatus::FILLED_PART);
  EXPECT_EQ(trading_.cancel(kSecSim, part.order.id, kNow).order.status, OrderStatus::CANCELLED_PART);
  EXPECT_TRUE(trading_.match(*universe_.resolve("HK.09988")->instrument, kNow).empty());
}

// Each level holds 1000 shares, more than all the trades on a side together, so every buy is at
// 380.2 and every sell at 380.0.
TEST_F(TradingTest, PositionsAndCashFollowTheFills) {
  set_book("HK.00700", 380.0, 380.2, 0.2, 1000);
  double cash = trading_.account_info(kSecReal).cash;
  place(kSecReal, "HK.00700", TrdSide::BUY, 300);
  auto rows = trading_.positions(kSecReal);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].code, "HK.00700");
  EXPECT_TRUE(rows[0].long_side);
  EXPECT_EQ(rows[0].qty, 300);
  EXPECT_DOUBLE_EQ(rows[0].cost_price, 380.2);
  EXPECT_DOUBLE_EQ(trading_.account_info(kSecReal).cash, cash - 300 * 380.2);
  EXPECT_TRUE(trading_.positions(kSecSim).empty());  // accounts are apart

  // The cost price restarts at 380.0 when the position changes sides; the 380.2 of the closed long
  // must not be blended in.
  place(kSecReal, "HK.00700", TrdSide::SELL, 500);  // closes 300, opens 200 short
  rows = trading_.positions(kSecReal);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].long_side);
  EXPECT_EQ(rows[0].qty, 200);
  EXPECT_DOUBLE_EQ(rows[0].cost_price, 380.0);
  // Buying back exactly the short quantity removes the row instead of leaving one with zero. Cash
  // ends 100 lower: 500 shares bought and sold across a spread of 0.2.
  place(kSecReal, "HK.00700", TrdSide::BUY, 200);
  EXPECT_TRUE(trading_.positions(kSecReal).empty());
  EXPECT_DOUBLE_EQ(trading_.account_info(kSecReal).cash,
                   cash - 300 * 380.2 + 500 * 380.0 - 200 * 380.2);
}

// The book is set under the main code while the orders name the month, since both share one
// market. Positions keep the code that was ordered.
TEST_F(TradingTest, FuturesSettleProfitUnderTheContractMonth) {
  set_book("HK.MHImain", 18000, 18001, 1, 50);
  double cash = trading_.account_info(kFutReal).cash;
  ASSERT_FALSE(place(kFutReal, "HK.MHI2406", TrdSide::BUY, 2).refusal);
  auto rows = trading_.positions(kFutReal);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].code, "HK.MHI2406");
  EXPECT_EQ(trading_.account_info(kFutReal).cash, cash);  // no notional changes hands
  set_book("HK.MHImain", 18101, 18102, 1, 50);
  // Bought at the ask of 18001 and sold at the bid of 18101, two contracts with a multiplier of 10
  // add 2000 to the cash.
  place(kFutReal, "HK.MHI2406", TrdSide::SELL, 2);
  EXPECT_DOUBLE_EQ(trading_.account_info(kFutReal).cash, cash + 2 * (18101 - 18001) * 10.0);
}

// Selling 0.2 against a holding of 0.12345 is refused, because crypto cannot go short.
TEST_F(TradingTest, CryptoTradesFractionsAndOnlyInTheRealAccount) {
  set_book("CC.BTCUSD", 60000, 60000.01, 0.01, 0.5);
  TradeResult r = place(kCrypto, "CC.BTCUSD", TrdSide::BUY, 0.12345);
  ASSERT_FALSE(r.refusal) << *r.refusal;
  EXPECT_DOUBLE_EQ(r.events.back().order.dealt_qty, 0.12345);
  EXPECT_DOUBLE_EQ(trading_.positions(kCrypto)[0].qty, 0.12345);
  EXPECT_TRUE(place(kCrypto, "CC.BTCUSD", TrdSide::SELL, 0.2).refusal);  // holds less
  EXPECT_FALSE(Trading::has_account({AccountMarket::CRYPTO, futu::TrdEnv::SIMULATE}));
  EXPECT_TRUE(place({AccountMarket::CRYPTO, futu::TrdEnv::SIMULATE}, "CC.BTCUSD", TrdSide::BUY, 1)
                  .refusal);
  EXPECT_FALSE(trading_.account_info(kCrypto).max_power_short);  // "N/A"
}

// Each case is meant to break one rule, and the expected text is only a part of the refusal,
// enough to show which rule answered. A price of 380.3 is 1901.5 steps of 0.2, so it lies off the
// grid.
TEST_F(TradingTest, RefusesWhatTheBrokerWouldNotTake) {
  set_book("HK.00700", 380.0, 380.2, 0.2, 1000);
  struct Case {
    AccountKey account;
    const char* code;
    double qty;
    OrderType type;
    double price;
    const char* says;
  } cases[] = {
      {kSecSim, "HK.99999", 100, OrderType::MARKET, 0, "unknown code"},
      {kSecSim, "HK.00700", 250, OrderType::MARKET, 0, "board lot 100"},
      {kSecSim, "HK.00700", 0, OrderType::MARKET, 0, "positive"},
      {kSecSim, "US.AAPL", 1.5, OrderType::MARKET, 0, "whole number"},
      {kSecSim, "HK.00700", 100, OrderType::NORMAL, 380.3, "price step 0.2"},
      {kSecSim, "HK.00700", 100, OrderType::NORMAL, 0, "positive price"},
      {kSecSim, "HK.MHI2406", 1, OrderType::MARKET, 0, "cannot be traded in the securities"},
      {kFutReal, "HK.MHImain", 1, OrderType::MARKET, 0, "contract month"},
      {kCrypto, "HK.00700", 100, OrderType::MARKET, 0, "cannot be traded in the crypto"},
      {kSecSim, "HK.00700", 100000, OrderType::MARKET, 0, "insufficient buying power"},
  };
  for (const Case& c : cases) {
    TradeResult r = place(c.account, c.code, TrdSide::BUY, c.qty, c.type, c.price);
    ASSERT_TRUE(r.refusal) << c.code << " " << c.qty;
    EXPECT_NE(r.refusal->find(c.says), std::string::npos) << *r.refusal;
  }
}

}  // namespace
}  // namespace sim_broker
