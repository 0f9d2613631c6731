// SPDX-License-Identifier: Apache-2.0
// What goes wrong: a wrong unlock password, the request limits, and a broker
// process that dies or stops under the gateway.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "broker_fixture.h"
#include "futu/context.h"

namespace e2e {
namespace {

using mt::TradeMode;

// Subjects the gateway to refusals and lost brokers, and checks that they end in an empty id, a
// false result or a printed line instead of a hang. Printed text is captured from stdout, while
// the broker's own lines show whether a refusal came from its side. The tests that lose the broker
// first shorten the request timeout to 1500 ms. Where a call could block, it runs through
// std::async so that the test can put a bound on the wait.
TEST_F(BrokerFixture, AWrongUnlockPasswordLeavesOnlyTheSimulatedAccount) {
  const std::string wrong = "not-the-password-42";
  start_broker({}, wrong);
  auto tencent = hk_stock("HK.00700", 100);
  testing::internal::CaptureStdout();
  std::string live_id, simulated_id;
  {
    quayside::FutuGateway gateway({tencent}, "futu");
    gateway.set_trade_mode(TradeMode::LIVETRADE);
    live_id = gateway.place_order(market_order(tencent, 1));
    gateway.set_trade_mode(TradeMode::SIMULATE);
    simulated_id = gateway.place_order(market_order(tencent, 1));
    gateway.close();
  }
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(live_id.empty());
  EXPECT_FALSE(simulated_id.empty());
  EXPECT_NE(printed.find("wrong password"), std::string::npos) << printed;
  EXPECT_NE(printed.find("needs unlock_trade first"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(wrong), std::string::npos);
  EXPECT_EQ(printed.find(password()), std::string::npos);
  EXPECT_TRUE(broker().wait_for_line("unlock refused: wrong password", kWaitLimit));
}

// The SDK keeps the broker's placement limit itself: the sixteenth
// placement in 30 s fails before it reaches the broker (it cannot wait the
// 30 s within its time limit). With the SDK's limits off the broker
// refuses it; with the broker's off too it goes through.
TEST_F(BrokerFixture, TheSixteenthPlacementInThirtySecondsIsRefused) {
  // The fourth pairing, SDK limits on and broker limits off, is absent: the SDK refuses first, so
  // the broker's setting would make no difference.
  struct Case {
    bool sdk_limits;
    bool broker_limits;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    // Labels a failure with the two flags, for example 01 for SDK limits off and broker limits on.
    SCOPED_TRACE(std::to_string(c.sdk_limits) + std::to_string(c.broker_limits));
    if (c.sdk_limits) {
      ::unsetenv("FUTU_SDK_REQUEST_LIMITS");
    } else {
      ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1);
    }
    start_broker(c.broker_limits ? std::vector<std::string>{}
                                 : std::vector<std::string>{"--no-rate-limits"});
    auto tencent = hk_stock("HK.00700", 100);
    quayside::FutuGateway gateway({tencent}, "futu");
    gateway.set_trade_mode(TradeMode::SIMULATE);
    // Uses up the allowance of 15; these placements and the next one must all fall within the same
    // 30 s for the limit to apply.
    for (int i = 0; i < 15; ++i) {
      ASSERT_FALSE(gateway.place_order(limit_order(tencent, 1, 300.0)).empty())
          << i << broker_output();
    }
    testing::internal::CaptureStdout();
    const std::string sixteenth = gateway.place_order(limit_order(tencent, 1, 300.0));
    const std::string printed = testing::internal::GetCapturedStdout();
    // The id is empty when either limit is on: cases 11 and 01 expect a refusal, case 00 expects
    // an id.
    EXPECT_EQ(sixteenth.empty(), c.sdk_limits || c.broker_limits) << broker_output();
    // With the SDK's limit on, the evidence is in the gateway's output, because the request does
    // not get as far as the broker.
    if (c.sdk_limits) {
      EXPECT_NE(printed.find("failed: placement limit of 15 in 30 s for account 2001000002: "
                             "next allowed in "),
                std::string::npos)
          << printed;
    } else if (c.broker_limits) {
      EXPECT_TRUE(broker().wait_for_line("Trd_PlaceOrder refused: too frequent", kWaitLimit));
    }
    gateway.close();
  }
  ::unsetenv("FUTU_SDK_REQUEST_LIMITS");
}

// Stops the broker so that a request waits, kills it while the request is
// in flight, and checks that every operation afterwards fails with a clear
// result rather than hanging.
TEST_F(BrokerFixture, ABrokerKilledInTheMiddleFailsEveryOperationAndCloseReturns) {
  futu::set_request_timeout(std::chrono::milliseconds(1500));
  start_broker();
  auto tencent = hk_stock("HK.00700", 100), mhi = hk_future("HK.MHImain");
  auto gateway = std::make_unique<quayside::FutuGateway>(
      std::vector<mt::SecurityPtr>{tencent, mhi}, "futu");
  gateway->set_trade_mode(TradeMode::LIVETRADE);
  // Shows that the balance request works on a healthy connection, so the later failures can be put
  // down to the lost broker.
  ASSERT_TRUE(gateway->get_broker_balance());

  testing::internal::CaptureStdout();
  ASSERT_TRUE(broker().freeze(kWaitLimit));
  auto in_flight = std::async(std::launch::async, [&] { return gateway->get_broker_balance(); });
  // Gives the other thread time to send its request. At 200 ms it is well inside the 1500 ms
  // timeout, so the kill, not the timeout, should end the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  broker().kill_now();
  ASSERT_EQ(in_flight.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_FALSE(in_flight.get());

  // The operations run in order on one other thread, so a single wait covers them all, close
  // included.
  auto afterwards = std::async(std::launch::async, [&] {
    EXPECT_TRUE(gateway->place_order(market_order(tencent, 1)).empty());
    EXPECT_FALSE(gateway->get_all_broker_positions());
    EXPECT_FALSE(gateway->get_recent_bar(tencent));
    EXPECT_FALSE(gateway->get_recent_capital_distribution(tencent));
    // History may fail either by returning no bars or by throwing; both are accepted, and only
    // returned bars fail the test.
    try {
      EXPECT_TRUE(gateway->req_historical_bars(mhi, 100, "1Min", mt::DateTime::now()).empty());
    } catch (const std::exception& e) {
      SUCCEED() << "history failed with: " << e.what();
    }
    // This call gives no result to check here; its failure is looked for in the printed text
    // below.
    gateway->cancel_order("5000001");
    gateway->close();
  });
  ASSERT_EQ(afterwards.wait_for(kWaitLimit), std::future_status::ready) << "an operation hung";
  // Rethrows an exception that escaped the operations, which would otherwise go unnoticed.
  afterwards.get();
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  // These are matched as literal text, so rewording a gateway message means changing it here too.
  // The capital distribution and history calls are checked by their results alone.
  for (const char* op : {"[get_broker_balanc] failed: ", "[place_order](",
                         "[get_all_broker_positions] failed: ", "[get_recent_bar](HK.00700) failed: ",
                         "[cancel_order](5000001"}) {
    EXPECT_NE(printed.find(op), std::string::npos) << op << "\n" << printed;
  }
  EXPECT_NE(printed.find("lost"), std::string::npos) << printed;
  // Both async tasks have finished by now, so nothing still uses the gateway when it is destroyed.
  gateway.reset();
}

TEST_F(BrokerFixture, ABrokerStoppedWithConnectionsOpenExitsCleanly) {
  futu::set_request_timeout(std::chrono::milliseconds(1500));
  start_broker();
  auto tencent = hk_stock("HK.00700", 100);
  quayside::FutuGateway gateway({tencent}, "futu");
  gateway.set_trade_mode(TradeMode::SIMULATE);
  ASSERT_FALSE(gateway.place_order(limit_order(tencent, 1, 300.0)).empty());
  auto status = broker().terminate(kWaitLimit);
  ASSERT_TRUE(status) << "the broker had to be killed\n" << broker_output();
  // The value is a raw wait status: the broker must have exited by itself with code 0, and death
  // by a signal does not count.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << broker_output();
  EXPECT_TRUE(broker().wait_for_line("stopped", kWaitLimit));
  EXPECT_FALSE(gateway.get_broker_balance());
  gateway.close();
}

}  // namespace
}  // namespace e2e
