// SPDX-License-Identifier: Apache-2.0
// Order and deal pushes: the order brought up to date, deals built, the
// simulated deals, and pushes that arrive before their order is registered.
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "early_pushes.h"
#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"
#include "quayside/futu_gateway.h"
#include "quayside/push_listener.h"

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
      place(marker, kMarkerId);
      marker_placed_ = true;
    }
    const std::string dealid = std::to_string(kMarkerDealIds + ++markers_);
    push(deal_frame(deal_push(kMarkerId, dealid, 1.0)));
    ASSERT_TRUE(wait_until(
        [&] { return gateway->deals.get(dealid) != nullptr; }));
  }

  std::vector<std::shared_ptr<const mt::Deal>> deals_of(
      const std::string& orderid) const {
    return testing::deals_of(*gateway, orderid);
  }

  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 500);
  mt::SecurityPtr apple = make_stock("US.AAPL", 1, mt::Exchange::NASDAQ);
  mt::OrderPtr marker = make_order(apple, 1);
  // Order and deal ids are numbers on the protocol; the marker's are its own.
  static constexpr const char* kMarkerId = "999999";
  static constexpr int kMarkerDealIds = 990000;
  std::unique_ptr<FutuGateway> gateway;
  bool marker_placed_ = false;
  int markers_ = 0;
};

TEST_F(OrderPushTest, OrderPushBringsTheOrderUpToDateInBoardLots) {
  const auto order = make_order(tencent, 4);
  place(order, "8851");
  push(order_frame(order_push("8851", 1000.0, "FILLED_PART", 321.2,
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
  push(order_frame(order_push("9001", 7.0, "FILLED_PART")));
  push(deal_frame(deal_push("9001", "5001", 7.0)));
  await_pushes_before();
  // The broker's quantities are reals.
  EXPECT_EQ(order->filled_quantity(), mt::Value(7.0));
  EXPECT_EQ(gateway->deals.get("5001")->filled_quantity, mt::Value(7.0));
}

TEST_F(OrderPushTest, DealPushBecomesADealInBoardLots) {
  const auto order = make_order(tencent, 2, mt::Direction::SHORT,
                                mt::OrderType::MARKET);
  place(order, "8851");
  push(deal_frame(deal_push("8851", "77", 500.0, 320.4, "2024-06-03 10:15:31")));
  ASSERT_TRUE(wait_until([&] { return gateway->deals.get("77") != nullptr; }));
  const auto deal = gateway->deals.get("77");
  EXPECT_EQ(deal->security, tencent);
  EXPECT_EQ(deal->direction, mt::Direction::SHORT);
  EXPECT_EQ(deal->offset, mt::Offset::NONE);
  EXPECT_EQ(deal->order_type, mt::OrderType::MARKET);
  EXPECT_EQ(deal->updated_time,
            mt::DateTime::from_civil(2024, 6, 3, 10, 15, 31));
  EXPECT_EQ(deal->filled_avg_price, mt::Value(320.4));
  EXPECT_EQ(deal->filled_quantity, mt::Value(1.0));
  EXPECT_EQ(deal->dealid, "77");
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
  push(order_frame(order_push("7001", 1000.0, "FILLED_ALL")));
  push(deal_frame(deal_push("7001", "77001", 1000.0)));
  await_pushes_before();
  EXPECT_EQ(order->filled_quantity(), mt::Value(0.0));
  EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
  EXPECT_EQ(gateway->deals.get("77001"), nullptr);
  EXPECT_TRUE(deals_of("7001").empty());
}

TEST_F(OrderPushTest, SimulatedModeMakesADealForEveryFillPush) {
  struct Case {
    const char* broker_status;
    mt::OrderStatus status;
    const char* orderid;
  };
  for (const Case& c : {Case{"FILLED_ALL", mt::OrderStatus::FILLED, "7001"},
                        Case{"FILLED_PART", mt::OrderStatus::PART_FILLED, "7002"}}) {
    SCOPED_TRACE(c.broker_status);
    const std::string orderid = c.orderid;
    const auto order = make_order(tencent, 2);
    place(order, orderid);
    push(order_frame(order_push(orderid, 1000.0, c.broker_status, 321.0)));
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
  push(order_frame(order_push("8851", 500.0, "FILLED_PART")));
  push(order_frame(order_push("8851", 1000.0, "FILLED_PART")));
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
  place(submitted, "8861");
  push(order_frame(order_push("8861", 0.0, "SUBMITTED")));
  await_pushes_before();
  EXPECT_TRUE(deals_of("8861").empty());

  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  const auto live = make_order(tencent, 2);
  place(live, "8862");
  push(order_frame(order_push("8862", 1000.0, "FILLED_ALL")));
  await_pushes_before();
  EXPECT_EQ(live->status(), mt::OrderStatus::FILLED);
  EXPECT_TRUE(deals_of("8862").empty());
}

// What a listener heard: each record with what the gateway's container
// held for it at that moment, and the thread it was heard on.
class Heard : public PushListener {
 public:
  explicit Heard(const FutuGateway& gateway) : gateway_(gateway) {}
  void on_order(const mt::OrderStore::RecordPtr& order) override {
    note("order " + mt::to_string(order->status()), gateway_.orders.get(kOrderId) == order);
  }
  void on_deal(const mt::DealStore::RecordPtr& deal) override {
    note("deal " + deal->dealid.substr(0, 14), gateway_.deals.get(deal->dealid) == deal);
  }
  struct Call {
    std::string what;
    bool stored;
    std::thread::id thread;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  static constexpr const char* kOrderId = "8881";

 private:
  void note(std::string what, bool stored) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(what), stored, std::this_thread::get_id()});
  }
  const FutuGateway& gateway_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

class Throwing : public PushListener {
  void on_order(const mt::OrderStore::RecordPtr&) override { throw std::runtime_error("oops"); }
};

// Listeners hear each order and deal once it is stored, in the order they
// were added; an early push is heard on the placing thread, inside
// place_order; one that throws is printed once and the next still hears.
TEST_F(OrderPushTest, ListenersHearEachOrderAndDealOnceItIsStored) {
  auto heard = std::make_shared<Heard>(*gateway);
  gateway->add_push_listener(std::make_shared<Throwing>());
  gateway->add_push_listener(heard);
  gateway->add_push_listener(nullptr);
  const auto order = make_order(tencent, 4);
  harness.broker().reply(
      "place_order", placement_reply(Heard::kOrderId)
                         .preceded_by(order_frame(order_push(Heard::kOrderId, 0.0, "SUBMITTED"))));
  ASSERT_EQ(gateway->place_order(order), Heard::kOrderId);
  const std::thread::id placing = std::this_thread::get_id();
  push(order_frame(order_push(Heard::kOrderId, 500.0, "FILLED_PART")));
  push(deal_frame(deal_push(Heard::kOrderId, "4001", 500.0)));
  ASSERT_TRUE(wait_until([&] { return heard->calls().size() == 4; }));
  const auto calls = heard->calls();
  EXPECT_EQ(calls[0], (Heard::Call{"order OrderStatus.SUBMITTED", true, placing}));
  const std::thread::id pushing = calls[1].thread;
  EXPECT_NE(pushing, placing);
  // In the simulated mode the fill's deal comes before its order.
  EXPECT_EQ(calls[1], (Heard::Call{"deal futu-sim-deal-", true, pushing}));
  EXPECT_EQ(calls[2], (Heard::Call{"order OrderStatus.PART_FILLED", true, pushing}));
  EXPECT_EQ(calls[3], (Heard::Call{"deal 4001", true, pushing}));
  EXPECT_EQ(harness.output().lines_containing("[push listener] failed: oops").size(), 2u);
}

// The two statuses the gateway's conversion does not know, and a number
// the SDK has no member for (which it shows in decimal).
TEST_F(OrderPushTest, UnknownStatusRaisesAfterTheFirstThreeFieldsWereWritten) {
  struct Case {
    futu::Cell broker_status;
    const char* shown;
    const char* orderid;
  };
  for (const Case& c : {Case{"CANCELLING_ALL", "CANCELLING_ALL", "8871"},
                        Case{"FILL_CANCELLED", "FILL_CANCELLED", "8872"},
                        Case{int64_t{99}, "99", "8873"}}) {
    SCOPED_TRACE(c.shown);
    harness.output().clear();
    const auto order = make_order(tencent, 4);
    place(order, c.orderid);
    push(order_frame(order_push(c.orderid, 1500.0, c.broker_status, 322.5,
                                "2024-06-03 11:00:00")));
    ASSERT_TRUE(harness.output().wait_for_lines("futu: push handler failed:"));
    EXPECT_THAT(harness.output().lines_containing("push handler failed"),
                ElementsAre(std::string("futu: push handler failed: the order handler threw "
                                        "merrow_trader::ValueError: Order status ") +
                            c.shown +
                            " is not recognized.; its Trd_UpdateOrder push is dropped"));
    EXPECT_EQ(order->filled_quantity(), mt::Value(3.0));
    EXPECT_EQ(order->updated_time(), mt::DateTime::from_civil(2024, 6, 3, 11, 0, 0));
    EXPECT_EQ(order->filled_avg_price(), mt::Value(322.5));
    EXPECT_EQ(order->status(), mt::OrderStatus::SUBMITTED);
    EXPECT_TRUE(deals_of(c.orderid).empty());
  }
}

// An order push carries one order: each change comes as a push of its own,
// and the later one stands.
TEST_F(OrderPushTest, TheLaterPushOfAnOrderStands) {
  const auto order = make_order(tencent, 4);
  place(order, "8851");
  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  push(order_frame(order_push("8851", 500.0, "FILLED_PART")));
  push(order_frame(order_push("8851", 2000.0, "FILLED_ALL")));
  await_pushes_before();
  EXPECT_EQ(order->filled_quantity(), mt::Value(4.0));
  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
}

// The broker pushes the order's changes and its fill before it answers the
// placement: the gateway keeps them and applies them, in order, once the
// order is registered.
TEST_F(OrderPushTest, PushesBeforeThePlacementReplyAreAppliedInOrder) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply(
      "place_order",
      placement_reply("8851")
          .preceded_by(order_frame(order_push("8851", 0.0, "SUBMITTED")))
          .preceded_by(order_frame(order_push("8851", 500.0, "FILLED_PART", 320.0)))
          .preceded_by(deal_frame(deal_push("8851", "5101", 500.0)))
          .preceded_by(order_frame(order_push("8851", 1000.0, "FILLED_ALL", 320.5)))
          .preceded_by(deal_frame(deal_push("8851", "5102", 500.0))));

  ASSERT_EQ(gateway->place_order(order), "8851");

  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
  EXPECT_EQ(order->filled_quantity(), mt::Value(2.0));
  EXPECT_EQ(order->filled_avg_price(), mt::Value(320.5));
  EXPECT_EQ(gateway->orders.get("8851"), order);
  ASSERT_NE(gateway->deals.get("5101"), nullptr);
  ASSERT_NE(gateway->deals.get("5102"), nullptr);
  EXPECT_EQ(gateway->deals.get("5102")->filled_quantity, mt::Value(1.0));
  // Simulated mode: the two fill pushes made two deals of their own.
  EXPECT_EQ(deals_of("8851").size(), 4u);
  EXPECT_EQ(harness.output().count_containing("8851"), 0u);
}

TEST_F(OrderPushTest, AKeptPushThatFailsIsPrintedAndTheRestStillApply) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply(
      "place_order",
      placement_reply("8851")
          .preceded_by(order_frame(order_push("8851", 0.0, "FILL_CANCELLED")))
          .preceded_by(order_frame(order_push("8851", 1000.0, "FILLED_ALL"))));
  ASSERT_EQ(gateway->place_order(order), "8851");
  EXPECT_THAT(harness.output().lines_containing("8851"),
              ElementsAre("[process_order](8851) failed: Order status FILL_CANCELLED is "
                          "not recognized."));
  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
}

TEST_F(OrderPushTest, PushesForOrdersPlacedElsewhereStayBoundedAndAreReported) {
  // Twice what the gateway keeps of pushes for unknown order ids: the
  // oldest make room, each reported with one line, in arrival order.
  constexpr int kElsewhere = 600000;
  const futu::Table sample = order_push(std::to_string(kElsewhere), 0.0, "SUBMITTED");
  const int pushes = static_cast<int>(
      2 * EarlyPushes::kDefaultMaxBytes /
      EarlyPushes::bytes_of(std::to_string(kElsewhere), sample));
  for (int i = 0; i < pushes; ++i) {
    push(order_frame(order_push(std::to_string(kElsewhere + i), 0.0, "SUBMITTED")));
  }
  await_pushes_before();
  const auto dropped = harness.output().lines_containing("dropped");
  ASSERT_FALSE(dropped.empty());
  for (size_t i = 0; i < dropped.size(); ++i) {
    ASSERT_EQ(dropped[i], "[process_order](" + std::to_string(kElsewhere + i) +
                              ") dropped: the order id is not registered "
                              "with this gateway");
  }
  EXPECT_LT(dropped.size(), static_cast<size_t>(pushes));
  EXPECT_EQ(gateway->orders.get(std::to_string(kElsewhere)), nullptr);
}

}  // namespace
}  // namespace quayside
