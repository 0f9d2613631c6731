// Order and deal pushes: the order brought up to date, deals built, the
// simulated deals, and pushes that arrive before their order is registered.
#include <regex>
#include <set>
#include <string>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"
#include "quayside/early_pushes.h"
#include "quayside/futu_gateway.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using testing::deal_frame;
using testing::deal_push;
using testing::GatewayHarness;
using testing::make_order;
using testing::make_stock;
using testing::order_frame;
using testing::order_push;
using testing::placement_reply;
using testing::wait_until;

class OrderPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway = harness.make_gateway({tencent, apple});
    gateway->set_trade_mode(mt::TradeMode::SIMULATE);
  }

  // Places `order` and has the broker accept it as `orderid`.
  void place(const mt::OrderPtr& order, const std::string& orderid) {
    harness.broker().reply("place_order", placement_reply(orderid));
    ASSERT_EQ(gateway->place_order(order), orderid);
  }

  void push(const scripted::Push& frame) {
    harness.broker().push(scripted::SEC_TRADE, frame);
  }

  // Pushes come in order on one thread: once this deal for the marker
  // order has arrived, every push sent before it has been dealt with.
  void await_pushes_before() {
    if (!marker_placed_) {
      place(marker, "marker");
      marker_placed_ = true;
    }
    const std::string dealid = "marker-deal-" + std::to_string(++markers_);
    push(deal_frame(deal_push("marker", dealid, 1)));
    ASSERT_TRUE(wait_until(
        [&] { return gateway->deals.get(dealid) != nullptr; }));
  }

  std::vector<std::shared_ptr<const mt::Deal>> deals_of(
      const std::string& orderid) const {
    std::vector<std::shared_ptr<const mt::Deal>> out;
    for (const auto& deal : gateway->deals.values()) {
      if (deal->orderid == orderid) out.push_back(deal);
    }
    return out;
  }

  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 500);
  mt::SecurityPtr apple = make_stock("US.AAPL", 1, mt::Exchange::NASDAQ);
  mt::OrderPtr marker = make_order(apple, 1);
  std::unique_ptr<FutuGateway> gateway;
  bool marker_placed_ = false;
  int markers_ = 0;
};

TEST_F(OrderPushTest, OrderPushBringsTheOrderUpToDateInBoardLots) {
  const auto order = make_order(tencent, 4);
  place(order, "8851");
  push(order_frame(order_push("8851", int64_t{1000}, "FILLED_PART", 321.2,
                              "2024-06-03 10:15:30")));
  ASSERT_TRUE(wait_until(
      [&] { return order->status() == mt::OrderStatus::PART_FILLED; }));
  EXPECT_EQ(order->filled_quantity(), mt::Value(2.0));  // real, not 2
  EXPECT_EQ(order->filled_avg_price(), mt::Value(321.2));
  EXPECT_EQ(order->updated_time(),
            mt::DateTime::from_civil(2024, 6, 3, 10, 15, 30));
  EXPECT_EQ(gateway->orders.get("8851"), order);
}

TEST_F(OrderPushTest, OtherSecuritiesKeepTheBrokerQuantity) {
  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  const auto order = make_order(apple, 10);
  place(order, "9001");
  push(order_frame(order_push("9001", int64_t{7}, "FILLED_PART")));
  push(deal_frame(deal_push("9001", "d-1", int64_t{7})));
  await_pushes_before();
  EXPECT_EQ(order->filled_quantity(), mt::Value(int64_t{7}));
  EXPECT_EQ(gateway->deals.get("d-1")->filled_quantity, mt::Value(int64_t{7}));
}

TEST_F(OrderPushTest, DealPushBecomesADealInBoardLots) {
  const auto order = make_order(tencent, 2, mt::Direction::SHORT,
                                mt::OrderType::MARKET);
  place(order, "8851");
  push(deal_frame(deal_push("8851", "d-77", int64_t{500}, 320.4,
                            "2024-06-03 10:15:31")));
  ASSERT_TRUE(wait_until([&] { return gateway->deals.get("d-77") != nullptr; }));
  const auto deal = gateway->deals.get("d-77");
  EXPECT_EQ(deal->security, tencent);
  EXPECT_EQ(deal->direction, mt::Direction::SHORT);
  EXPECT_EQ(deal->offset, mt::Offset::NONE);
  EXPECT_EQ(deal->order_type, mt::OrderType::MARKET);
  EXPECT_EQ(deal->updated_time,
            mt::DateTime::from_civil(2024, 6, 3, 10, 15, 31));
  EXPECT_EQ(deal->filled_avg_price, mt::Value(320.4));
  EXPECT_EQ(deal->filled_quantity, mt::Value(1.0));
  EXPECT_EQ(deal->dealid, "d-77");
  EXPECT_EQ(deal->orderid, "8851");
  // A deal push leaves the order alone.
  EXPECT_EQ(order->status(), mt::OrderStatus::SUBMITTED);
  EXPECT_EQ(order->filled_quantity(), mt::Value(0.0));
}

// An order the framework registered itself for a Hong Kong stock of lot
// size 0: its pushes cannot be turned into board lots. The division is not
// made (it would give an infinite or undefined quantity); the push fails
// instead, leaving the order as it was and making no deal.
TEST_F(OrderPushTest, NoBoardLotsForALotSizeOfZero) {
  const auto order = make_order(make_stock("HK.00388", 0), 2);
  gateway->orders.put("7001", order);
  push(order_frame(order_push("7001", int64_t{1000}, "FILLED_ALL")));
  push(deal_frame(deal_push("7001", "d-7001", int64_t{1000})));
  await_pushes_before();
  EXPECT_EQ(order->filled_quantity(), mt::Value(0.0));
  EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
  EXPECT_EQ(gateway->deals.get("d-7001"), nullptr);
  EXPECT_TRUE(deals_of("7001").empty());
}

TEST_F(OrderPushTest, SimulatedModeMakesADealForEveryFillPush) {
  struct Case {
    const char* broker_status;
    mt::OrderStatus status;
  };
  for (const Case& c : {Case{"FILLED_ALL", mt::OrderStatus::FILLED},
                        Case{"FILLED_PART", mt::OrderStatus::PART_FILLED}}) {
    SCOPED_TRACE(c.broker_status);
    const std::string orderid = std::string("sim-") + c.broker_status;
    const auto order = make_order(tencent, 2);
    place(order, orderid);
    push(order_frame(order_push(orderid, int64_t{1000}, c.broker_status, 321.0)));
    ASSERT_TRUE(wait_until([&] { return deals_of(orderid).size() == 1; }));
    const auto deal = deals_of(orderid)[0];
    EXPECT_EQ(order->status(), c.status);
    EXPECT_EQ(deal->dealid.size(), 50u);
    EXPECT_TRUE(std::regex_match(
        deal->dealid,
        std::regex("futu-sim-deal-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                   "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << deal->dealid;
    EXPECT_EQ(gateway->deals.get(deal->dealid), deal);
    EXPECT_EQ(deal->security, tencent);
    EXPECT_EQ(deal->filled_quantity, mt::Value(2.0));
    EXPECT_EQ(deal->filled_avg_price, mt::Value(321.0));
    EXPECT_EQ(deal->updated_time, order->updated_time());
    EXPECT_EQ(gateway->orders.get(orderid), order);
  }
}

TEST_F(OrderPushTest, TwoFillsGiveTwoDealsWithDistinctIds) {
  const auto order = make_order(tencent, 4);
  place(order, "8851");
  push(order_frame(order_push("8851", int64_t{500}, "FILLED_PART")));
  push(order_frame(order_push("8851", int64_t{1000}, "FILLED_PART")));
  ASSERT_TRUE(wait_until([&] { return deals_of("8851").size() == 2; }));
  const auto deals = deals_of("8851");
  EXPECT_NE(deals[0]->dealid, deals[1]->dealid);
  // Each carries the filled quantity at its push, not a difference.
  std::set<double> quantities;
  for (const auto& deal : deals) {
    quantities.insert(deal->filled_quantity.as_double());
  }
  EXPECT_EQ(quantities, (std::set<double>{1.0, 2.0}));
}

TEST_F(OrderPushTest, NoSimulatedDealWithoutAFillOrOutsideSimulation) {
  const auto submitted = make_order(tencent, 2);
  place(submitted, "sub");
  push(order_frame(order_push("sub", int64_t{0}, "SUBMITTED")));
  await_pushes_before();
  EXPECT_TRUE(deals_of("sub").empty());

  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  const auto live = make_order(tencent, 2);
  place(live, "live");
  push(order_frame(order_push("live", int64_t{1000}, "FILLED_ALL")));
  await_pushes_before();
  EXPECT_EQ(live->status(), mt::OrderStatus::FILLED);
  EXPECT_TRUE(deals_of("live").empty());
}

TEST_F(OrderPushTest, UnknownStatusRaisesAfterTheFirstThreeFieldsWereWritten) {
  const auto order = make_order(tencent, 4);
  place(order, "8851");
  push(order_frame(order_push("8851", int64_t{1500}, "PAUSED_BY_EXCHANGE",
                              322.5, "2024-06-03 11:00:00")));
  ASSERT_TRUE(harness.output().wait_for_lines("futu: push handler failed:"));
  EXPECT_THAT(harness.output().lines_containing("push handler failed"),
              ElementsAre("futu: push handler failed: Order status "
                          "PAUSED_BY_EXCHANGE is not recognized."));
  EXPECT_EQ(order->filled_quantity(), mt::Value(3.0));
  EXPECT_EQ(order->updated_time(),
            mt::DateTime::from_civil(2024, 6, 3, 11, 0, 0));
  EXPECT_EQ(order->filled_avg_price(), mt::Value(322.5));
  EXPECT_EQ(order->status(), mt::OrderStatus::SUBMITTED);
  EXPECT_TRUE(deals_of("8851").empty());
}

TEST_F(OrderPushTest, OnlyTheFirstRowCounts) {
  const auto order = make_order(tencent, 4);
  place(order, "8851");
  const futu::Table rows = futu::Table::concat(
      {order_push("8851", int64_t{500}, "FILLED_PART"),
       order_push("8851", int64_t{2000}, "FILLED_ALL")});
  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  push(order_frame(rows));
  await_pushes_before();
  EXPECT_EQ(order->filled_quantity(), mt::Value(1.0));
  EXPECT_EQ(order->status(), mt::OrderStatus::PART_FILLED);
}

// The broker pushes the order's changes and its fill before it answers the
// placement: the gateway keeps them and applies them, in order, once the
// order is registered.
TEST_F(OrderPushTest, PushesBeforeThePlacementReplyAreAppliedInOrder) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply(
      "place_order",
      placement_reply("8851")
          .preceded_by(order_frame(order_push("8851", int64_t{0}, "SUBMITTED")))
          .preceded_by(order_frame(
              order_push("8851", int64_t{500}, "FILLED_PART", 320.0)))
          .preceded_by(deal_frame(deal_push("8851", "d-1", int64_t{500})))
          .preceded_by(order_frame(
              order_push("8851", int64_t{1000}, "FILLED_ALL", 320.5)))
          .preceded_by(deal_frame(deal_push("8851", "d-2", int64_t{500}))));

  ASSERT_EQ(gateway->place_order(order), "8851");

  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
  EXPECT_EQ(order->filled_quantity(), mt::Value(2.0));
  EXPECT_EQ(order->filled_avg_price(), mt::Value(320.5));
  EXPECT_EQ(gateway->orders.get("8851"), order);
  ASSERT_NE(gateway->deals.get("d-1"), nullptr);
  ASSERT_NE(gateway->deals.get("d-2"), nullptr);
  EXPECT_EQ(gateway->deals.get("d-2")->filled_quantity, mt::Value(1.0));
  // Simulated mode: the two fill pushes made two deals of their own.
  EXPECT_EQ(deals_of("8851").size(), 4u);
  EXPECT_EQ(harness.output().count_containing("8851"), 0u);
}

TEST_F(OrderPushTest, AKeptPushThatFailsIsPrintedAndTheRestStillApply) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply(
      "place_order",
      placement_reply("8851")
          .preceded_by(order_frame(order_push("8851", int64_t{0}, "ODD")))
          .preceded_by(order_frame(
              order_push("8851", int64_t{1000}, "FILLED_ALL"))));
  ASSERT_EQ(gateway->place_order(order), "8851");
  EXPECT_THAT(harness.output().lines_containing("8851"),
              ElementsAre("[process_order](8851) failed: Order status ODD is "
                          "not recognized."));
  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
}

TEST_F(OrderPushTest, PushesForOrdersPlacedElsewhereStayBoundedAndAreReported) {
  // Twice what the gateway keeps of pushes for unknown order ids: the
  // oldest make room, each reported with one line, in arrival order.
  const futu::Table sample = order_push("elsewhere-0", int64_t{0}, "SUBMITTED");
  const int pushes = static_cast<int>(
      2 * EarlyPushes::kDefaultMaxBytes /
      EarlyPushes::bytes_of("elsewhere-0", sample));
  for (int i = 0; i < pushes; ++i) {
    push(order_frame(order_push("elsewhere-" + std::to_string(i), int64_t{0},
                                "SUBMITTED")));
  }
  await_pushes_before();
  const auto dropped = harness.output().lines_containing("elsewhere-");
  ASSERT_FALSE(dropped.empty());
  for (size_t i = 0; i < dropped.size(); ++i) {
    ASSERT_EQ(dropped[i], "[process_order](elsewhere-" + std::to_string(i) +
                              ") dropped: the order id is not registered "
                              "with this gateway");
  }
  EXPECT_LT(dropped.size(), static_cast<size_t>(pushes));
  EXPECT_EQ(gateway->orders.get("elsewhere-0"), nullptr);
}

}  // namespace
}  // namespace quayside
