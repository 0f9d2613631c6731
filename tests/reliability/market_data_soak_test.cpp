// SPDX-License-Identifier: Apache-2.0
// No market-data push lost and memory flat: a long stream of quote and
// order-book pushes over a hundred codes, sent by a scripted broker as
// fast as the socket takes them. Every container must end with the last
// push of its code, and resident memory at the end may exceed what it was
// after the warm-up only by a generous margin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "census.h"
#include "own_broker.h"
#include "gateway_test_support.h"
#include "scale.h"
#include "watchdog.h"

namespace reliability {
namespace {

namespace mt = merrow_trader;
using quayside::testing::GatewayHarness;
using quayside::testing::make_stock;
using quayside::testing::quote_push;
using quayside::testing::wait_until;

constexpr size_t kCodes = 100;
constexpr size_t kPacketsPerWrite = 1000;
// Growth allowed between the warm-up and the end. The containers hold one
// record per code, so a leak of even a few bytes a push would pass this
// only for short runs; the full run's million pushes would not.
constexpr size_t kAllowedGrowth = 32u << 20;

std::string code_of(size_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "HK.%05zu", 10000 + i % kCodes);
  return text;
}

// Push n (counted from 0) for code n % kCodes, as a whole packet: quotes
// carry n as their last price, books as their first bid price, so that the
// last one is known.
std::string push_packet(size_t n) {
  const bool quote = (n / kCodes) % 2 == 0;
  const double mark = static_cast<double>(n);
  const auto serial = static_cast<uint32_t>(n);
  if (quote) {
    return scripted::packet_of(
        scripted::Push::table(futu::PushKind::QUOTE, quote_push(code_of(n), mark)), serial);
  }
  futu::OrderBookContent book{code_of(n), "2024-06-03 10:15:30.250", "2024-06-03 10:15:30.500",
                              {}, {}};
  for (int level = 0; level < 10; ++level) {
    book.Bid.push_back({mark - level, int64_t{1000 + level}, int64_t{level + 1}});
    book.Ask.push_back({mark + 1 + level, int64_t{2000 + level}, int64_t{level + 2}});
  }
  return scripted::packet_of(scripted::Push::order_book(book), serial);
}

// The number of the last quote (or book) push of `code` among the first
// `sent`: pushes go in blocks of one per code, quotes and books taking
// turns, so it lies in one of the last three blocks.
std::optional<size_t> last_of(size_t code, bool quote, size_t sent) {
  for (size_t block = (sent + kCodes - 1) / kCodes; block-- > 0;) {
    const size_t n = block * kCodes + code;
    if (n < sent && (block % 2 == 0) == quote) return n;
  }
  return std::nullopt;
}

class MarketDataSoakTest : public ::testing::Test {
 protected:
  GatewayHarness harness;
};

TEST_F(MarketDataSoakTest, EveryContainerEndsWithTheLastPushOfItsCodeAndMemoryStaysFlat) {
  const size_t total = scaled(40000, 1000000);
  const size_t warm_up = total / 10;
  Watchdog watchdog("the market-data soak", std::chrono::seconds(600));
  const Census before = take_census();
  auto broker = own_broker(harness);

  std::vector<mt::SecurityPtr> securities;
  for (size_t i = 0; i < kCodes; ++i) securities.push_back(make_stock(code_of(i)));
  auto gateway = harness.make_gateway(securities);
  ASSERT_TRUE(broker->wait_for_connection(scripted::QUOTE));

  auto all_caught_up = [&](size_t sent) {
    for (size_t c = 0; c < kCodes; ++c) {
      if (auto n = last_of(c, true, sent)) {
        auto q = gateway->quote.get(securities[c]);
        if (!q || q->last_price.as_double() != static_cast<double>(*n)) return false;
      }
      if (auto n = last_of(c, false, sent)) {
        auto b = gateway->orderbook.get(securities[c]);
        if (!b || b->field("bid_price_1").as_double() != static_cast<double>(*n)) return false;
      }
    }
    return true;
  };

  size_t sent = 0;
  size_t warm_rss = 0;
  while (sent < total) {
    std::string bytes;
    const size_t end = std::min(total, sent + kPacketsPerWrite);
    for (; sent < end; ++sent) bytes += push_packet(sent);
    ASSERT_EQ(broker->send_bytes(scripted::QUOTE, bytes), 1u);
    if (warm_rss == 0 && sent >= warm_up) {
      ASSERT_TRUE(wait_until([&] { return all_caught_up(sent); }));
      warm_rss = resident_bytes();
    }
  }
  ASSERT_TRUE(wait_until([&] { return all_caught_up(total); }, std::chrono::seconds(120)));
  const size_t end_rss = resident_bytes();

  if (resident_memory_tells_growth()) {
    EXPECT_LT(end_rss, warm_rss + kAllowedGrowth)
        << "resident memory grew from " << warm_rss << " to " << end_rss << " bytes";
  }
  auto book = gateway->orderbook.get(securities.back());
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->bids.size(), 10u);
  EXPECT_EQ(book->datetime, mt::DateTime::from_civil(2024, 6, 3, 10, 15, 30, 500000));
  EXPECT_EQ(harness.output().count_containing("failed"), 0u);

  gateway->close();
  gateway.reset();
  broker.reset();
  EXPECT_TRUE(settles_to(before)) << "before: " << before << "; after: " << take_census();
  std::fprintf(stderr, "pushes %zu over %zu codes; resident after warm-up %zu KiB, at end %zu KiB\n",
               total, kCodes, warm_rss >> 10, end_rss >> 10);
}

}  // namespace
}  // namespace reliability
