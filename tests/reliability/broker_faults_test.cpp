// SPDX-License-Identifier: Apache-2.0
// Faults end to end: the gateway against the simulated broker process,
// killed in the middle of a request and in the middle of a push stream,
// its connections reset, half a packet and then silence, a broker that
// answers later than the SDK's time limit, and a broker that restarts. With
// the SDK's reconnection off (FUTU_SDK_RECONNECT=0; session_survival_test
// has it on), nothing reconnects; every operation afterwards fails with a
// printed line that names it and the reason, none hangs, close returns,
// and once the gateway is gone the process holds no more threads or
// descriptors than before it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "census.h"
#include "fault_proxy.h"
#include "futu/context.h"
#include "gateway_test_names.h"
#include "gateway_test_support.h"
#include "merrow_trader/order.h"
#include "quayside/futu_gateway.h"
#include "sim_broker.h"
#include "watchdog.h"

namespace reliability {
namespace {

constexpr auto kRequestLimit = 400ms;
constexpr const char* kPassword = "reliability-unlock-5521";
// The proxy's connections in the order a gateway opens them.
constexpr uint64_t kQuoteConnection = 1;
constexpr uint64_t kTradeConnection = 2;

class BrokerFaultTest : public ::testing::Test {
 protected:
  BrokerFaultTest() {
    futu::set_request_timeout(kRequestLimit);
    ::setenv("FUTU_SDK_RECONNECT", "0", 1);
  }
  ~BrokerFaultTest() override {
    ::unsetenv("FUTU_SDK_RECONNECT");
    futu::set_request_timeout(10s);
  }

  // Runs `scenario`, which makes its brokers, proxies and gateways and
  // drops them all, between two censuses that must agree.
  void expect_nothing_left(const std::function<void()>& scenario) {
    const Census before = take_census();
    scenario();
    EXPECT_TRUE(settles_to(before)) << "before: " << before << "; after: " << take_census();
  }

  // A gateway connected to 127.0.0.1:`port`, in the simulated trade mode,
  // once the broker's quotes for its first security reach it.
  std::unique_ptr<FutuGateway> connect(int port) {
    point_gateways_at(port, kPassword);
    auto gateway = std::make_unique<FutuGateway>(securities, "futu");
    gateway->set_trade_mode(mt::TradeMode::SIMULATE);
    EXPECT_TRUE(wait_until([&] { return gateway->quote.get(securities[0]) != nullptr; }));
    return gateway;
  }

  // Every kind of operation that asks the broker fails with a line naming
  // it and containing `reason`, leaves the order alone, and then close
  // returns; all of it within the watchdog's bound.
  void expect_clear_failures(FutuGateway& gateway, std::string_view reason) {
    Watchdog watchdog("an operation after a broker fault", 60s);
    output.clear();
    auto order = make_order(securities[0], 1);
    EXPECT_EQ(gateway.place_order(order), "");
    EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
    gateway.cancel_order("4000001");
    EXPECT_FALSE(gateway.get_broker_balance());
    EXPECT_FALSE(gateway.get_recent_bar(securities[0]));
    for (std::string_view operation :
         {"[place_order](", "[cancel_order](4000001) failed: ", "[get_broker_balanc] failed: ",
          "[get_recent_bar](HK.00700) failed: "}) {
      ASSERT_TRUE(output.wait_for_lines(operation)) << operation << "\n" << output.text();
      for (const std::string& line : output.lines_containing(operation)) {
        EXPECT_NE(line.find(reason), std::string::npos) << line;
      }
    }
    gateway.close();
  }

  // Kept for the life of the test, so that it is in both censuses.
  StdoutCapture output;
  std::vector<mt::SecurityPtr> securities = {make_stock("HK.00700", 100),
                                             make_stock("US.AAPL", 1)};
};

TEST_F(BrokerFaultTest, KilledInTheMiddleOfARequest) {
  expect_nothing_left([&] {
    auto broker = start_sim_broker(kPassword);
    auto gateway = connect(broker->port());
    ASSERT_TRUE(broker->freeze(5s));
    auto in_flight = std::async(std::launch::async, [&] { return gateway->get_broker_balance(); });
    std::this_thread::sleep_for(kRequestLimit / 4);
    broker->kill_now();
    ASSERT_EQ(in_flight.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(in_flight.get());
    expect_clear_failures(*gateway, "lost");
  });
}

TEST_F(BrokerFaultTest, KilledInTheMiddleOfAPushStream) {
  expect_nothing_left([&] {
    auto broker = start_sim_broker(kPassword, 0, {"--push-rate", "500"});
    auto gateway = connect(broker->port());
    broker->kill_now();
    expect_clear_failures(*gateway, "lost");
  });
}

TEST_F(BrokerFaultTest, ConnectionsReset) {
  expect_nothing_left([&] {
    auto broker = start_sim_broker(kPassword, 0, {"--push-rate", "100"});
    FaultProxy proxy(broker->port());
    auto gateway = connect(proxy.port());
    proxy.reset();
    expect_clear_failures(*gateway, "lost");
  });
}

TEST_F(BrokerFaultTest, HalfAPacketAndThenSilence) {
  // Once on the quote stream, in the middle of its pushes; once on the
  // trade connection, in the middle of a reply.
  for (uint64_t connection : {kQuoteConnection, kTradeConnection}) {
    SCOPED_TRACE(connection == kQuoteConnection ? "quote stream" : "trade reply");
    expect_nothing_left([&] {
      auto broker = start_sim_broker(kPassword, 0, {"--push-rate", "100"});
      FaultProxy proxy(broker->port());
      auto gateway = connect(proxy.port());
      proxy.cut_next_packet(connection);
      if (connection == kTradeConnection) {
        EXPECT_FALSE(gateway->get_broker_balance());  // its reply is the one cut
      }
      ASSERT_TRUE(proxy.wait_for_cut(5s));
      Watchdog watchdog("a request on a connection cut in a packet", 60s);
      output.clear();
      if (connection == kQuoteConnection) {
        EXPECT_FALSE(gateway->get_recent_bar(securities[0]));
        EXPECT_TRUE(output.wait_for_lines("[get_recent_bar](HK.00700) failed: request timed out"))
            << output.text();
      } else {
        EXPECT_EQ(gateway->place_order(make_order(securities[0], 1)), "");
        EXPECT_TRUE(output.wait_for_lines(") failed: request timed out")) << output.text();
      }
      gateway->close();
    });
  }
}

TEST_F(BrokerFaultTest, ABrokerSlowerThanTheTimeLimitThenCatchingUp) {
  expect_nothing_left([&] {
    auto broker = start_sim_broker(kPassword);
    FaultProxy proxy(broker->port());
    auto gateway = connect(proxy.port());
    Watchdog watchdog("requests to a slow broker", 60s);
    proxy.hold_broker();
    EXPECT_FALSE(gateway->get_broker_balance());
    EXPECT_EQ(gateway->place_order(make_order(securities[0], 1)), "");
    EXPECT_TRUE(output.wait_for_lines("failed: request timed out after 400 ms", 2))
        << output.text();
    // The late answers arrive now; neither may be taken for the answer to
    // a later request.
    proxy.release_broker();
    auto order = make_order(securities[0], 1);  // a limit far below the market
    const std::string id = gateway->place_order(order);
    ASSERT_NE(id, "");
    EXPECT_EQ(gateway->orders.get(id), order);
    // The broker's own pushes of the order may still pass through UNKNOWN
    // (SUBMITTING); they end at SUBMITTED.
    EXPECT_TRUE(wait_until([&] { return order->status() == mt::OrderStatus::SUBMITTED; }));
    EXPECT_TRUE(gateway->get_broker_balance());
    gateway->close();
  });
}

TEST_F(BrokerFaultTest, ABrokerThatRestartsIsNotReconnectedWithReconnectionOff) {
  expect_nothing_left([&] {
    auto broker = start_sim_broker(kPassword);
    const int port = broker->port();
    auto gateway = connect(port);
    broker->kill_now();
    broker.reset();
    auto restarted = start_sim_broker(kPassword, port);
    expect_clear_failures(*gateway, "lost");
    for (const std::string& line : restarted->lines()) {
      EXPECT_EQ(line.find("opened"), std::string::npos) << "the gateway reconnected: " << line;
    }
  });
}

}  // namespace
}  // namespace reliability
