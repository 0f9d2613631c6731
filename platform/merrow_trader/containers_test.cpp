// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/containers.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_threads.h"

namespace merrow_trader {
namespace {

// Checks that securities work as keys by value, and that the stores hand back the stored objects,
// also while several threads use them. The helper builds a new object on each call from the code
// alone, so two calls with one code give equal but distinct keys, which exposes any comparison by
// pointer.
SecurityPtr stock(const std::string& code) {
  return std::make_shared<Stock>(
      Security::Fields{code, "name of " + code, 100, Exchange::SEHK});
}

TEST(SecurityKeyTest, EqualSecuritiesShareOneSlot) {
  QuoteStore quotes;
  auto first = std::make_shared<Quote>();
  first->last_price = 1.0;
  auto second = std::make_shared<Quote>();
  second->last_price = 2.0;
  quotes.put(stock("HK.00700"), first);
  quotes.put(stock("HK.00700"), second);  // an equal key, a new object
  EXPECT_EQ(quotes.size(), 1u);
  // The later put replaced the record under the equal key, so a third key object finds the second
  // quote.
  EXPECT_EQ(quotes.get(stock("HK.00700")), second);
  EXPECT_EQ(quotes.get(stock("HK.00005")), nullptr);
}

TEST(SecurityKeyTest, KindAndFieldsTakePartInEquality) {
  const SecurityPtr as_stock = stock("HK.00700");
  const SecurityPtr as_security = std::make_shared<Security>(
      Security::Fields{"HK.00700", "name of HK.00700", 100, Exchange::SEHK});
  // Same code: same hash, yet different keys.
  EXPECT_EQ(SecurityKeyHash{}(as_stock), SecurityKeyHash{}(as_security));
  EXPECT_FALSE(SecurityKeyEq{}(as_stock, as_security));
  EXPECT_TRUE(SecurityKeyEq{}(nullptr, nullptr));
  EXPECT_FALSE(SecurityKeyEq{}(as_stock, nullptr));
  EXPECT_FALSE(SecurityKeyEq{}(nullptr, as_stock));
}

TEST(OrderStoreTest, GetYieldsTheVeryObjectStored) {
  OrderStore orders;
  auto order = std::make_shared<Order>(Order::Fields{});
  orders.put("8812345", order);
  EXPECT_EQ(orders.get("8812345").get(), order.get());
  // A change made through the returned pointer shows in the caller's own order, which proves that
  // the store shares the object and does not copy it.
  orders.get("8812345")->set_status(OrderStatus::FILLED);
  EXPECT_EQ(order->status(), OrderStatus::FILLED);
  EXPECT_EQ(orders.get("missing"), nullptr);
}

// Push threads replace quotes whose fields agree with each other; readers
// must see either an old or a new record, whole.
TEST(QuoteStoreTest, ConcurrentWritersAndReadersSeeWholeRecords) {
  QuoteStore quotes;
  const std::vector<SecurityPtr> securities = {stock("HK.00700"),
                                               stock("HK.00005")};
  constexpr int kRounds = 2000;
  // Volume and turnover carry the same number in each record, so a reader that saw a mix of two
  // writes would find them unequal.
  auto write = [&](int offset) {
    for (int i = 0; i < kRounds; ++i) {
      auto q = std::make_shared<Quote>();
      q->security = securities[static_cast<size_t>(i % 2)];
      q->volume = i + offset;
      q->turnover = std::to_string(i + offset);
      // Made before the put, because q is moved away in that call and its security might no longer
      // be readable there.
      const SecurityPtr key = stock(q->security->code());  // an equal copy
      quotes.put(key, std::move(q));
    }
  };
  auto read = [&] {
    for (int i = 0; i < kRounds; ++i) {
      const SecurityPtr& key = securities[static_cast<size_t>(i % 2)];
      // A reader may run before the first write to this key, so null is an accepted answer.
      if (auto q = quotes.get(key)) {
        EXPECT_TRUE(SecurityKeyEq{}(q->security, key));
        EXPECT_EQ(q->turnover.as_text(), std::to_string(q->volume.as_int()));
      }
      for (const auto& record : quotes.values()) EXPECT_NE(record, nullptr);
      // Each write makes a new key object, yet there are only two distinct codes, so a third slot
      // would mean that equal keys were not recognised.
      EXPECT_LE(quotes.size(), 2u);
    }
  };
  run_writers_and_readers(write, read);
}

}  // namespace
}  // namespace merrow_trader
