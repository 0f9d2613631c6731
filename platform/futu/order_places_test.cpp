// SPDX-License-Identifier: Apache-2.0
#include "order_places.h"

#include <gtest/gtest.h>

#include "Trd_PlaceOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"

namespace futu::detail {
namespace {

// Checks what OrderPlaces learns from serialized replies and pushes, what it ignores and which
// order it forgets at its bound. The helpers build the message bodies, and account_of reduces a
// lookup to an account number or none. One store goes through all the steps, so later expectations
// depend on what the earlier calls left in it.
void set_header(Trd_Common::TrdHeader& header, uint64_t account, int32_t market) {
  header.set_trdenv(1);  // REAL
  header.set_accid(account);
  header.set_trdmarket(market);
}

std::string placement(uint64_t order_id, uint64_t account, int32_t market, int32_t ret = 0) {
  Trd_PlaceOrder::Response reply;
  reply.set_rettype(ret);
  set_header(*reply.mutable_s2c()->mutable_header(), account, market);
  reply.mutable_s2c()->set_orderid(order_id);
  // The partial form skips the check that required fields are set, so the helper fills in only
  // what a lookup needs.
  return reply.SerializePartialAsString();
}

std::string fill(uint64_t order_id, uint64_t account, int32_t market) {
  Trd_UpdateOrderFill::Response push;
  push.set_rettype(0);
  set_header(*push.mutable_s2c()->mutable_header(), account, market);
  push.mutable_s2c()->mutable_orderfill()->set_orderid(order_id);
  return push.SerializePartialAsString();
}

std::optional<uint64_t> account_of(const OrderPlaces& places, const char* order_id,
                                   TrdEnv env = TrdEnv::REAL) {
  const auto place = places.find(order_id, env);
  if (!place) return std::nullopt;
  return place->account.id;
}

TEST(OrderPlacesTest, LearnsFromPlacementsAndFillsWithinItsBound) {
  OrderPlaces places(2);
  places.learn_from_placement(placement(1, 111, 2));
  // The body still carries a header and an order id, so the return type alone must keep it out.
  places.learn_from_placement(placement(2, 222, 1, -1));  // refused: no order
  places.learn_from_push(PushKind::DEAL, fill(3, 222, 1));
  // The body is a well-formed fill; only the kind keeps order 4 from being learned.
  places.learn_from_push(PushKind::QUOTE, fill(4, 222, 1));  // not a trade push
  places.learn_from_push(PushKind::ORDER, "\x0a\xff");
  EXPECT_EQ(account_of(places, "1"), 111u);
  EXPECT_EQ(places.find("1", TrdEnv::REAL)->account.trd_market, 2);
  EXPECT_EQ(account_of(places, "2"), std::nullopt);
  EXPECT_EQ(account_of(places, "3"), 222u);
  EXPECT_EQ(account_of(places, "4"), std::nullopt);
  EXPECT_EQ(account_of(places, "1", TrdEnv::SIMULATE), std::nullopt);
  EXPECT_EQ(account_of(places, "1x"), std::nullopt);
  // Heard of again, an order keeps its age; a third one pushes the oldest out.
  places.learn_from_push(PushKind::DEAL, fill(1, 111, 2));
  // The store holds 1 and then 3, and the repeated fill for 1 added no entry. Order 5 makes three,
  // so 1 goes although it was named more recently than 3.
  places.learn_from_placement(placement(5, 222, 1));
  EXPECT_EQ(account_of(places, "1"), std::nullopt);
  EXPECT_EQ(account_of(places, "3"), 222u);
  EXPECT_EQ(account_of(places, "5"), 222u);
}

}  // namespace
}  // namespace futu::detail
