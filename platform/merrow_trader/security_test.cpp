// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/security.h"

#include <gtest/gtest.h>

#include "merrow_trader/enums.h"

namespace merrow_trader {
namespace {

// Checks the kind tests, equality and text forms of securities, then the text of the enums. The
// field sets here are shared by the tests; where a test needs a difference, it copies one set and
// changes a single field, so a failure points to that field.
const Security::Fields kTencent{"HK.00700", "Tencent", 100, Exchange::SEHK};
const Security::Fields kHsiMain{"HK.HSImain", "HSI main", 50, Exchange::HKFE};

TEST(SecurityTest, KindTestsPassForTheKindAndItsBase) {
  const Stock stock(kTencent);
  const Futures futures(kHsiMain, "20240627");
  const Commodity commodity({"CC.BTCUSD", "Bitcoin", 1, Exchange::CRYPTO});
  EXPECT_TRUE(is_kind<Security>(stock));
  EXPECT_TRUE(is_kind<Stock>(stock));
  EXPECT_FALSE(is_kind<Futures>(stock));
  EXPECT_TRUE(is_kind<Security>(futures));
  EXPECT_FALSE(is_kind<Stock>(futures));
  EXPECT_FALSE(is_kind<Stock>(commodity));
  // A plain base object is not a Stock, although a Stock does count as a Security.
  EXPECT_FALSE(is_kind<Stock>(Security({"US.AAPL", "Apple"})));
  EXPECT_EQ(stock.kind_name(), "Stock");
  EXPECT_EQ(futures.kind_name(), "Futures");
  EXPECT_EQ(commodity.kind_name(), "Commodity");
  EXPECT_EQ(Security({"US.AAPL", "Apple"}).kind_name(), "Security");
}

TEST(SecurityTest, EqualityIsByKindAndContent) {
  EXPECT_EQ(Stock(kTencent), Stock(kTencent));
  // Tried in both orders, since a comparison led by the base object could otherwise ignore what
  // the derived one adds.
  EXPECT_FALSE(Stock(kTencent) == Security(kTencent));
  EXPECT_FALSE(Security(kTencent) == Stock(kTencent));
  // The fields are identical here, so the kind alone must make the two differ.
  EXPECT_FALSE(Stock(kTencent) == Commodity(kTencent));
  Security::Fields other_lot = kTencent;
  other_lot.lot_size = 200;
  EXPECT_FALSE(Stock(kTencent) == Stock(other_lot));
  Security::Fields other_exchange = kTencent;
  other_exchange.exchange = Exchange::HKFE;
  EXPECT_FALSE(Stock(kTencent) == Stock(other_exchange));
  EXPECT_EQ(Futures(kHsiMain, "20240627"), Futures(kHsiMain, "20240627"));
  // The expiry date is the only difference, and the base comparison doesn't look at it.
  EXPECT_FALSE(Futures(kHsiMain, "20240627") == Futures(kHsiMain, "20240730"));
}

TEST(SecurityTest, TextForms) {
  EXPECT_EQ(Stock(kTencent).to_string(),
            "Stock(code=HK.00700, name=Tencent, lot_size=100, exchange=SEHK)");
  // The expiry date must land inside the parentheses, with the base text's closing one moved to
  // the end.
  EXPECT_EQ(Futures(kHsiMain, "20240627").to_string(),
            "Futures(code=HK.HSImain, name=HSI main, lot_size=50, "
            "exchange=HKFE, expiry_date=20240627)");
  // Only code and name are given, so this also fixes the defaults: a lot size of 1 and the SMART
  // exchange.
  EXPECT_EQ(Security({"US.AAPL", "Apple"}).to_string(),
            "Security(code=US.AAPL, name=Apple, lot_size=1, exchange=SMART)");
}

TEST(EnumsTest, TextForms) {
  EXPECT_EQ(to_string(Direction::LONG), "Direction.LONG");
  EXPECT_EQ(to_string(Direction::SHORT), "Direction.SHORT");
  EXPECT_EQ(to_string(Offset::NONE), "Offset.NONE");
  EXPECT_EQ(to_string(TradeMode::BACKTEST), "TradeMode.BACKTEST");
  EXPECT_EQ(to_string(TradeMode::SIMULATE), "TradeMode.SIMULATE");
  EXPECT_EQ(to_string(TradeMode::LIVETRADE), "TradeMode.LIVETRADE");
  EXPECT_EQ(to_string(OrderType::MARKET), "OrderType.MARKET");
  EXPECT_EQ(to_string(OrderType::STOP), "OrderType.STOP");
  EXPECT_EQ(to_string(OrderStatus::PART_FILLED), "OrderStatus.PART_FILLED");
  EXPECT_EQ(to_string(OrderStatus::CANCELLED), "OrderStatus.CANCELLED");
  EXPECT_EQ(to_string(Exchange::CRYPTO), "Exchange.CRYPTO");
  // Pairs each exchange with the bare name expected from value(), without the "Exchange." that
  // to_string puts in front.
  const std::pair<Exchange, const char*> exchanges[] = {
      {Exchange::SEHK, "SEHK"},     {Exchange::HKFE, "HKFE"},
      {Exchange::NASDAQ, "NASDAQ"}, {Exchange::NYSE, "NYSE"},
      {Exchange::SMART, "SMART"},   {Exchange::CRYPTO, "CRYPTO"},
  };
  for (const auto& [exchange, text] : exchanges) {
    // A string_view compared with a C string goes by content, not by address.
    EXPECT_EQ(value(exchange), text);
  }
}

}  // namespace
}  // namespace merrow_trader
