// SPDX-License-Identifier: Apache-2.0
// FutuFuturesGateway: its own entry, the futures trade context, settings
// kept from the base, everything else inherited.
#include "quayside/futu_futures_gateway.h"

#include <string>

#include "context_access.h"
#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/config.h"
#include "merrow_trader/errors.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using testing::GatewayHarness;
using testing::make_futures;
using testing::make_order;
using testing::placement_reply;

// Checks what sets the futures gateway apart from its base, and that the inherited order path
// still works through it. The fixture gives the Futufutures entry a scripted broker of its own
// while the Futu entry keeps the harness's, so traffic sent through the wrong entry shows up on
// the wrong broker. Each test builds a gateway, which connects during construction, and then looks
// at the requests, connections and printed lines. TearDown also checks the futures broker for
// protocol faults.
class FuturesGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { harness.set_entry("Futufutures", futures_broker); }
  void TearDown() override { testing::expect_no_protocol_faults(futures_broker); }

  GatewayHarness harness;  // "Futu" stays on harness.broker()
  scripted::ScriptedBroker futures_broker;
  mt::SecurityPtr hsi = make_futures("HK.HSImain", "20240627", 50);
};

TEST_F(FuturesGatewayTest, ConnectsThroughItsOwnEntryAndFuturesContext) {
  futures_broker.respond("unlock_trade", [](const scripted::ReceivedRequest&) {
    return scripted::Reply::message("unlock success");
  });
  auto gateway = harness.make_gateway<FutuFuturesGateway>({hsi});

  // Silence on the Futu broker shows that no connection was made through the base's entry.
  EXPECT_TRUE(harness.broker().requests().empty());
  EXPECT_EQ(harness.broker().connection_count(scripted::QUOTE), 0u);
  EXPECT_EQ(futures_broker.connection_count(scripted::QUOTE), 1u);
  EXPECT_EQ(futures_broker.connection_count(scripted::FUTURE_TRADE), 1u);
  // The gateway holds its trade context by a base type, so the cast is what tells the futures
  // context from the securities one.
  EXPECT_NE(dynamic_cast<futu::OpenFutureTradeContext*>(&ContextAccess::trade(*gateway)),
            nullptr);
  const auto unlocks = futures_broker.requests("unlock_trade");
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].context, scripted::FUTURE_TRADE);
  EXPECT_EQ(unlocks[0].arg("pwd_md5"), harness.password_md5());
  // The FUTUFUTURES prefix is printed by base class code, which works because the connections are
  // opened from the derived constructor's body.
  EXPECT_THAT(
      harness.output().lines(),
      ElementsAre("FUTUFUTURES successfully connected to Quote and Orderbook.",
                  "Successfully subscribed K_1M, QUOTE, and ORDER_BOOK for [" +
                      hsi->to_string() + "]",
                  "(0, 'unlock success')",
                  "FUTUFUTURES successfully connected to Order and Deal."));
}

// The futures constructor passes pass_settings as false, so risk_limit is dropped while
// trading_sessions is picked out of the options separately.
TEST_F(FuturesGatewayTest, NamedSettingsStayOutOfTheBaseButTradingSessionsIsKept) {
  mt::GatewayOptions options;
  options.settings = {{"trading_sessions", "09:15-16:30"}, {"risk_limit", 5}};
  auto gateway = harness.make_gateway<FutuFuturesGateway>({hsi}, options);
  EXPECT_TRUE(gateway->settings().empty());
  EXPECT_EQ(gateway->trading_sessions(), mt::Value("09:15-16:30"));
  EXPECT_EQ(gateway->fees()->name(), "BaseFees");
}

TEST_F(FuturesGatewayTest, ClassAttributes) {
  auto gateway = harness.make_gateway<FutuFuturesGateway>({hsi});
  EXPECT_EQ(gateway->name(), "FUTUFUTURES");
  EXPECT_EQ(FutuFuturesGateway::DESCRIPTION, "Futu futures gateway");
  // The instance must answer with the futures rate, not the 0.0098 that the base class declares.
  EXPECT_DOUBLE_EQ(gateway->short_interest_rate(), 0.0);
  EXPECT_DOUBLE_EQ(FutuGateway::SHORT_INTEREST_RATE, 0.0098);
  EXPECT_THAT(gateway->kl_allowed(), ElementsAre("1Day", "1Min"));
}

// The subscription is sent before the trade context is created, so a refusal must leave no futures
// trade connection behind.
TEST_F(FuturesGatewayTest, RefusedSubscriptionNeverOpensTheFuturesContext) {
  futures_broker.reply("subscribe", scripted::Reply::refuse("no quote right"));
  EXPECT_THROW(harness.make_gateway<FutuFuturesGateway>({hsi}), mt::ValueError);
  EXPECT_EQ(futures_broker.connection_count(scripted::FUTURE_TRADE), 0u);
}

TEST_F(FuturesGatewayTest, MissingEntryFailsAtThePasswordRead) {
  harness.remove_entry("Futufutures");
  try {
    harness.make_gateway<FutuFuturesGateway>({hsi});
    FAIL() << "constructed without a Futufutures entry";
  } catch (const mt::RuntimeError& e) {
    // The listed sections are those that remain once Futufutures is removed.
    EXPECT_STREQ(e.what(),
                 "GATEWAYS['Futufutures'] is missing. Looked in the settings made in "
                 "the program: its sections are [Futu], [Futucrypto].");
  }
  EXPECT_TRUE(futures_broker.requests().empty());
}

TEST_F(FuturesGatewayTest, InheritsTradeModeAndOrderEntry) {
  auto gateway = harness.make_gateway<FutuFuturesGateway>({hsi});
  EXPECT_THROW(gateway->set_trade_mode(mt::TradeMode::BACKTEST),
               mt::ValueError);
  // An order needs a trade environment, so the mode is set before place_order.
  gateway->set_trade_mode(mt::TradeMode::SIMULATE);
  futures_broker.reply("place_order", placement_reply("7201"));
  EXPECT_EQ(gateway->place_order(make_order(hsi, 2)), "7201");
  const auto sent = futures_broker.requests("place_order");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::FUTURE_TRADE);
  // The inherited path rewrites the main contract to a dated one: HK.HSImain with the date
  // 20240627 goes out as HK.HSI2406, the year and month taking the place of "main".
  EXPECT_EQ(sent[0].arg("code"), futu::Cell("HK.HSI2406"));
  EXPECT_EQ(sent[0].arg("qty"), futu::Cell(2.0));
  EXPECT_EQ(sent[0].arg("trd_env"), futu::Cell("SIMULATE"));
}

}  // namespace
}  // namespace quayside
