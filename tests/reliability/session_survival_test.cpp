// SPDX-License-Identifier: Apache-2.0
// Sessions that survive OpenD, end to end: the gateway against the
// simulated broker process while it restarts (SIGUSR1: every connection
// dropped and the unlock forgotten while orders go on filling), is replaced
// by a fresh one on the same port, goes away for good, or flaps, in the
// clear or encrypted. The SDK reconnects by itself: afterwards the
// gateway's orders and deals agree with the broker's, quotes flow, the
// unlock is back, and nothing is left behind.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "census.h"
#include "futu/context.h"
#include "gateway_test_names.h"
#include "merrow_trader/order.h"
#include "quayside/futu_gateway.h"
#include "scale.h"
#include "sim_broker.h"
#include "test_keys.h"

namespace reliability {
namespace {

using Link = futu::ConnectionState::Link;

constexpr const char* kPassword = "reliability-unlock-7730";
// Bounds for what the broker and the SDK take; a wait that runs into one is
// a failure, not slowness. The SDK waits at most 30 s between attempts.
constexpr auto kStepLimit = 20s;
constexpr auto kReturnLimit = 60s;

class SessionSurvivalTest : public ::testing::Test {
 protected:
  // A gateway connected to 127.0.0.1:`port` in the live trade mode, once
  // the broker's quotes reach it.
  std::unique_ptr<FutuGateway> connect(int port) {
    point_gateways_at(port, kPassword);
    auto gateway = std::make_unique<FutuGateway>(securities, "futu");
    gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
    EXPECT_TRUE(wait_until([&] { return gateway->quote.get(tencent) != nullptr; }, kStepLimit));
    return gateway;
  }

  static bool both(const FutuGateway& gateway, Link link) {
    const auto states = gateway.connection_states();
    return states.quote.link == link && states.trade.link == link;
  }

  // True once a quote other than `seen` reaches the gateway.
  static bool new_quote(FutuGateway& gateway, const mt::SecurityPtr& security,
                        const std::shared_ptr<const mt::Quote>& seen) {
    return wait_until([&] { return gateway.get_quote(security) != seen; }, kStepLimit);
  }

  // The broker's fills of `orderid` (one line each).
  static size_t broker_fills(const sim_broker::BrokerProcess& broker, const std::string& orderid) {
    size_t n = 0;
    for (const std::string& line : broker.lines()) {
      n += line.rfind("order " + orderid + " Filled_", 0) == 0;
    }
    return n;
  }

  // The broker's lines "connection N opened from ...", and how many of
  // them say the connection is encrypted.
  static std::pair<size_t, size_t> opened(const sim_broker::BrokerProcess& broker) {
    size_t all = 0, encrypted = 0;
    for (const std::string& line : broker.lines()) {
      if (line.find(" opened from ") == std::string::npos) continue;
      ++all;
      encrypted += line.find(", encrypted") != std::string::npos;
    }
    return {all, encrypted};
  }

  // Kept for the life of the test: the SDK's lines are part of what it
  // checks.
  StdoutCapture output;
  mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  mt::SecurityPtr tracker = make_stock("HK.02800", 500);
  std::vector<mt::SecurityPtr> securities = {tencent, tracker};
};

TEST_F(SessionSurvivalTest, ARestartWhileAnOrderFillsLeavesTheGatewayAgreeingWithTheBroker) {
  auto broker = start_sim_broker(kPassword, 0, {"--restart-pause-ms", "2000"});
  auto gateway = connect(broker->port());
  const auto last_quote = gateway->get_quote(tencent);
  // More than the book holds at once: it fills in parts, some of them
  // while nobody is connected.
  auto order = make_order(tracker, 200, mt::Direction::LONG, mt::OrderType::MARKET);
  const std::string id = gateway->place_order(order);
  ASSERT_NE(id, "") << output.text();
  ASSERT_EQ(::kill(broker->pid(), SIGUSR1), 0);
  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::RECONNECTING); }, kStepLimit));

  // During the outage a request fails at once, saying so.
  EXPECT_FALSE(gateway->get_broker_balance());
  EXPECT_TRUE(output.wait_for_lines("lost: closed by OpenD; reconnecting")) << output.text();

  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::CONNECTED); }, kReturnLimit))
      << output.text();
  EXPECT_TRUE(output.wait_for_lines("restored after", 2)) << output.text();
  ASSERT_TRUE(wait_until([&] { return order->status() == mt::OrderStatus::FILLED; }, kStepLimit))
      << output.text();
  // Every fill the broker made is one deal, none twice, and they add up.
  ASSERT_TRUE(wait_until([&] { return deals_of(*gateway, id).size() == broker_fills(*broker, id); },
                         kStepLimit));
  std::set<std::string> ids;
  double filled = 0;
  for (const auto& deal : deals_of(*gateway, id)) {
    EXPECT_TRUE(ids.insert(deal->dealid).second) << deal->dealid;
    filled += deal->filled_quantity.as_double();
  }
  EXPECT_EQ(filled, 200.0);
  EXPECT_EQ(order->filled_quantity().as_double(), 200.0);

  // Quotes flow again, and the unlock and the order pushes are back: a
  // live order is taken and its pushes arrive.
  EXPECT_TRUE(new_quote(*gateway, tencent, last_quote));
  auto after = make_order(tencent, 1, mt::Direction::LONG, mt::OrderType::LIMIT, 300.0);
  ASSERT_NE(gateway->place_order(after), "") << output.text();
  EXPECT_TRUE(wait_until([&] { return after->status() == mt::OrderStatus::SUBMITTED; },
                         kStepLimit));
  gateway->close();
  EXPECT_TRUE(both(*gateway, Link::CLOSED));
}

// An encrypting OpenD restarted: every new connection says InitConnect
// under the key read when the contexts opened (the gateway's copy of the
// file is gone by then) and seals its packets with the new connection's
// AES key; quotes, the unlock and a cancel to the placing account work
// again.
TEST_F(SessionSurvivalTest, AnEncryptedSessionSurvivesARestartWithTheKeyReadOnce) {
  opend::testing::TempDir dir;
  const std::string broker_key = opend::testing::write_test_key(dir.file("opend.pem"));
  const std::string gateway_key = dir.file("gateway.pem");
  std::filesystem::copy_file(broker_key, gateway_key);
  auto broker =
      start_sim_broker(kPassword, 0, {"--restart-pause-ms", "1000", "--rsa-key-file", broker_key});
  ::setenv("FUTU_SDK_RSA_KEY_FILE", gateway_key.c_str(), 1);
  auto gateway = connect(broker->port());
  ::unsetenv("FUTU_SDK_RSA_KEY_FILE");
  std::filesystem::remove(gateway_key);
  const auto last_quote = gateway->get_quote(tencent);

  ASSERT_EQ(::kill(broker->pid(), SIGUSR1), 0);
  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::RECONNECTING); }, kStepLimit));
  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::CONNECTED); }, kReturnLimit))
      << output.text();
  EXPECT_TRUE(output.wait_for_lines("; unlocked;")) << output.text();
  EXPECT_TRUE(new_quote(*gateway, tencent, last_quote)) << output.text();

  auto order = make_order(tencent, 1, mt::Direction::LONG, mt::OrderType::LIMIT, 300.0);
  const std::string id = gateway->place_order(order);
  ASSERT_NE(id, "") << output.text();
  ASSERT_TRUE(wait_until([&] { return order->status() == mt::OrderStatus::SUBMITTED; },
                         kStepLimit));
  gateway->cancel_order(id);
  // The broker takes a cancel only in the account that holds the order.
  EXPECT_TRUE(broker->wait_for_line("order " + id + " Cancelled_All by connection", kStepLimit))
      << output.text();
  EXPECT_TRUE(wait_until([&] { return order->status() == mt::OrderStatus::CANCELLED; },
                         kStepLimit));
  gateway->close();
  const auto [all, encrypted] = opened(*broker);
  EXPECT_GE(all, 4u);  // the quote and the trade context, before and after
  EXPECT_EQ(encrypted, all);
}

TEST_F(SessionSurvivalTest, AFreshBrokerGetsTheSubscriptionsAndTheUnlockAndHasNothingToCatchUp) {
  auto broker = start_sim_broker(kPassword);
  const int port = broker->port();
  auto gateway = connect(port);
  const auto last_quote = gateway->get_quote(tencent);
  broker->kill_now();
  broker.reset();
  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::RECONNECTING); }, kStepLimit));
  broker = start_sim_broker(kPassword, port);
  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::CONNECTED); }, kReturnLimit))
      << output.text();
  EXPECT_TRUE(new_quote(*gateway, tencent, last_quote));
  EXPECT_TRUE(output.wait_for_lines("caught up 0 order pushes and 0 deal pushes")) << output.text();
  EXPECT_TRUE(output.wait_for_lines("; unlocked;")) << output.text();
  auto order = make_order(tencent, 1, mt::Direction::LONG, mt::OrderType::LIMIT, 300.0);
  ASSERT_NE(gateway->place_order(order), "") << output.text();
  EXPECT_EQ(gateway->orders.values().size(), 1u);
  gateway->close();
}

TEST_F(SessionSurvivalTest, CloseWhileReconnectingReturnsWithinASecond) {
  const Census before = take_census();
  {
    auto broker = start_sim_broker(kPassword);
    auto gateway = connect(broker->port());
    broker->kill_now();
    ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::RECONNECTING); }, kStepLimit));
    const auto started = std::chrono::steady_clock::now();
    gateway->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(both(*gateway, Link::CLOSED));
  }
  EXPECT_TRUE(settles_to(before)) << "before: " << before << "; after: " << take_census();
}

// An OpenD going up and down every 200 ms: the contexts keep one receiving
// thread each and no descriptor or memory piles up.
TEST_F(SessionSurvivalTest, AFlappingBrokerLeavesThreadsDescriptorsAndMemoryWhereTheyWere) {
  auto broker = start_sim_broker(kPassword, 0, {"--restart-pause-ms", "100"});
  auto gateway = connect(broker->port());
  const Census connected = take_census();
  const size_t resident = resident_bytes();
  const auto flapping = std::chrono::seconds(scaled(20, 60));
  for (const auto until = std::chrono::steady_clock::now() + flapping;
       std::chrono::steady_clock::now() < until;) {
    ASSERT_EQ(::kill(broker->pid(), SIGUSR1), 0);
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(wait_until([&] { return both(*gateway, Link::CONNECTED); }, kReturnLimit))
      << output.text();
  EXPECT_TRUE(settles_to(connected)) << "connected: " << connected << "; after: "
                                     << take_census();
  if (resident_memory_tells_growth()) {
    EXPECT_LT(resident_bytes(), resident + (32u << 20));
  }
  // The attempts that failed for one reason got one line, not one each.
  EXPECT_LT(output.count_containing("failed: OpenD at"), 10u) << output.text();
  gateway->close();
}

}  // namespace
}  // namespace reliability
