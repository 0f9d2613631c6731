// SPDX-License-Identifier: Apache-2.0
// An order's life through the gateway and the broker process: placement,
// the broker's status pushes, fills, deals, cancellation.
#include <gtest/gtest.h>

#include <cmath>

#include "broker_fixture.h"

namespace e2e {
namespace {

using mt::OrderStatus;
using mt::TradeMode;

// The fills the broker reported for an order (one line each).
size_t fill_lines(const sim_broker::BrokerProcess& broker, const std::string& orderid) {
  // The match is anchored at the start of the line, and the space after the id keeps order 12 from
  // counting the lines of order 123. Partial and complete fills both count.
  size_t n = 0;
  for (const std::string& line : broker.lines()) {
    n += line.rfind("order " + orderid + " Filled_", 0) == 0;
  }
  return n;
}

// Adds up quantities in lots. Whole numbers of this size are exact in a double, so callers can
// compare the sum with ==.
double quantity_of(const std::vector<std::shared_ptr<const mt::Deal>>& deals) {
  double sum = 0;
  for (const auto& d : deals) sum += d->filled_quantity.as_double();
  return sum;
}

class OrderLifeTest : public BrokerFixture, public ::testing::WithParamInterface<TradeMode> {};

// Runs once per trade mode; the modes differ in where the deals come from and in what their
// quantities mean.
TEST_P(OrderLifeTest, AFilledOrderReachesOrdersAndDealsInBoardLots) {
  start_broker();
  auto tencent = hk_stock("HK.00700", 100);
  quayside::FutuGateway gateway({tencent}, "futu");
  gateway.set_trade_mode(GetParam());
  auto order = market_order(tencent, 3);
  std::string id = gateway.place_order(order);
  ASSERT_FALSE(id.empty()) << broker_output();
  // The gateway keeps the very object that was placed, so the test can follow status and fills
  // through its own pointer.
  EXPECT_EQ(gateway.orders.get(id), order);

  ASSERT_TRUE(eventually([&] { return order->status() == OrderStatus::FILLED; }))
      << broker_output();
  EXPECT_EQ(order->filled_quantity().as_double(), 3.0);  // lots, not shares
  EXPECT_GT(order->filled_avg_price().as_double(), 0.0);
  // One deal per fill the broker made, whichever side made it up.
  ASSERT_TRUE(eventually([&] {
    // Both counts are taken afresh on each try because either can still grow. Requiring at least
    // one fill stops 0 == 0 from passing too early.
    size_t fills = fill_lines(broker(), id);
    return fills > 0 && deals_of(gateway, id).size() == fills;
  })) << broker_output();
  auto deals = deals_of(gateway, id);
  for (const auto& d : deals) {
    EXPECT_TRUE(*d->security == *tencent);
    EXPECT_EQ(d->direction, mt::Direction::LONG);
    // The id prefix tells made-up deals from the broker's own; it must be present in simulated
    // mode and absent in live mode.
    bool made_up = d->dealid.rfind("futu-sim-deal-", 0) == 0;
    EXPECT_EQ(made_up, GetParam() == TradeMode::SIMULATE) << d->dealid;
  }
  if (GetParam() == TradeMode::LIVETRADE) {
    // The broker's deals, each a whole number of lots, add up to the order.
    EXPECT_EQ(quantity_of(deals), 3.0);
    for (const auto& d : deals) {
      double lots = d->filled_quantity.as_double();
      EXPECT_EQ(lots, std::floor(lots));
    }
  } else {
    // Each made-up deal carries the order's filled quantity at its push.
    double most = 0;
    // These quantities are running totals, so they must not be summed: fills of 1 and then 2 lots
    // can give deals of 1 and 3, where the largest is the order's 3 but the sum is 4.
    for (const auto& d : deals) most = std::max(most, d->filled_quantity.as_double());
    EXPECT_EQ(most, 3.0);
  }
  gateway.close();
}

// The last argument names each instance, so a test ends in Simulate or Live instead of an index.
INSTANTIATE_TEST_SUITE_P(BothTradeModes, OrderLifeTest,
                         ::testing::Values(TradeMode::SIMULATE, TradeMode::LIVETRADE),
                         [](const auto& info) {
                           return info.param == TradeMode::SIMULATE ? "Simulate" : "Live";
                         });

TEST_F(BrokerFixture, ALargeOrderFillsInSeveralPartsThatAddUp) {
  start_broker();
  auto tracker = hk_stock("HK.02800", 500);
  quayside::FutuGateway gateway({tracker}, "futu");
  gateway.set_trade_mode(TradeMode::LIVETRADE);
  auto order = market_order(tracker, 200);  // more than the book holds at once
  std::string id = gateway.place_order(order);
  ASSERT_FALSE(id.empty()) << broker_output();
  ASSERT_TRUE(eventually([&] { return order->status() == OrderStatus::FILLED; }))
      << broker_output();
  // Waits separately for the deals, as the order can turn FILLED before the last of them has
  // arrived.
  ASSERT_TRUE(eventually([&] { return quantity_of(deals_of(gateway, id)) == 200.0; }))
      << broker_output();
  auto deals = deals_of(gateway, id);
  EXPECT_GE(deals.size(), 2u);
  EXPECT_TRUE(broker().wait_for_line("order " + id + " Filled_Part", kWaitLimit));
  // The starting values lie outside any expected price, so the first deal replaces both low and
  // high.
  double low = 1e18, high = 0, value = 0;
  for (const auto& d : deals) {
    double price = d->filled_avg_price.as_double();
    low = std::min(low, price);
    high = std::max(high, price);
    value += price * d->filled_quantity.as_double();
  }
  // The order's average must be weighted by quantity: 150 lots at 20.0 and 50 at 20.4 give 4020 /
  // 200 = 20.1, not the plain mean of 20.2.
  EXPECT_NEAR(order->filled_avg_price().as_double(), value / 200.0, 1e-6);
  EXPECT_GE(order->filled_avg_price().as_double(), low);
  EXPECT_LE(order->filled_avg_price().as_double(), high);
}

TEST_F(BrokerFixture, ACancelledOrderEndsCancelledWithNothingFilled) {
  start_broker();
  auto tencent = hk_stock("HK.00700", 100);
  quayside::FutuGateway gateway({tencent}, "futu");
  gateway.set_trade_mode(TradeMode::SIMULATE);
  auto order = limit_order(tencent, 1, 300.0);  // far below the market
  std::string id = gateway.place_order(order);
  ASSERT_FALSE(id.empty()) << broker_output();
  // Waiting for this line ensures that the cancel reaches an order the broker already knows.
  ASSERT_TRUE(broker().wait_for_line("order " + id + " placed", kWaitLimit));
  gateway.cancel_order(id);
  ASSERT_TRUE(eventually([&] { return order->status() == OrderStatus::CANCELLED; }))
      << broker_output();
  EXPECT_EQ(order->filled_quantity().as_double(), 0.0);
  EXPECT_TRUE(deals_of(gateway, id).empty());
  EXPECT_TRUE(broker().wait_for_line("order " + id + " Cancelled_All", kWaitLimit));
}

}  // namespace
}  // namespace e2e
