// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/records.h"

#include <gtest/gtest.h>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Checks the lookup of order book levels by name and the one-line text of several records. The
// lookup tests set names that must be found against names that must raise a KeyError. The text
// tests compare whole lines, so a change in field order, separators or number format shows at
// once.
SecurityPtr tencent() {
  return std::make_shared<Stock>(
      Security::Fields{"HK.00700", "Tencent", 100, Exchange::SEHK});
}

// Level 1 comes first on each side, with bids falling from 380.2 and asks rising from 380.4. All
// twelve numbers differ, so reading the wrong side, level or field gives a wrong value.
OrderBook two_level_book() {
  OrderBook book;
  book.security = tencent();
  book.exchange = Exchange::SEHK;
  book.datetime = DateTime::from_civil(2024, 6, 3, 9, 30);
  book.bids = {{380.2, 1000, 3}, {380.0, 500, 1}};
  book.asks = {{380.4, 200, 2}, {380.6, 700, 4}};
  return book;
}

TEST(OrderBookTest, ReadsLevelFieldsByName) {
  const OrderBook book = two_level_book();
  const std::pair<const char*, Value> cases[] = {
      {"bid_price_1", 380.2}, {"bid_volume_1", 1000}, {"bid_num_1", 3},
      {"bid_price_2", 380.0}, {"bid_num_2", 1},       {"ask_price_1", 380.4},
      {"ask_volume_2", 700},  {"ask_num_2", 4},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(book.field(name), expected) << name;
  }
}

TEST(OrderBookTest, UnknownFieldNamesAreKeyErrors) {
  const OrderBook book = two_level_book();
  // The names fail for different reasons: level zero, a level past the end, a leading zero,
  // missing digits, an unknown field or side, a trailing letter, a sign, and overflow. The long
  // number is 2^64 + 1, which would wrap to 1 in 64 bits and find level 1 if the overflow went
  // unnoticed.
  for (const char* name :
       {"bid_price_0", "bid_price_3", "bid_price_01", "bid_price_", "bid_price",
        "bid_size_1", "mid_price_1", "ask_price_1x", "ask_price_-1",
        "bid_price_18446744073709551617", ""}) {
    try {
      book.field(name);
      ADD_FAILURE() << "found " << name;
    } catch (const KeyError& e) {
      // The message is the name in quotes, so the empty name gives just ''.
      EXPECT_EQ(e.what(), "'" + std::string(name) + "'");
    }
  }
}

TEST(OrderBookTest, HoldsAnyDepth) {
  OrderBook book;
  book.asks.resize(40);
  // Index 39 is level 40, the last one. The bids stay empty, so even their level 1 is a KeyError.
  book.asks[39].price = 1.5;
  EXPECT_EQ(book.field("ask_price_40"), Value(1.5));
  EXPECT_THROW(book.field("bid_price_1"), KeyError);
}

TEST(RecordsTest, TextFormsAreOneLineWithBrokerTypesVisible) {
  Quote quote;
  quote.security = tencent();
  quote.exchange = Exchange::SEHK;
  // The half second prints as six digits of microseconds; the order book's time, with none, prints
  // no fraction.
  quote.datetime = DateTime::from_civil(2024, 6, 3, 9, 30, 0, 500000);
  quote.last_price = 380.2;
  quote.volume = 1000;
  // Text in a Value is printed with quotes, which tells it from a number.
  quote.sec_status = "NORMAL";
  EXPECT_EQ(quote.to_string(),
            "Quote(security=HK.00700, exchange=SEHK, "
            "datetime=2024-06-03 09:30:00.500000, last_price=380.2, "
            "open_price=None, high_price=None, low_price=None, "
            "prev_close_price=None, volume=1000, turnover=None, "
            "turnover_rate=None, amplitude=None, suspension=None, "
            "price_spread=None, sec_status='NORMAL')");
  EXPECT_EQ(two_level_book().to_string(),
            "OrderBook(security=HK.00700, exchange=SEHK, "
            "datetime=2024-06-03 09:30:00, "
            "bids=[(380.2, 1000, 3), (380.0, 500, 1)], "
            "asks=[(380.4, 200, 2), (380.6, 700, 4)])");
  AccountBalance balance;
  balance.cash = 1000.5;
  balance.max_power_short = -1;
  EXPECT_EQ(balance.to_string(),
            "AccountBalance(cash=1000.5, available_cash=None, "
            "maintenance_margin=None, unrealized_pnl=None, "
            "max_power_short=-1, net_cash_power=None)");
  // Filled in by position, so the values must follow the order in which Deal declares its members.
  // The null security prints as None and the default time as the start of 1970.
  const Deal deal{nullptr, Direction::SHORT, Offset::NONE, OrderType::LIMIT,
                  DateTime(), 1.5, 2, "d1", "o1"};
  EXPECT_EQ(deal.to_string(),
            "Deal(security=None, direction=Direction.SHORT, offset=Offset.NONE, "
            "order_type=OrderType.LIMIT, updated_time=1970-01-01 00:00:00, "
            "filled_avg_price=1.5, filled_quantity=2, dealid=d1, orderid=o1)");
}

}  // namespace
}  // namespace merrow_trader
