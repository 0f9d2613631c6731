// SPDX-License-Identifier: Apache-2.0
// No order change and no fill lost or doubled: thousands of orders, each
// with a random life of partial fills and perhaps a cancellation, pushed by
// a scripted broker with the pushes of several orders interleaved and some
// of them sent before the placement's answer (early pushes). In the
// simulated trade mode every fill push must become one made-up deal; in
// the live mode every broker deal push exactly one Deal. At the end every
// Order carries the broker's last status, filled quantity and average
// price, and the gateway leaves no thread or descriptor behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "census.h"
#include "own_broker.h"
#include "gateway_test_support.h"
#include "merrow_trader/enums.h"
#include "quayside/futu_gateway.h"
#include "scale.h"
#include "watchdog.h"

namespace reliability {
namespace {

namespace mt = merrow_trader;
using quayside::testing::deal_frame;
using quayside::testing::deal_push;
using quayside::testing::GatewayHarness;
using quayside::testing::make_order;
using quayside::testing::make_stock;
using quayside::testing::order_frame;
using quayside::testing::order_push;
using quayside::testing::wait_until;

constexpr int kLotSize = 100;
constexpr int kOpenAtOnce = 16;  // orders whose pushes interleave
constexpr auto kSettleLimit = std::chrono::milliseconds(60000);

// What the broker says about one order, step by step, and what it has said.
struct BrokerOrder {
  std::string id;
  int64_t lots = 0;
  mt::OrderPtr order;
  std::deque<scripted::Push> to_send;  // the rest of its life
  // The broker's last word, as the order must end.
  int64_t dealt_shares = 0;
  double avg_price = 0.0;
  std::string status;
  size_t fill_pushes = 0;
  std::vector<std::string> deal_ids;
};

// Writes the life of `o`: a SUBMITTED push, one to four fills of random
// sizes at prices exact in binary, and, when the fills do not cover the
// order, a cancellation. Live mode adds a deal push after each fill.
void script_life(BrokerOrder& o, bool live, std::mt19937_64& rng) {
  auto push_order = [&o](const std::string& status) {
    o.status = status;
    o.to_send.push_back(order_frame(order_push(o.id, o.dealt_shares, status, o.avg_price)));
  };
  push_order("SUBMITTED");
  const int64_t shares = o.lots * kLotSize;
  const int fills = std::uniform_int_distribution<int>(0, 4)(rng);
  double notional = 0.0;
  for (int f = 0; f < fills && o.dealt_shares < shares; ++f) {
    const int64_t left_lots = (shares - o.dealt_shares) / kLotSize;
    const int64_t lots = std::uniform_int_distribution<int64_t>(1, left_lots)(rng);
    const double price = 300.0 + std::uniform_int_distribution<int>(0, 400)(rng) * 0.125;
    o.dealt_shares += lots * kLotSize;
    notional += price * static_cast<double>(lots * kLotSize);
    o.avg_price = notional / static_cast<double>(o.dealt_shares);
    ++o.fill_pushes;
    push_order(o.dealt_shares == shares ? "FILLED_ALL" : "FILLED_PART");
    if (live) {
      o.deal_ids.push_back(o.id + std::to_string(f));
      o.to_send.push_back(deal_frame(deal_push(o.id, o.deal_ids.back(), lots * kLotSize, price)));
    }
  }
  if (o.dealt_shares < shares) push_order(o.dealt_shares > 0 ? "CANCELLED_PART" : "CANCELLED_ALL");
}

mt::OrderStatus framework_status(const std::string& broker_status) {
  static const std::map<std::string, mt::OrderStatus> kStatus = {
      {"SUBMITTED", mt::OrderStatus::SUBMITTED},
      {"FILLED_PART", mt::OrderStatus::PART_FILLED},
      {"FILLED_ALL", mt::OrderStatus::FILLED},
      {"CANCELLED_PART", mt::OrderStatus::CANCELLED},
      {"CANCELLED_ALL", mt::OrderStatus::CANCELLED}};
  return kStatus.at(broker_status);
}

bool ends_as_the_broker_said(const BrokerOrder& o) {
  return o.order->status() == framework_status(o.status) &&
         o.order->filled_quantity().as_double() ==
             static_cast<double>(o.dealt_shares) / kLotSize &&
         o.order->filled_avg_price().as_double() == o.avg_price;
}

class OrderSoakTest : public ::testing::TestWithParam<mt::TradeMode> {
 protected:
  bool live() const { return GetParam() == mt::TradeMode::LIVETRADE; }

  GatewayHarness harness;
};

TEST_P(OrderSoakTest, EveryOrderEndsAsTheBrokerSaidWithOneDealPerFill) {
  const size_t order_count = scaled(1000, 10000);
  Watchdog watchdog("the order soak", std::chrono::seconds(600));
  std::mt19937_64 rng(live() ? 2 : 1);
  const Census before = take_census();
  auto own = own_broker(harness);
  scripted::ScriptedBroker& broker = *own;

  auto gateway = harness.make_gateway({make_stock("HK.00700", kLotSize)});
  gateway->set_trade_mode(GetParam());
  auto security = gateway->securities().front();

  std::vector<BrokerOrder> book(order_count);
  // The broker's answer to a placement, preceded by none, one or two of the
  // first pushes of the order's life.
  auto queue_placement = [&](BrokerOrder& o) {
    auto reply = scripted::Reply::ok(scripted::make_table({"order_id"}, {{o.id}}));
    const int early = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int i = 0; i < early && !o.to_send.empty(); ++i) {
      reply.preceded_by(std::move(o.to_send.front()));
      o.to_send.pop_front();
    }
    broker.reply("place_order", std::move(reply));
  };

  std::vector<size_t> open;  // indexes into book
  size_t placed = 0;
  auto advance_one = [&] {
    const size_t pick = std::uniform_int_distribution<size_t>(0, open.size() - 1)(rng);
    BrokerOrder& o = book[open[pick]];
    if (!o.to_send.empty()) {
      broker.push(scripted::SEC_TRADE, o.to_send.front());
      o.to_send.pop_front();
    }
    if (o.to_send.empty()) {
      open[pick] = open.back();
      open.pop_back();
    }
  };
  while (placed < order_count || !open.empty()) {
    if (placed < order_count && open.size() < kOpenAtOnce) {
      BrokerOrder& o = book[placed];
      // Ids are numbers on the protocol; a deal's is its order's and a digit.
      o.id = std::to_string(1000000 + placed);
      o.lots = std::uniform_int_distribution<int64_t>(1, 20)(rng);
      o.order = make_order(security, o.lots);
      script_life(o, live(), rng);
      queue_placement(o);
      ASSERT_EQ(gateway->place_order(o.order), o.id);
      open.push_back(placed++);
    } else {
      advance_one();
    }
  }

  size_t fill_pushes = 0;
  size_t broker_deals = 0;
  for (const BrokerOrder& o : book) {
    fill_pushes += o.fill_pushes;
    broker_deals += o.deal_ids.size();
  }
  const size_t expected_deals = live() ? broker_deals : fill_pushes;
  ASSERT_TRUE(wait_until(
      [&] {
        if (gateway->deals.size() < expected_deals) return false;
        for (const BrokerOrder& o : book) {
          if (!ends_as_the_broker_said(o)) return false;
        }
        return true;
      },
      kSettleLimit))
      << gateway->deals.size() << " deals of " << expected_deals;

  // Deals are kept by id, so a lost or doubled one, or two sharing an id,
  // shows in the count; each must also belong to its order.
  EXPECT_EQ(gateway->deals.size(), expected_deals);
  std::map<std::string, size_t> deals_per_order;
  for (const auto& deal : gateway->deals.values()) {
    ++deals_per_order[deal->orderid];
    EXPECT_EQ(deal->dealid.rfind("futu-sim-deal-", 0) == 0, !live()) << deal->dealid;
  }
  for (const BrokerOrder& o : book) {
    EXPECT_EQ(deals_per_order[o.id], live() ? o.deal_ids.size() : o.fill_pushes) << o.id;
    for (const std::string& dealid : o.deal_ids) {
      auto deal = gateway->deals.get(dealid);
      ASSERT_NE(deal, nullptr) << dealid;
      EXPECT_EQ(deal->orderid, o.id);
    }
  }
  EXPECT_EQ(harness.output().count_containing("failed"), 0u);
  EXPECT_EQ(harness.output().count_containing("dropped"), 0u);

  gateway->close();
  gateway.reset();
  own.reset();
  EXPECT_TRUE(settles_to(before)) << "before: " << before << "; after: " << take_census();
  RecordProperty("orders", static_cast<int>(order_count));
  RecordProperty("fill_pushes", static_cast<int>(fill_pushes));
  RecordProperty("deals", static_cast<int>(expected_deals));
  std::fprintf(stderr, "orders %zu, fill pushes %zu, broker deals %zu, deals checked %zu\n", order_count,
              fill_pushes, broker_deals, expected_deals);
}

INSTANTIATE_TEST_SUITE_P(TradeModes, OrderSoakTest,
                         ::testing::Values(mt::TradeMode::SIMULATE, mt::TradeMode::LIVETRADE),
                         [](const auto& info) {
                           return info.param == mt::TradeMode::SIMULATE ? "Simulated" : "Live";
                         });

}  // namespace
}  // namespace reliability
