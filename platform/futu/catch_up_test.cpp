// SPDX-License-Identifier: Apache-2.0
// What a restored trade context hands over from today's lists: what the
// pushes it delivered did not say yet, once, in time order.
#include "catch_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"

namespace futu::detail {
namespace {

constexpr int32_t kSubmitted = 5, kFilledPart = 10, kFilledAll = 11;

Trd_Common::Order order(uint64_t id, int32_t status, double filled, const char* time) {
  Trd_Common::Order o;
  o.set_orderid(id);
  o.set_orderstatus(status);
  o.set_fillqty(filled);
  o.set_updatetime(time);
  return o;
}
Trd_Common::OrderFill fill(uint64_t id, uint64_t order_id, const char* time) {
  Trd_Common::OrderFill f;
  f.set_fillid(id);
  f.set_orderid(order_id);
  f.set_createtime(time);
  return f;
}
std::string order_push(const Trd_Common::Order& o) {
  Trd_UpdateOrder::Response push;
  push.set_rettype(0);
  *push.mutable_s2c()->mutable_order() = o;
  return push.SerializePartialAsString();
}
std::string deal_push(const Trd_Common::OrderFill& f) {
  Trd_UpdateOrderFill::Response push;
  push.set_rettype(0);
  *push.mutable_s2c()->mutable_orderfill() = f;
  return push.SerializePartialAsString();
}

// "order 7 10 50" or "fill 91", from a push handed over.
std::string described(const CaughtUpPush& push) {
  if (push.kind == PushKind::ORDER) {
    Trd_UpdateOrder::Response r;
    EXPECT_TRUE(r.ParsePartialFromString(push.body));
    const auto& o = r.s2c().order();
    EXPECT_EQ(r.s2c().header().accid(), 42u);
    return "order " + std::to_string(o.orderid()) + " " + std::to_string(o.orderstatus()) + " " +
           std::to_string(static_cast<int>(o.fillqty()));
  }
  Trd_UpdateOrderFill::Response r;
  EXPECT_TRUE(r.ParsePartialFromString(push.body));
  EXPECT_EQ(r.s2c().header().accid(), 42u);
  return "fill " + std::to_string(r.s2c().orderfill().fillid());
}

TEST(CatchUpTest, HandsOverOnlyWhatTheDeliveredPushesDidNotSayInTimeOrder) {
  DeliveredTrades delivered;
  delivered.delivered(PushKind::ORDER, order_push(order(7, kFilledPart, 50, "2024-06-27 10:00:01")));
  delivered.delivered(PushKind::DEAL, deal_push(fill(90, 7, "2024-06-27 10:00:01")));
  delivered.delivered(PushKind::ORDER, order_push(order(8, kSubmitted, 0, "2024-06-27 10:00:00")));
  // A push that failed, or that does not parse, says nothing.
  delivered.delivered(PushKind::ORDER, "not a push");

  Trd_GetOrderList::S2C orders;
  orders.mutable_header()->set_accid(42);
  *orders.add_orderlist() = order(7, kFilledAll, 100, "2024-06-27 10:00:05");  // moved on
  *orders.add_orderlist() = order(8, kSubmitted, 0, "2024-06-27 10:00:00");    // as delivered
  *orders.add_orderlist() = order(9, kSubmitted, 0, "2024-06-27 10:00:03");    // never pushed
  Trd_GetOrderList::S2C again = orders;  // the same account listed for another market
  Trd_GetOrderFillList::S2C fills;
  fills.mutable_header()->set_accid(42);
  *fills.add_orderfilllist() = fill(90, 7, "2024-06-27 10:00:01");  // delivered
  *fills.add_orderfilllist() = fill(91, 7, "2024-06-27 10:00:05");
  *fills.add_orderfilllist() = fill(92, 9, "2024-06-27 10:00:04");

  std::vector<std::string> got;
  for (const auto& push : delivered.missed({orders, again}, {fills, fills})) {
    got.push_back(described(push));
    delivered.delivered(push.kind, push.body);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"order 9 5 0", "fill 92", "order 7 11 100",
                                           "fill 91"}));
  // Once handed over, nothing comes again.
  EXPECT_TRUE(delivered.missed({orders}, {fills}).empty());
}

}  // namespace
}  // namespace futu::detail
