// SPDX-License-Identifier: Apache-2.0
// FutuCryptoGateway's queries: unadjusted recent bars and positions under
// the broker's own codes, also where inherited operations reach them.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quayside/futu_crypto_gateway.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using testing::GatewayHarness;
using testing::make_commodity;
using testing::make_futures;

// Checks the crypto gateway's queries against scripted tables, both called directly and through
// the general operations built on them. This fixture registers no separate crypto broker, so quote
// and trade requests alike are recorded by the harness's broker. Each test queues its replies,
// runs the query, and then checks the converted result and, where it matters, the arguments sent.
scripted::Reply one_bar() {
  return scripted::Reply::ok(scripted::make_table(
      {"time_key", "open", "high", "low", "close", "volume"},
      {{"2024-06-03 10:15:00", 67000.5, 67100.0, 66950.0, 67050.25, 0.75}}));
}

class CryptoQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two securities are configured, so position rows can be told apart by whether the gateway
    // knows their code.
    gateway = harness.make_gateway<FutuCryptoGateway>({ether, mhi_main});
    gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
    harness.output().clear();
  }

  GatewayHarness harness;
  mt::SecurityPtr ether = make_commodity("CC.ETHUSD");
  // Configured, but crypto positions are never rewritten to main contracts.
  mt::SecurityPtr mhi_main = make_futures("HK.MHImain", "20240627");
  // Declared last and so destroyed first, while the harness it is connected to still exists.
  std::unique_ptr<FutuCryptoGateway> gateway;
};

TEST_F(CryptoQueriesTest, RecentBarsAreUnadjustedAlsoThroughRecentData) {
  harness.broker().reply("get_cur_kline", one_bar());
  // Each of the two calls below sends its own query, so each needs a reply.
  harness.broker().reply("get_cur_kline", one_bar());

  const auto bar = gateway->get_recent_bar(ether);
  const mt::RecentData data =
      gateway->get_recent_data(ether, {{"dfield", "kline"}});

  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->security, ether);
  EXPECT_EQ(bar->volume, mt::Value(0.75));
  // The result is a variant inside a variant. The outer alternative is asserted first, because
  // std::get throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<mt::RecentValue>(data));
  EXPECT_TRUE(std::holds_alternative<mt::Bar>(std::get<mt::RecentValue>(data)));
  const auto sent = harness.broker().requests("get_cur_kline");
  ASSERT_EQ(sent.size(), 2u);
  // Both requests must ask for unadjusted bars; the second shows that get_recent_data ends up with
  // the crypto choice as well.
  for (const auto& request : sent) {
    EXPECT_EQ(request.arg("code"), futu::Cell("CC.ETHUSD"));
    EXPECT_EQ(request.arg("ktype"), futu::Cell("K_1M"));
    EXPECT_EQ(request.arg("autype"), futu::Cell("NONE"));
  }
}

TEST_F(CryptoQueriesTest, PositionsKeepTheBrokersCodes) {
  // The rows cover three cases: a code that is not configured, a configured one, and a contract
  // month whose main contract is configured under another code.
  harness.broker().reply(
      "position_list_query",
      scripted::Reply::ok(scripted::make_table(
          {"code", "stock_name", "position_side", "cost_price", "qty"},
          {{"CC.BTCUSD", "Bitcoin", "LONG", 65000.0, 0.125},
           {"CC.ETHUSD", "Ether", "SHORT", 3500.0, 2.5},
           {"HK.MHI2406", "MHI Jun24", "LONG", 18000.0, 1}})));

  const auto positions = gateway->get_all_broker_positions();

  ASSERT_TRUE(positions.has_value());
  ASSERT_EQ(positions->size(), 3u);
  // Rows 0 and 2 match no configured code, so the gateway builds a Commodity for each, even for
  // the one that looks like a futures contract.
  for (size_t i : {size_t{0}, size_t{2}}) {
    const mt::Security& unknown = *(*positions)[i].security;
    SCOPED_TRACE(unknown.code());
    EXPECT_EQ(unknown.kind_name(), "Commodity");
    EXPECT_EQ(unknown.lot_size(), 1);
    EXPECT_EQ(unknown.exchange(), mt::Exchange::CRYPTO);
  }
  EXPECT_EQ((*positions)[0].security->code(), "CC.BTCUSD");
  EXPECT_EQ((*positions)[0].security->security_name(), "Bitcoin");
  EXPECT_EQ((*positions)[0].quantity, mt::Value(0.125));  // fractional kept
  // Compares pointers: a configured code must yield the caller's object, not an equal copy.
  EXPECT_EQ((*positions)[1].security, ether);  // the configured object
  EXPECT_EQ((*positions)[1].direction, mt::Direction::SHORT);
  // The month code has to survive; turning it into HK.MHImain would have matched the configured
  // contract.
  EXPECT_EQ((*positions)[2].security->code(), "HK.MHI2406");
  const auto sent = harness.broker().requests("position_list_query");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::CRYPTO_TRADE);
  EXPECT_EQ(sent[0].arg("trd_env"), futu::Cell("REAL"));
}

TEST_F(CryptoQueriesTest, BrokerPositionWalksTheCryptoPositions) {
  harness.broker().reply(
      "position_list_query",
      scripted::Reply::ok(scripted::make_table(
          {"code", "stock_name", "position_side", "cost_price", "qty"},
          {{"CC.BTCUSD", "Bitcoin", "LONG", 65000.0, 0.125}})));
  // Not configured in the gateway, and a different object from the one built for the position row,
  // so the lookup has to match on what the security is and not on its address.
  const auto bitcoin = std::make_shared<mt::Commodity>(
      mt::Security::Fields{.code = "CC.BTCUSD",
                           .security_name = "Bitcoin",
                           .lot_size = 1,
                           .exchange = mt::Exchange::CRYPTO});

  const auto position =
      gateway->get_broker_position(bitcoin, mt::Direction::LONG);

  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(position->quantity, mt::Value(0.125));
}

}  // namespace
}  // namespace quayside
