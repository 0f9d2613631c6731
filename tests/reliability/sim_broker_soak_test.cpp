// SPDX-License-Identifier: Apache-2.0
// No order change or fill lost against the simulated broker process: many
// orders on its simulated and its real securities account, market and
// limit, bought and sold, some cancelled while they fill, matched by the
// broker's own market in parts over time. A tap in front of the gateway
// records every order and deal push the broker sends; at the end every
// Order carries the last status, filled quantity and average price the
// broker pushed for it, and the deals are exactly one per fill push (the
// simulated account) or one per deal push (the real account). Then twenty
// gateways on one broker at once, all closed: nothing is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "census.h"
#include "fault_proxy.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "futu_opend/codes.h"
#include "futu_opend/protocol.h"
#include "gateway_test_names.h"
#include "gateway_test_support.h"
#include "merrow_trader/order.h"
#include "quayside/futu_gateway.h"
#include "scale.h"
#include "sim_broker.h"
#include "watchdog.h"

namespace reliability {
namespace {

constexpr const char* kPassword = "reliability-unlock-8610";
// The lot size of HK.00700 in shares. lots_of divides the broker's share counts by it, so the
// security and the conversion have to use this same constant.
constexpr int kTencentLot = 100;

// Takes the names that status_name produces. A status outside this set counts as still open,
// FILLED_PART and a bare number included, so an order that stayed in one would keep the soak
// waiting until its limit.
bool is_final(const std::string& status) {
  static const std::set<std::string> kFinal = {"FILLED_ALL",    "CANCELLED_ALL", "CANCELLED_PART",
                                               "FAILED",        "SUBMIT_FAILED", "TIMEOUT",
                                               "DELETED",       "DISABLED"};
  return kFinal.count(status) > 0;
}

// CANCELLED_PART is left out although such an order has dealt shares: its fills were counted when
// their own pushes came, and the cancellation adds none.
bool is_fill(const std::string& status) {
  return status == "FILLED_PART" || status == "FILLED_ALL";
}

// A trade message's code joined with the market its secMarket names.
std::string joined_code(int32_t sec_market, const std::string& code) {
  // Without a matching market the code stays bare. lots_of then finds no "HK." prefix and leaves
  // the quantity unconverted.
  const auto market = opend::qot_market_of(sec_market);
  return market ? *opend::join_code(*market, code) : code;
}

// A number with no known status is kept as its digits, so it still shows up in the summary printed
// at the end.
std::string status_name(int32_t number) {
  const auto status = opend::from_number<futu::OrderStatus>(number);
  return status ? std::string(futu::name(*status)) : std::to_string(number);
}

// What the broker pushed, as the tap saw it, read from the broker's
// messages without the SDK.
class Ledger {
 public:
  // The status, quantity and price are those of the latest push, while the two counters add up
  // over all pushes. An order that goes FILLED_PART, FILLED_PART, FILLED_ALL ends with fill_pushes
  // 3 and partial_pushes 2.
  struct Order {
    std::string code;
    std::string status;
    // In shares, as the broker counts them; the gateway's orders count lots, so compare through
    // lots_of.
    double dealt_qty = 0;
    double avg_price = 0;
    size_t fill_pushes = 0;
    size_t partial_pushes = 0;
  };
  struct Deal {
    std::string orderid;
    double qty = 0;
    double price = 0;
  };

  // The tap: every order and deal push of the broker. Proxy thread.
  void record(const opend::PacketHeader& header, std::string_view body) {
    // Packets of other kinds, such as replies and quotes, fall through both branches and leave no
    // trace here.
    if (header.proto_id == opend::kTrdUpdateOrder) {
      Trd_UpdateOrder::Response push;
      if (!push.ParseFromArray(body.data(), static_cast<int>(body.size())) ||
          push.rettype() != opend::kSucceed) {
        return;
      }
      // Called without the lock, because record_order takes mu_ itself and a std::mutex must not
      // be locked twice by one thread.
      record_order(push.s2c().order());
    } else if (header.proto_id == opend::kTrdUpdateOrderFill) {
      Trd_UpdateOrderFill::Response push;
      if (!push.ParseFromArray(body.data(), static_cast<int>(body.size())) ||
          push.rettype() != opend::kSucceed) {
        return;
      }
      const auto& fill = push.s2c().orderfill();
      std::lock_guard lock(mu_);
      // Keyed by fill id, so a deal pushed twice stays one entry and the map's size is the number
      // of distinct deals.
      deals_[std::to_string(fill.fillid())] = {std::to_string(fill.orderid()), fill.qty(),
                                               fill.price()};
    }
  }

  // Returns a copy made under the lock, so the test can walk it while the proxy thread goes on
  // recording.
  std::map<std::string, Order> orders() const {
    std::lock_guard lock(mu_);
    return orders_;
  }
  std::map<std::string, Deal> deals() const {
    std::lock_guard lock(mu_);
    return deals_;
  }

 private:
  void record_order(const Trd_Common::Order& pushed) {
    std::lock_guard lock(mu_);
    // The first push of an order creates its entry with zero counters; later ones overwrite the
    // state and add to the counters.
    Order& o = orders_[std::to_string(pushed.orderid())];
    o.code = joined_code(pushed.secmarket(), pushed.code());
    o.status = status_name(pushed.orderstatus());
    o.dealt_qty = pushed.fillqty();
    o.avg_price = pushed.fillavgprice();
    o.fill_pushes += is_fill(o.status);
    o.partial_pushes += o.status == "FILLED_PART";
  }

  // Guards both maps, which the proxy thread writes and the test thread reads; mutable so that the
  // const getters can lock it.
  mutable std::mutex mu_;
  std::map<std::string, Order> orders_;
  std::map<std::string, Deal> deals_;
};

// 300 shares of HK.00700 give 3 lots. Other codes pass unchanged, which fits US.AAPL with its lot
// of 1.
double lots_of(const std::string& code, double shares) {
  return code.rfind("HK.", 0) == 0 ? shares / kTencentLot : shares;
}

class SimBrokerSoakTest : public ::testing::TestWithParam<mt::TradeMode> {
 protected:
  SimBrokerSoakTest() { turn_sdk_request_limits_off(); }
  bool live() const { return GetParam() == mt::TradeMode::LIVETRADE; }

  StdoutCapture output;
  std::vector<mt::SecurityPtr> securities = {make_stock("HK.00700", kTencentLot),
                                             make_stock("US.AAPL", 1)};
};

// A limit price a few ticks from the last quote, on the 0.01 tick of US.AAPL
// or the 0.2 tick that HK.00700 has around its price.
double limit_near(const mt::Quote& quote, bool buy, std::mt19937_64& rng) {
  const bool hk = quote.security->code().rfind("HK.", 0) == 0;
  const double tick = hk ? 0.2 : 0.01;
  const int ticks = std::uniform_int_distribution<int>(-3, 6)(rng);
  // Positive ticks move away from a trade, negative ones past the last price. With HK.00700 at
  // 300.0, a buy at 6 ticks asks 298.8 and at -3 ticks 300.6; a sell mirrors this with 301.2 and
  // 299.4.
  const double price = quote.last_price.as_double() + (buy ? -ticks : ticks) * tick;
  // Puts the price back on the tick grid, since neither the sum of doubles nor the last price need
  // lie exactly on it.
  return std::round(price / tick) * tick;
}

TEST_P(SimBrokerSoakTest, EveryOrderEndsAsTheBrokerPushedItWithOneDealPerFill) {
  const size_t order_count = scaled(1000, 10000);
  Watchdog watchdog("the simulated broker order soak", std::chrono::seconds(1200));
  // Taken once the fixture's capture and the watchdog exist. Both are still alive at the final
  // comparison, so whatever they hold counts on both sides.
  const Census before = take_census();
  size_t fill_pushes = 0;
  size_t partial_pushes = 0;
  size_t deal_pushes = 0;
  size_t refused = 0;
  std::map<std::string, size_t> final_statuses;
  {
    auto broker = start_sim_broker(kPassword, 0, {"--push-rate", "50", "--quiet"});
    // Declared before the tap so that it outlives it: the proxy's thread calls record until the
    // tap's destructor has joined it.
    Ledger ledger;
    FaultProxy tap(broker->port(), [&ledger](uint64_t, const auto& header, auto payload) {
      ledger.record(header, payload);
    });
    // The gateway connects to the tap, not to the broker. The tap records a push before passing it
    // on, so the ledger is never behind what the gateway has received.
    point_gateways_at(tap.port(), kPassword);
    auto gateway = std::make_unique<FutuGateway>(securities, "futu");
    gateway->set_trade_mode(GetParam());
    // limit_near dereferences the security's quote, so no order may be made before each security
    // has one.
    ASSERT_TRUE(wait_until([&] {
      for (const auto& s : securities) {
        if (!gateway->quote.get(s)) return false;
      }
      return true;
    }));

    // The seeds are fixed, one per mode, but runs can still differ: a forced side takes no draw,
    // and whether it is forced depends on the fills so far.
    std::mt19937_64 rng(live() ? 12 : 11);
    std::map<std::string, mt::OrderPtr> placed;
    std::vector<std::string> ids;
    // The side leans against the position the fills so far have built, so
    // that the account's buying power lasts.
    auto position_of = [&](const mt::SecurityPtr& security) {
      double lots = 0;
      for (const auto& [id, order] : placed) {
        if (order->security() != security) continue;
        const double filled = order->filled_quantity().as_double();
        lots += order->direction() == mt::Direction::LONG ? filled : -filled;
      }
      return lots;
    };
    std::vector<double> leaning(securities.size());
    for (size_t i = 0; i < order_count; ++i) {
      const size_t which = i % securities.size();
      const auto& security = securities[which];
      // Every 64 orders, one turn for each security: at i = 64 the first is refreshed, at i = 65
      // the second. In between the last value is reused.
      if (i % 64 < securities.size()) leaning[which] = position_of(security);
      // Beyond 4 lots either way the side is forced back towards zero; within that range a coin
      // decides.
      const bool buy = leaning[which] > 4    ? false
                       : leaning[which] < -4 ? true
                                             : std::bernoulli_distribution(0.5)(rng);
      const bool market = std::bernoulli_distribution(0.6)(rng);
      const int lots = std::uniform_int_distribution<int>(1, 3)(rng);
      auto order = market ? make_order(security, lots, buy ? mt::Direction::LONG : mt::Direction::SHORT,
                                       mt::OrderType::MARKET)
                          : make_order(security, lots, buy ? mt::Direction::LONG : mt::Direction::SHORT,
                                       mt::OrderType::LIMIT,
                                       limit_near(*gateway->quote.get(security), buy, rng));
      const std::string id = gateway->place_order(order);
      if (id.empty()) {
        // The broker may still refuse for buying power: the order must then
        // be left as it was.
        ++refused;
        EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
        continue;
      }
      placed[id] = order;
      ids.push_back(id);
      if (std::bernoulli_distribution(0.2)(rng)) {
        // Picks among all orders accepted so far, the newest included, so a cancel can meet an
        // order that is open, partly filled or already finished.
        gateway->cancel_order(ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)]);
      }
    }
    // What is still open is cancelled; a cancellation that comes too late
    // for an order that filled meanwhile is refused, which is fine.
    auto all_final = [&] {
      auto pushed = ledger.orders();
      for (const auto& [id, order] : placed) {
        // An order the broker has not pushed yet counts as open.
        auto it = pushed.find(id);
        if (it == pushed.end() || !is_final(it->second.status)) return false;
      }
      return true;
    };
    for (const auto& [id, o] : ledger.orders()) {
      if (!is_final(o.status)) gateway->cancel_order(id);
    }
    ASSERT_TRUE(wait_until(all_final, 60s));

    const auto pushed = ledger.orders();
    const auto broker_deals = ledger.deals();
    for (const auto& [id, o] : pushed) {
      fill_pushes += o.fill_pushes;
      partial_pushes += o.partial_pushes;
      ++final_statuses[o.status];
    }
    deal_pushes = broker_deals.size();
    // Three fill pushes of one order mean three deals on the simulated account. On the real one
    // the distinct deal pushes decide instead.
    const size_t expected_deals = live() ? deal_pushes : fill_pushes;
    auto matches = [&](const std::string& id, const mt::Order& order) {
      // at() cannot throw for a placed order: all_final has already seen a push for each.
      const Ledger::Order& o = pushed.at(id);
      return order.status() == quayside::convert_orderstatus_futu2mr(o.status) &&
             order.filled_quantity().as_double() == lots_of(o.code, o.dealt_qty) &&
             order.filled_avg_price().as_double() == o.avg_price;
    };
    ASSERT_TRUE(wait_until([&] {
      // Only a lower bound, to end the wait; the exact comparison after it catches surplus deals.
      if (gateway->deals.size() < expected_deals) return false;
      for (const auto& [id, order] : placed) {
        if (!matches(id, *order)) return false;
      }
      return true;
    })) << gateway->deals.size() << " deals of " << expected_deals;

    EXPECT_EQ(gateway->deals.size(), expected_deals);
    std::map<std::string, size_t> deals_per_order;
    for (const auto& deal : gateway->deals.values()) {
      ++deals_per_order[deal->orderid];
      // Deals of the simulated account must carry this id prefix, and those of the real one must
      // not.
      EXPECT_EQ(deal->dealid.rfind("futu-sim-deal-", 0) == 0, !live()) << deal->dealid;
      if (live()) {
        auto it = broker_deals.find(deal->dealid);
        ASSERT_NE(it, broker_deals.end()) << deal->dealid;
        EXPECT_EQ(deal->orderid, it->second.orderid);
        EXPECT_EQ(deal->filled_quantity.as_double(),
                  lots_of(deal->security->code(), it->second.qty));
        EXPECT_EQ(deal->filled_avg_price.as_double(), it->second.price);
      }
    }
    if (!live()) {
      // An order without deals reads as 0 here, which must match an order with no fill pushes.
      for (const auto& [id, o] : pushed) EXPECT_EQ(deals_per_order[id], o.fill_pushes) << id;
    }
    EXPECT_EQ(output.count_containing("[place_order]("), refused);
    // Under one in twenty: of 1000 orders, at most 49 may be refused.
    EXPECT_LT(refused, order_count / 20) << output.text();
    EXPECT_EQ(output.count_containing("[process_"), 0u) << output.text();
    EXPECT_EQ(output.text().find(kPassword), std::string::npos);

    // The gateway goes first, so the broker's exit is not a lost connection to it. The tap and the
    // ledger last until the end of the block, before the census is compared.
    gateway->close();
    gateway.reset();
    EXPECT_EQ(broker->terminate(10s), 0);
    for (const std::string& line : broker->lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(settles_to(before)) << "before: " << before << "; after: " << take_census();
  std::string endings;
  for (const auto& [status, n] : final_statuses) endings += " " + status + " " + std::to_string(n);
  std::fprintf(stderr,
               "%s: orders %zu (refused %zu), order pushes with fills %zu (of them partial %zu), "
               "deal pushes %zu; orders ended:%s\n",
               live() ? "real account" : "simulated account", order_count, refused, fill_pushes,
               partial_pushes, deal_pushes, endings.c_str());
}

INSTANTIATE_TEST_SUITE_P(TradeModes, SimBrokerSoakTest,
                         ::testing::Values(mt::TradeMode::SIMULATE, mt::TradeMode::LIVETRADE),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must be unique.
                           return info.param == mt::TradeMode::SIMULATE ? "SimulatedAccount"
                                                                        : "RealAccount";
                         });

TEST(ManyGatewaysTest, TwentyGatewaysOnOneBrokerAtOnceLeaveNothingBehind) {
  constexpr size_t kGateways = 20;
  Watchdog watchdog("twenty gateways on one broker", std::chrono::seconds(300));
  StdoutCapture output;
  std::vector<mt::SecurityPtr> securities = {make_stock("HK.00700", kTencentLot),
                                             make_stock("US.AAPL", 1)};
  const Census before = take_census();
  {
    auto broker = start_sim_broker(kPassword, 0, {"--push-rate", "100", "--quiet"});
    point_gateways_at(broker->port(), kPassword);
    // Sized up front so that each thread fills its own slot and the vector never reallocates under
    // them.
    std::vector<std::unique_ptr<FutuGateway>> gateways(kGateways);
    // Runs the work for every index on a thread of its own and joins them all, so one phase is
    // over on every gateway before the next begins.
    auto on_every_gateway = [&](const std::function<void(size_t)>& work) {
      std::vector<std::thread> threads;
      for (size_t i = 0; i < kGateways; ++i) threads.emplace_back(work, i);
      for (auto& t : threads) t.join();
    };
    on_every_gateway([&](size_t i) {
      gateways[i] = std::make_unique<FutuGateway>(securities, "futu-" + std::to_string(i));
      // Odd indexes trade live, even ones simulated, ten of each on the one broker.
      gateways[i]->set_trade_mode(i % 2 ? mt::TradeMode::LIVETRADE : mt::TradeMode::SIMULATE);
    });
    const Census connected = take_census();
    // At least two more threads per gateway, 40 in all. The threads that built the gateways are
    // already joined and do not inflate the count.
    EXPECT_GE(connected.threads, before.threads + 2 * kGateways);
    on_every_gateway([&](size_t i) {
      FutuGateway& g = *gateways[i];
      EXPECT_TRUE(wait_until([&] { return g.quote.get(securities[1]) != nullptr; }));
      auto order = make_order(securities[1], 1, mt::Direction::LONG, mt::OrderType::MARKET);
      EXPECT_FALSE(g.place_order(order).empty());
      // The status changes only if this gateway's own order pushes reach it while the other
      // nineteen trade too.
      EXPECT_TRUE(wait_until([&] { return order->status() == mt::OrderStatus::FILLED; }));
      EXPECT_TRUE(g.get_broker_balance());
    });
    on_every_gateway([&](size_t i) { gateways[i]->close(); });
    gateways.clear();
    EXPECT_EQ(output.count_containing("failed"), 0u) << output.text();
    EXPECT_EQ(broker->terminate(10s), 0);
  }
  // Compared outside the block, when the gateways and the broker object are gone; the capture and
  // the watchdog are still there, as they were at the baseline.
  EXPECT_TRUE(settles_to(before)) << "before: " << before << "; after: " << take_census();
}

}  // namespace
}  // namespace reliability
