// SPDX-License-Identifier: Apache-2.0
// FutuCryptoGateway: its entry check, the crypto trade context, live-only
// trade mode, fractional quantities, pushes without lot sizes or simulated
// deals.
#include "quayside/futu_crypto_gateway.h"

#include <atomic>
#include <string>
#include <thread>

#include "context_access.h"
#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using testing::deal_frame;
using testing::deal_push;
using testing::GatewayHarness;
using testing::make_commodity;
using testing::make_futures;
using testing::make_order;
using testing::make_stock;
using testing::order_frame;
using testing::order_push;
using testing::placement_reply;
using testing::wait_until;

// Runs FutuCryptoGateway against two scripted brokers: one behind the default entry, and
// crypto_broker behind the gateway's own entry. The broker that records a request thus shows which
// entry was used. Order tests queue a reply first, then place the order, and compare the recorded
// request, the printed lines and the order's state with exact values. Pushes are handled apart
// from the test's thread, so tests that push after a placement wait for the effect before checking
// it. The last test calls the rounding function directly, with no broker.
class CryptoGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { harness.set_entry("Futucrypto", crypto_broker); }
  // Runs after the test body has returned, so a gateway local to the test is already destroyed
  // when the faults are checked.
  void TearDown() override { testing::expect_no_protocol_faults(crypto_broker); }

  // The output is cleared last, after connecting and setting the mode, so tests can compare
  // everything printed with just the lines their own calls cause.
  std::unique_ptr<FutuCryptoGateway> live_gateway() {
    auto gateway = harness.make_gateway<FutuCryptoGateway>({btc});
    gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
    harness.output().clear();
    return gateway;
  }

  GatewayHarness harness;  // "Futu" stays on harness.broker()
  scripted::ScriptedBroker crypto_broker;
  mt::SecurityPtr btc = make_commodity("CC.BTCUSD");
};

// The check has to come before any connection. Both brokers stay without requests, so the gateway
// neither falls back to the default entry nor connects first and fails later.
TEST_F(CryptoGatewayTest, MissingEntryFailsBeforeAnythingIsOpened) {
  // Undoes what SetUp registered, which is why the printed list of sections names only the two
  // remaining ones.
  harness.remove_entry("Futucrypto");
  try {
    harness.make_gateway<FutuCryptoGateway>({btc});
    FAIL() << "constructed without a Futucrypto entry";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "GATEWAYS['Futucrypto'] is missing; add FUTUCRYPTO_GATEWAY "
                 "to merrow_trader_config.");
  }
  EXPECT_TRUE(harness.broker().requests().empty());
  EXPECT_TRUE(crypto_broker.requests().empty());
  // The fixed message has where the entry was looked for beside it.
  EXPECT_THAT(harness.output().lines(),
              ::testing::ElementsAre("Looked in the settings made in the program: "
                                     "its sections are [Futu], [Futufutures]."));
}

TEST_F(CryptoGatewayTest, ConnectsThroughItsOwnEntryAndCryptoContext) {
  mt::GatewayOptions options;
  options.settings = {{"trading_sessions", "00:00-23:59"}};
  auto gateway = harness.make_gateway<FutuCryptoGateway>({btc}, options);
  // The default entry is configured too, so a gateway reading the wrong one would still connect;
  // only the empty request list here shows the difference.
  EXPECT_TRUE(harness.broker().requests().empty());
  EXPECT_EQ(crypto_broker.connection_count(scripted::QUOTE), 1u);
  EXPECT_EQ(crypto_broker.connection_count(scripted::CRYPTO_TRADE), 1u);
  EXPECT_EQ(crypto_broker.connection_count(scripted::SEC_TRADE), 0u);
  // The pointer form of dynamic_cast gives null on a type mismatch, so this checks the runtime
  // type of the trade context and not only the connection count.
  EXPECT_NE(dynamic_cast<futu::OpenCryptoTradeContext*>(&ContextAccess::trade(*gateway)),
            nullptr);
  EXPECT_EQ(crypto_broker.requests("unlock_trade").at(0).arg("pwd_md5"),
            harness.password_md5());
  // Only the first and last lines are pinned: quote must be reported before trade, and lines in
  // between are left open.
  const auto lines = harness.output().lines();
  EXPECT_EQ(lines.front(),
            "FUTUCRYPTO successfully connected to Quote and Orderbook.");
  EXPECT_EQ(lines.back(), "FUTUCRYPTO successfully connected to Order and Deal.");
  EXPECT_EQ(gateway->settings(), options.settings);
  EXPECT_EQ(gateway->trading_sessions(), mt::Value("00:00-23:59"));
  EXPECT_EQ(gateway->fees()->name(), "FutuFeesCrypto");
  EXPECT_EQ(gateway->name(), "FUTUCRYPTO");
  EXPECT_DOUBLE_EQ(gateway->short_interest_rate(), 0.0);
  EXPECT_THAT(gateway->kl_allowed(), ElementsAre("1Day", "1Min"));
}

// Compares shared pointers, so the very object passed in must be kept. Without one, the gateway
// reports FutuFeesCrypto, as the connection test shows.
TEST_F(CryptoGatewayTest, GivenFeesAreKept) {
  mt::GatewayOptions options;
  options.fees = std::make_shared<mt::BaseFees>();
  auto gateway = harness.make_gateway<FutuCryptoGateway>({btc}, options);
  EXPECT_EQ(gateway->fees(), options.fees);
}

TEST_F(CryptoGatewayTest, OnlyLiveTradingIsAccepted) {
  auto gateway = harness.make_gateway<FutuCryptoGateway>({btc});
  for (mt::TradeMode mode : {mt::TradeMode::SIMULATE, mt::TradeMode::BACKTEST}) {
    try {
      gateway->set_trade_mode(mode);
      FAIL() << mt::to_string(mode) << " accepted";
    } catch (const mt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "FutuCryptoGateway only supports `LIVETRADE` mode (Futu crypto "
                "has no paper trading); got " +
                    mt::to_string(mode) + ".");
    }
    // A refused mode must leave the gateway with no mode at all. The second round also shows that
    // the first refusal left nothing behind.
    EXPECT_FALSE(gateway->trade_mode().has_value());
  }
  // Setting the live mode after two refusals shows that a refusal does not block the gateway for
  // good.
  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  EXPECT_EQ(gateway->trade_mode(), mt::TradeMode::LIVETRADE);
  EXPECT_EQ(gateway->futu_trd_env(), futu::TrdEnv::REAL);
}

// The step is 0.00001 and rounding goes up: 0.000015 is 1.5 steps and becomes 2, sent as 0.00002;
// 0.123456 is 12345.6 steps and becomes 12346, sent as 0.12346. Values already on a step, such as
// 1.1, must not gain one through floating-point error. Numeric text is accepted, surrounding
// blanks included.
TEST_F(CryptoGatewayTest, QuantitiesRoundUpToTheStepAndSendAsReals) {
  struct Case {
    mt::Value quantity;
    double sent;
  };
  auto gateway = live_gateway();
  for (const Case& c :
       {Case{0.000015, 0.00002}, Case{0.123456, 0.12346},
        Case{0.00001, 0.00001}, Case{0.3, 0.3}, Case{1.1, 1.1},
        Case{12.34567, 12.34567}, Case{2, 2.0}, Case{"0.5", 0.5},
        Case{" 0.0000101 ", 0.00002}}) {
    SCOPED_TRACE(c.quantity.repr());
    crypto_broker.reply("place_order", placement_reply("7301"));
    EXPECT_EQ(gateway->place_order(make_order(btc, c.quantity)), "7301");
    // Requests pile up over the loop, so the newest one belongs to this case.
    const auto sent = crypto_broker.requests("place_order").back();
    EXPECT_EQ(sent.context, scripted::CRYPTO_TRADE);
    EXPECT_EQ(sent.arg("qty"), futu::Cell(c.sent));
    EXPECT_EQ(sent.arg("code"), futu::Cell("CC.BTCUSD"));
    EXPECT_EQ(sent.arg("trd_env"), futu::Cell("REAL"));
  }
}

// Two separate refusals: zero and negative values fail the sign check, while tiny positive ones
// pass it and then round to 0. For 1e-17 that is 1e-12 of a step, which the rounding tolerance
// absorbs instead of raising it to a whole step.
TEST_F(CryptoGatewayTest, QuantitiesAtOrBelowZeroAreRefusedWithoutARequest) {
  struct Case {
    mt::Value quantity;
    const char* ending;
  };
  auto gateway = live_gateway();
  for (const Case& c :
       {Case{0, ") failed: quantity must be > 0"},
        Case{-1, ") failed: quantity must be > 0"},
        Case{"-0.5", ") failed: quantity must be > 0"},
        Case{1e-17, ") failed: quantity rounds to 0 (min tick is usually "
                    "0.00001 for BTC pairs)"},
        Case{5e-18, ") failed: quantity rounds to 0 (min tick is usually "
                    "0.00001 for BTC pairs)"}}) {
    SCOPED_TRACE(c.quantity.repr());
    // Cleared for each case, since ElementsAre requires exactly one line in the whole output.
    harness.output().clear();
    const auto order = make_order(btc, c.quantity);
    EXPECT_EQ(gateway->place_order(order), "");
    EXPECT_THAT(harness.output().lines(),
                ElementsAre("[place_order](" + order->to_string() + c.ending));
    // The order must stay as it was created, because it never reached the broker.
    EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
  }
  EXPECT_TRUE(crypto_broker.requests("place_order").empty());
  EXPECT_EQ(gateway->orders.size(), 0u);
}

// Unlike a quantity out of range, which prints a line and returns an empty id, a quantity that is
// no number throws. Callers therefore have to expect both kinds of failure.
TEST_F(CryptoGatewayTest, ANonNumericQuantityRaisesBeforeAnythingHappens) {
  auto gateway = live_gateway();
  try {
    gateway->place_order(make_order(btc, "half a coin"));
    FAIL() << "a non-numeric quantity was sent";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: 'half a coin'");
  }
  // The text "nan" gets its own check because number parsers commonly accept it, and comparisons
  // with NaN are false, so a plain sign check could let it through.
  EXPECT_THROW(gateway->place_order(make_order(btc, "nan")), mt::ValueError);
  EXPECT_TRUE(harness.output().lines().empty());
  EXPECT_TRUE(crypto_broker.requests("place_order").empty());
}

// A crypto account trades crypto codes only, so a board lot is the one
// thing of another security's the gateway could apply.
TEST_F(CryptoGatewayTest, NoLotSize) {
  auto gateway = live_gateway();
  for (const auto& security : {make_stock("CC.ETHUSD", 100),
                               make_futures("CC.BTCmain", "20240627", 10)}) {
    SCOPED_TRACE(security->code());
    crypto_broker.reply("place_order", placement_reply("7302"));
    gateway->place_order(make_order(security, 0.5));
    const auto sent = crypto_broker.requests("place_order").back();
    // Half a unit is far below the stock's board lot of 100, yet it must go out unchanged, neither
    // refused nor raised to a lot.
    EXPECT_EQ(sent.arg("qty"), futu::Cell(0.5));
    EXPECT_EQ(sent.arg("code"), futu::Cell(security->code()));
  }
}

TEST_F(CryptoGatewayTest, OrderTypeAndRefusalLinesNameTheCryptoGateway) {
  auto gateway = live_gateway();
  try {
    gateway->place_order(
        make_order(btc, 1, mt::Direction::LONG, mt::OrderType::STOP));
    FAIL() << "a stop order was accepted";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Order type OrderType.STOP is not supported in "
                 "FutuCryptoGateway.");
  }
  crypto_broker.reply("place_order", placement_reply("7303"));
  // The order carries a price of 64000, but a market order is sent with the fixed price 0.01, so
  // the order's own price must not reach the request.
  const auto market = make_order(btc, 0.1, mt::Direction::SHORT,
                                 mt::OrderType::MARKET, 64000.0);
  EXPECT_EQ(gateway->place_order(market), "7303");
  const auto sent = crypto_broker.requests("place_order").back();
  EXPECT_EQ(sent.arg("price"), futu::Cell(0.01));
  EXPECT_EQ(sent.arg("order_type"), futu::Cell("MARKET"));
  EXPECT_EQ(sent.arg("trd_side"), futu::Cell("SELL"));
  EXPECT_EQ(market->status(), mt::OrderStatus::SUBMITTED);
  // The registry has to hold the caller's own order object, since later pushes update the order
  // through it.
  EXPECT_EQ(gateway->orders.get("7303"), market);

  crypto_broker.reply("place_order", scripted::Reply::refuse("pair halted"));
  const auto refused = make_order(btc, 0.1);
  EXPECT_EQ(gateway->place_order(refused), "");
  // Exactly one line also shows that neither the stop order nor the accepted market order printed
  // anything.
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[place_order](" + refused->to_string() +
                          ") failed: pair halted"));
}

// The security has a lot size of 100 and the pushed fill is 0.5, so any rounding to lots would
// show in the filled quantity.
TEST_F(CryptoGatewayTest, PushesKeepFractionsAndMakeNoSimulatedDeals) {
  auto gateway = live_gateway();
  const auto lots_elsewhere = make_stock("CC.ETHUSD", 100);
  const auto order = make_order(lots_elsewhere, 1);
  crypto_broker.reply("place_order", placement_reply("7304"));
  ASSERT_EQ(gateway->place_order(order), "7304");
  crypto_broker.push(scripted::CRYPTO_TRADE,
                     order_frame(order_push("7304", 0.5, "FILLED_ALL", 64000.5)));
  crypto_broker.push(scripted::CRYPTO_TRADE,
                     deal_frame(deal_push("7304", "7401", 0.25, 64000.0)));
  // The checks below need the order push to be handled too; it was sent before this deal on the
  // same context.
  ASSERT_TRUE(wait_until([&] { return gateway->deals.get("7401") != nullptr; }));
  EXPECT_EQ(order->filled_quantity(), mt::Value(0.5));
  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
  // The average price comes from the order push, not from the deal, whose price is 64000.0.
  EXPECT_EQ(order->filled_avg_price(), mt::Value(64000.5));
  EXPECT_EQ(gateway->deals.get("7401")->filled_quantity, mt::Value(0.25));
  // One deal means the order push did not create a deal of its own beside the one the broker
  // reported.
  EXPECT_EQ(gateway->deals.size(), 1u);
  EXPECT_EQ(gateway->orders.get("7304"), order);
}

TEST_F(CryptoGatewayTest, PushesBeforeThePlacementReplyAreApplied) {
  auto gateway = live_gateway();
  // The three pushes go out before the reply, at a time when the gateway does not know the id yet.
  // They have to be kept and then applied in this order.
  crypto_broker.reply(
      "place_order",
      placement_reply("7305")
          .preceded_by(order_frame(order_push("7305", 0.0, "SUBMITTED")))
          .preceded_by(order_frame(order_push("7305", 0.3, "FILLED_ALL")))
          .preceded_by(deal_frame(deal_push("7305", "7405", 0.3))));
  const auto order = make_order(btc, 0.3);
  ASSERT_EQ(gateway->place_order(order), "7305");
  // Nothing waits here: the pushes must be applied by the time place_order returns, and the
  // SUBMITTED status of a placement must not overwrite FILLED.
  EXPECT_EQ(order->status(), mt::OrderStatus::FILLED);
  EXPECT_EQ(order->filled_quantity(), mt::Value(0.3));
  ASSERT_NE(gateway->deals.get("7405"), nullptr);
  EXPECT_EQ(gateway->deals.get("7405")->filled_quantity, mt::Value(0.3));
}

// Destroying the gateway while pushes keep coming: delivery must stop
// before the crypto part of the object is gone (the sanitizers would see a
// push run against a half-destroyed object).
TEST_F(CryptoGatewayTest, DestructionStopsPushDeliveryFirst) {
  auto gateway = live_gateway();
  crypto_broker.reply("place_order", placement_reply("7306"));
  ASSERT_EQ(gateway->place_order(make_order(btc, 1)), "7306");
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      crypto_broker.push(scripted::CRYPTO_TRADE,
                         order_frame(order_push("7306", 0.5, "FILLED_PART")),
                         std::chrono::milliseconds(0));
    }
  });
  // Waits for one push to take effect, so delivery is known to be running when the gateway is
  // destroyed.
  ASSERT_TRUE(wait_until(
      [&] { return gateway->orders.get("7306")->filled_quantity() == mt::Value(0.5); }));
  // The stop flag is set only afterwards; setting it first could end the pushes before destruction
  // and leave no overlap to test.
  gateway.reset();
  stop = true;
  // The thread uses the flag and the broker by reference, so it has to end before either goes
  // away.
  pusher.join();
}

// The tolerance is measured in steps: 5e-13 of a step above 0.00001 stays on it, while 2e-12 above
// moves to 0.00002. Around zero, 1e-17 is 1e-12 of a step and gives 0, and 2e-17 is 2e-12 and
// gives a full step. Results are compared exactly, so they must equal the decimal literals bit for
// bit.
TEST(RoundCryptoQuantityTest, RoundsUpWithTheToleranceAndFiveDecimals) {
  struct Case {
    double in;
    double out;
  };
  for (const Case& c :
       {Case{0.000015, 0.00002}, Case{0.123456, 0.12346},
        Case{0.00001, 0.00001}, Case{0.3, 0.3}, Case{1.1, 1.1},
        Case{12.34567, 12.34567},
        // Within the tolerance above a step stays on it; beyond, the next.
        Case{1.0000000000005e-05, 0.00001}, Case{1.000000000002e-05, 0.00002},
        Case{2e-17, 0.00001}, Case{1e-17, 0.0}, Case{5e-18, 0.0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_crypto_quantity(c.in), c.out);
  }
  // The division gives infinity, which has no step to round to and must throw.
  EXPECT_THROW(round_crypto_quantity(1.0 / 0.0), mt::ValueError);
}

}  // namespace
}  // namespace quayside
