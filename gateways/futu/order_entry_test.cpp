// SPDX-License-Identifier: Apache-2.0
// place_order and cancel_order: what the broker receives, what the gateway
// prints and registers.
#include <string>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using testing::GatewayHarness;
using testing::make_futures;
using testing::make_order;
using testing::make_stock;
using testing::placement_reply;

// Each test gets its own scripted broker and a gateway that is ready to trade, so the order ids
// and requests of one test do not show in another.
class OrderEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway = harness.make_gateway({tencent});
    // Without a trade mode place_order and cancel_order throw, so it is set here for all tests;
    // LIVETRADE is what makes trd_env "REAL".
    gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
    harness.output().clear();
  }

  // Places `order` with the broker accepting it as "8851"; returns the
  // request the broker received.
  scripted::ReceivedRequest place_accepted(const mt::OrderPtr& order) {
    // The reply must be scripted before the order is placed, as place_order waits for the broker's
    // answer and returns the id from it.
    harness.broker().reply("place_order", placement_reply("8851"));
    // EXPECT is used and not ASSERT, because ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(gateway->place_order(order), "8851");
    const auto sent = harness.broker().requests("place_order");
    EXPECT_FALSE(sent.empty());
    // Calling back() on an empty vector is undefined, so a request that never arrived gives a
    // blank one and the checks fail normally. Otherwise the last is taken, since a test may place
    // several orders.
    return sent.empty() ? scripted::ReceivedRequest{} : sent.back();
  }

  // Must stay above the gateway: members are destroyed in reverse order, so the broker is still
  // there while the gateway shuts down.
  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  std::unique_ptr<FutuGateway> gateway;
};

TEST_F(OrderEntryTest, SendsTheNamedArgumentsInOrder) {
  const auto sent = place_accepted(make_order(tencent, 3));
  EXPECT_EQ(sent.context, scripted::SEC_TRADE);
  EXPECT_THAT(sent.arg_names(), ElementsAre("price", "qty", "code", "trd_side",
                                            "order_type", "trd_env"));
  EXPECT_EQ(sent.arg("code"), futu::Cell("HK.00700"));
  EXPECT_EQ(sent.arg("trd_env"), futu::Cell("REAL"));
}

// The market order carries a price of 300.0 precisely to show that it is ignored and 0.01 is sent
// in its place. The limit order's 318.4 goes out as it is.
TEST_F(OrderEntryTest, PriceAndOrderTypeFollowTheFrameworkOrderType) {
  const auto market = place_accepted(
      make_order(tencent, 1, mt::Direction::LONG, mt::OrderType::MARKET, 300.0));
  EXPECT_EQ(market.arg("price"), futu::Cell(0.01));
  EXPECT_EQ(market.arg("order_type"), futu::Cell("MARKET"));

  const auto limit = place_accepted(
      make_order(tencent, 1, mt::Direction::LONG, mt::OrderType::LIMIT, 318.4));
  EXPECT_EQ(limit.arg("price"), futu::Cell(318.4));
  EXPECT_EQ(limit.arg("order_type"), futu::Cell("NORMAL"));
}

// The first order is wrong in both type and direction, so the message tells which check runs
// first.
TEST_F(OrderEntryTest, UnsupportedOrderTypeOrDirectionSendsNothing) {
  const auto stop = make_order(tencent, 1, mt::Direction::NET,
                               mt::OrderType::STOP);
  try {
    gateway->place_order(stop);
    FAIL() << "a stop order was accepted";
  } catch (const mt::ValueError& e) {
    // The order type is checked first.
    EXPECT_STREQ(e.what(),
                 "Order type OrderType.STOP is not supported in Futu Gateway.");
  }
  // This one has an order type that is accepted, which lets it get as far as the direction check.
  const auto net = make_order(tencent, 1, mt::Direction::NET);
  try {
    gateway->place_order(net);
    FAIL() << "a NET direction was accepted";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(), "Direction Direction.NET is not supported.");
  }
  EXPECT_TRUE(harness.broker().requests("place_order").empty());
  // SUBMITTED is set only after the broker accepts, so an order rejected earlier keeps its initial
  // status.
  EXPECT_EQ(stop->status(), mt::OrderStatus::UNKNOWN);
}

// The broker's qty is a real: the whole number of shares goes as one.
TEST_F(OrderEntryTest, QuantityInSharesForHongKongStocksTruncatedAfterwards) {
  struct Case {
    mt::SecurityPtr security;
    mt::Value quantity;
    double sent;
  };
  const auto apple = make_stock("US.AAPL", 1, mt::Exchange::NASDAQ);
  const auto board_lot_elsewhere = make_stock("US.BRK", 10, mt::Exchange::NYSE);
  const auto hk_future = make_futures("HK.HSI2406", "20240627", 50);
  // A Hong Kong stock counts in lots of 100: 3 gives 300, 2.5 gives 250, and 0.29 gives 28 because
  // the double product lies just under 29. The others are not multiplied, whatever lot size or 50
  // they were made with, and are cut toward zero: 10.9 gives 10 and -2.7 gives -2, not -3.
  for (const Case& c : {Case{tencent, 3, 300}, Case{tencent, 2.5, 250},
                        Case{tencent, 0.29, 28}, Case{apple, 10.9, 10},
                        Case{apple, -2.7, -2}, Case{board_lot_elsewhere, 3, 3},
                        Case{hk_future, 2.5, 2}}) {
    SCOPED_TRACE(c.security->code() + " " + c.quantity.repr());
    const auto sent = place_accepted(make_order(c.security, c.quantity));
    EXPECT_EQ(sent.arg("qty"), futu::Cell(c.sent));
  }
}

// 2^62 itself fits in 64 bits, but 2^62 * 100 is far above the largest value, 2^63 - 1. The
// checked multiplication reports this and the order is refused instead of being sent with a
// wrapped number.
TEST_F(OrderEntryTest, LotsWhoseShareCountOverflowsAreRefusedBeforeSending) {
  const mt::Value lots = int64_t{1} << 62;
  EXPECT_THROW(gateway->place_order(make_order(tencent, lots)), mt::ValueError);
  EXPECT_TRUE(harness.broker().requests("place_order").empty());
}

// A Hong Kong stock whose lot size is not positive has no number of shares
// to send: refused before sending, not sent as 0 shares (or a negative
// number of them).
TEST_F(OrderEntryTest, AHongKongStockWithoutAPositiveLotSizeIsRefused) {
  // Zero would turn 3 lots into 0 shares and -100 into -300, so both sides of the limit are tried.
  for (const int lot_size : {0, -100}) {
    SCOPED_TRACE(lot_size);
    const auto order = make_order(make_stock("HK.00388", lot_size), 3);
    try {
      gateway->place_order(order);
      FAIL() << "sent";
    } catch (const mt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Lot size " + std::to_string(lot_size) +
                    " of HK.00388 is not supported: a Hong Kong stock is "
                    "traded in board lots of at least one share.");
    }
    // The lot size is checked while the quantity is formed, before any request, so the order keeps
    // its initial status.
    EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
  }
  EXPECT_TRUE(harness.broker().requests("place_order").empty());
  // Elsewhere the lot size is not read.
  const auto sent = place_accepted(
      make_order(make_stock("US.AAPL", 0, mt::Exchange::NASDAQ), 3));
  EXPECT_EQ(sent.arg("qty"), futu::Cell(3.0));
}

// For a Hong Kong main contract "main" is replaced by the year and month of the date: 20240627
// turns HSImain into HSI2406. A code that already names its month, a main contract of another
// market and a stock with "main" in its code go out unchanged.
TEST_F(OrderEntryTest, MainContractCodesNameTheContractMonth) {
  struct Case {
    mt::SecurityPtr security;
    const char* sent;
  };
  for (const Case& c :
       {Case{make_futures("HK.HSImain", "20240627"), "HK.HSI2406"},
        Case{make_futures("HK.MHImain", "20250130"), "HK.MHI2501"},
        Case{make_futures("HK.HSI2406", "20240627"), "HK.HSI2406"},
        Case{make_futures("US.ESmain", "20240621"), "US.ESmain"},
        Case{make_stock("HK.main1", 100), "HK.main1"}}) {
    SCOPED_TRACE(c.security->code());
    const auto sent = place_accepted(make_order(c.security, 1));
    EXPECT_EQ(sent.arg("code"), futu::Cell(c.sent));
  }
}

TEST_F(OrderEntryTest, DirectionAndTradeEnvironment) {
  EXPECT_EQ(place_accepted(make_order(tencent, 1, mt::Direction::SHORT))
                .arg("trd_side"),
            futu::Cell("SELL"));
  EXPECT_EQ(place_accepted(make_order(tencent, 1, mt::Direction::LONG))
                .arg("trd_side"),
            futu::Cell("BUY"));
  // The environment is asked for at each placement, so a change of mode applies to the next order
  // of the same gateway.
  gateway->set_trade_mode(mt::TradeMode::SIMULATE);
  EXPECT_EQ(place_accepted(make_order(tencent, 1)).arg("trd_env"),
            futu::Cell("SIMULATE"));
}

TEST_F(OrderEntryTest, AcceptedOrderIsMarkedSubmittedAndRegisteredAsItself) {
  const auto order = make_order(tencent, 2);
  place_accepted(order);
  EXPECT_EQ(order->status(), mt::OrderStatus::SUBMITTED);
  // The registry must hand back the caller's own order object, so that changes made through either
  // are seen by both.
  EXPECT_EQ(gateway->orders.get("8851"), order);
  EXPECT_TRUE(harness.output().lines().empty());
}

// A refusal by the broker is not an exception: the caller gets an empty id, and the reason appears
// only in the output.
TEST_F(OrderEntryTest, RefusedOrderPrintsOneLineAndIsNeitherChangedNorRegistered) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply("place_order",
                         scripted::Reply::refuse("insufficient buying power"));
  EXPECT_EQ(gateway->place_order(order), "");
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[place_order](" + order->to_string() +
                          ") failed: insufficient buying power"));
  EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
  EXPECT_EQ(gateway->orders.size(), 0u);
}

// The expected texts hold a backslash followed by a letter, not a real line break: "\n" is printed
// as two characters and "\r\n" as four. Both the placing and the cancelling path are covered.
TEST_F(OrderEntryTest, BrokerTextsWithLineBreaksStillPrintOneLineEach) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply("place_order",
                         scripted::Reply::refuse("insufficient\nbuying power"));
  harness.broker().reply("modify_order",
                         scripted::Reply::refuse("order\r\nalready filled"));
  EXPECT_EQ(gateway->place_order(order), "");
  gateway->cancel_order("8852");
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[place_order](" + order->to_string() +
                              ") failed: insufficient\\nbuying power",
                          "[cancel_order](8852) failed: order\\r\\nalready "
                          "filled"));
}

// The broker accepts but gives a null order id. The outcome matches a refusal in every way: a
// printed line, an empty id and an unchanged order, because an order without an id could not be
// found again or cancelled.
TEST_F(OrderEntryTest, AnAcceptanceWithoutAnOrderIdIsARefusalLeftUnregistered) {
  const auto order = make_order(tencent, 2);
  harness.broker().reply("place_order", scripted::Reply::ok(scripted::make_table(
                                            {"order_id"}, {{nullptr}})));
  EXPECT_EQ(gateway->place_order(order), "");
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[place_order](" + order->to_string() +
                          ") failed: Trd_PlaceOrder reply refused: it carries neither orderID nor orderIDEx"));
  EXPECT_EQ(order->status(), mt::OrderStatus::UNKNOWN);
  EXPECT_EQ(gateway->orders.size(), 0u);
}

TEST_F(OrderEntryTest, TradingBeforeTheTradeModeIsSetIsAClearError) {
  // A new gateway is needed, since the one from SetUp already has its trade mode.
  auto fresh = harness.make_gateway({tencent});
  // Taken after the construction, which sends requests of its own; the comparison at the end then
  // covers only the two failed calls.
  const size_t before = harness.broker().requests().size();
  EXPECT_THROW(fresh->place_order(make_order(tencent, 1)), mt::RuntimeError);
  EXPECT_THROW(fresh->cancel_order("8851"), mt::RuntimeError);
  EXPECT_EQ(harness.broker().requests().size(), before);
}

TEST_F(OrderEntryTest, CancelSendsTheBrokerIdAndPrintsOnlyARefusal) {
  gateway->cancel_order("8851");
  const auto sent = harness.broker().requests("modify_order");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].arg_names(),
              ElementsAre("op", "order_id", "qty", "price", "trd_env"));
  EXPECT_EQ(sent[0].arg("op"), futu::Cell("CANCEL"));
  EXPECT_EQ(sent[0].arg("order_id"), futu::Cell("8851"));
  // A cancellation changes neither quantity nor price, yet both arguments are sent, as zeros.
  EXPECT_EQ(sent[0].arg("qty"), futu::Cell(0.0));
  EXPECT_EQ(sent[0].arg("price"), futu::Cell(0.0));
  EXPECT_EQ(sent[0].arg("trd_env"), futu::Cell("REAL"));
  EXPECT_TRUE(harness.output().lines().empty());

  harness.broker().reply("modify_order",
                         scripted::Reply::refuse("order already filled"));
  // cancel_order returns nothing, so the printed line is the only thing that tells a refused
  // cancellation from an accepted one.
  gateway->cancel_order("8852");
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[cancel_order](8852) failed: order already filled"));
}

}  // namespace
}  // namespace quayside
