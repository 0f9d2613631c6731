// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/order.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_threads.h"

namespace merrow_trader {
namespace {

// Checks an order's starting state, its text form, and its behaviour while two threads write the
// execution fields and two read them. Each test builds its order with this helper, which leaves
// direction, offset and order type at their defaults; the text test expects those to be LONG, NONE
// and MARKET.
Order::Fields market_order() {
  Order::Fields f;
  f.security = std::make_shared<Stock>(
      Security::Fields{"HK.00700", "Tencent", 100, Exchange::SEHK});
  f.price = 0.01;
  f.quantity = 3;
  f.status = OrderStatus::SUBMITTING;
  return f;
}

TEST(OrderTest, StartsWithTheCreatorsStatusAndNoFill) {
  const Order order(market_order());
  EXPECT_EQ(order.status(), OrderStatus::SUBMITTING);
  EXPECT_EQ(order.filled_quantity(), Value(0.0));
  EXPECT_EQ(order.filled_avg_price(), Value(0.0));
  EXPECT_EQ(order.updated_time(), DateTime());
}

TEST(OrderTest, TextFormShowsFixedAndExecutionFields) {
  Order order(market_order());
  order.set_status(OrderStatus::SUBMITTED);
  order.set_filled_quantity(1);
  order.set_filled_avg_price(380.2);
  order.set_updated_time(DateTime::from_civil(2024, 6, 3, 9, 30, 1));
  EXPECT_EQ(order.to_string(),
            "Order(security=HK.00700, direction=Direction.LONG, "
            "offset=Offset.NONE, order_type=OrderType.MARKET, price=0.01, "
            "quantity=3, status=OrderStatus.SUBMITTED, filled_quantity=1, "
            "filled_avg_price=380.2, updated_time=2024-06-03 09:30:01)");
}

// A push thread overwrites the execution fields, switching the values
// between types (text and number) so that a torn read would show, while
// readers read each field and the text form.
TEST(OrderTest, ConcurrentUpdatesAndReadsSeeWholeValues) {
  Order order(market_order());
  constexpr int kRounds = 2000;
  // Too long for the in-object buffer of the common std::string implementations, so such a string
  // keeps its characters on the heap, where an unguarded read is more likely to show.
  const std::string mark = "not available from the broker at this moment";
  auto write = [&](int offset) {
    for (int i = 0; i < kRounds; ++i) {
      // The writers' offsets, 0 and 1, give opposite parity in the same round: in round 4 one
      // writes the quantity 4 while the other, with n = 5, writes the mark.
      const int n = i + offset;
      order.set_filled_quantity(n % 2 ? Value(mark) : Value(n));
      order.set_filled_avg_price(n % 2 ? Value(n * 0.5) : Value(mark));
      order.set_updated_time(DateTime::from_micros(n));
      order.set_status(n % 2 ? OrderStatus::PART_FILLED : OrderStatus::FILLED);
    }
  };
  auto read = [&] {
    for (int i = 0; i < kRounds; ++i) {
      const Value q = order.filled_quantity();
      // The last alternative admits the starting value, a real 0.0, which a reader may meet before
      // the first write.
      EXPECT_TRUE(q.is_int() || (q.is_text() && q.as_text() == mark) ||
                  q == Value(0.0));
      const Value p = order.filled_avg_price();
      // The starting price needs no case of its own, being a real already.
      EXPECT_TRUE(p.is_real() || (p.is_text() && p.as_text() == mark));
      EXPECT_GE(order.updated_time().micros_since_epoch(), 0);
      // The order starts as SUBMITTING and the writers set FILLED or PART_FILLED, so UNKNOWN can't
      // come from any write.
      EXPECT_NE(order.status(), OrderStatus::UNKNOWN);
      EXPECT_FALSE(order.to_string().empty());
    }
  };
  run_writers_and_readers(write, read);
}

}  // namespace
}  // namespace merrow_trader
