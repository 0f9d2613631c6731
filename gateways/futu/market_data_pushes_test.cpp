// SPDX-License-Identifier: Apache-2.0
// Quote and order-book pushes, from the broker through the SDK's handlers
// into the gateway's per-security records.
#include <limits>
#include <string>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"
#include "push_handlers.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using testing::GatewayHarness;
using testing::make_stock;
using testing::quote_push;
using testing::wait_until;

// Builds a book whose levels step away from 320 by 0.2. Level 2 is 319.6 with volume 200 and 2
// orders on the bid side, and 320.4 with volume 400 and 12 orders on the ask side. The sides
// differ in every figure, so swapped sides or columns would show.
futu::OrderBookContent book(std::string code, std::string bid_time,
                            std::string ask_time, int bid_levels,
                            int ask_levels) {
  futu::OrderBookContent content{.code = std::move(code),
                                 .svr_recv_time_bid = std::move(bid_time),
                                 .svr_recv_time_ask = std::move(ask_time),
                                 .Bid = {},
                                 .Ask = {}};
  const auto level = [](double price, int64_t volume, int orders) {
    futu::BookLevel out;
    out.price = futu::Cell(price);
    out.volume = futu::Cell(volume);
    out.order_count = futu::Cell(orders);
    return out;
  };
  // A count of 0 skips the loop and leaves that side empty.
  for (int n = 1; n <= bid_levels; ++n) {
    content.Bid.push_back(level(320.0 - n * 0.2, int64_t{100} * n, n));
  }
  for (int n = 1; n <= ask_levels; ++n) {
    content.Ask.push_back(level(320.0 + n * 0.2, int64_t{200} * n, 10 + n));
  }
  return content;
}

// Each test gets its own broker harness and a gateway trading two stocks. Pushes sent through the
// harness are handled on another thread, so a test waits for a record before reading it. The
// gateway is declared last and so is destroyed first, while the harness it is connected to still
// exists.
class MarketDataPushTest : public ::testing::Test {
 protected:
  // Only these two codes are traded; a push for another code counts as foreign.
  void SetUp() override { gateway = harness.make_gateway({tencent, hsbc}); }

  void push_quote(const futu::Table& table) {
    harness.broker().push(scripted::QUOTE, scripted::Push::table(
                                               futu::PushKind::QUOTE, table));
  }
  void push_book(const futu::OrderBookContent& content) {
    harness.broker().push(scripted::QUOTE,
                          scripted::Push::order_book(content));
  }
  // Pushes are handed over in arrival order on one thread, so once this
  // quote has arrived, every push sent before it has been dealt with.
  void await_pushes_before() {
    // This works only while the test has stored no HK.00005 quote of its own, since an earlier one
    // would satisfy the wait at once.
    push_quote(quote_push("HK.00005", 61.0));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(wait_until([&] { return gateway->quote.get(hsbc) != nullptr; }));
  }

  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  mt::SecurityPtr hsbc = make_stock("HK.00005", 400);
  std::unique_ptr<FutuGateway> gateway;
};

// One push of the broker's may carry several securities: each reaches its
// own record.
TEST_F(MarketDataPushTest, EverySecurityOfAQuotePushReachesItsRecord) {
  // The two rows differ in price and in seconds, so a row stored under the wrong security would be
  // noticed.
  push_quote(futu::Table::concat({quote_push("HK.00700", 321.5, "2024-06-03", "10:15:30"),
                                  quote_push("HK.00005", 61.5, "2024-06-03", "10:15:31")}));

  // Both records are awaited because one may be stored before the other.
  ASSERT_TRUE(wait_until([&] {
    return gateway->quote.get(tencent) != nullptr && gateway->quote.get(hsbc) != nullptr;
  }));
  EXPECT_EQ(gateway->quote.get(hsbc)->last_price, mt::Value(61.5));
  EXPECT_EQ(gateway->quote.get(hsbc)->datetime,
            mt::DateTime::from_civil(2024, 6, 3, 10, 15, 31));
  const auto quote = gateway->quote.get(tencent);
  EXPECT_EQ(quote->security, tencent);
  EXPECT_EQ(quote->exchange, mt::Exchange::SEHK);
  EXPECT_EQ(quote->datetime, mt::DateTime::from_civil(2024, 6, 3, 10, 15, 30));
  EXPECT_EQ(quote->last_price, mt::Value(321.5));
  // The call above sets only code, price, date and time; this figure and those below are what
  // quote_push fills in itself.
  EXPECT_EQ(quote->open_price, mt::Value(318.0));
  EXPECT_EQ(quote->high_price, mt::Value(322.0));
  EXPECT_EQ(quote->low_price, mt::Value(317.5));
  EXPECT_EQ(quote->prev_close_price, mt::Value(319.0));
  EXPECT_EQ(quote->volume, mt::Value(int64_t{1250000}));
  EXPECT_EQ(quote->turnover, mt::Value(4.0e8));
  EXPECT_EQ(quote->turnover_rate, mt::Value(0.13));
  EXPECT_EQ(quote->amplitude, mt::Value(1.41));
  EXPECT_EQ(quote->suspension, mt::Value(false));
  EXPECT_EQ(quote->price_spread, mt::Value(0.2));
  EXPECT_EQ(quote->sec_status, mt::Value("NORMAL"));
}

// That nothing happens cannot be waited for, so the four unwanted pushes are followed by one that
// does leave a record.
TEST_F(MarketDataPushTest, PushesForOtherCodesOrFailingPushesAreDropped) {
  push_quote(quote_push("HK.09988"));
  push_book(book("HK.09988", "2024-06-03 10:15:30", "2024-06-03 10:15:30", 1,
                 1));
  harness.broker().push(scripted::QUOTE,
                        scripted::Push::failed(futu::PushKind::QUOTE,
                                               futu::RET_ERROR, "stale"));
  harness.broker().push(scripted::QUOTE,
                        scripted::Push::failed(futu::PushKind::ORDER_BOOK,
                                               futu::RET_ERROR, "stale"));
  await_pushes_before();

  EXPECT_EQ(gateway->quote.size(), 1u);  // the awaited one
  EXPECT_EQ(gateway->orderbook.size(), 0u);
  // The count also shows that dropped pushes print nothing.
  EXPECT_EQ(harness.output().lines().size(), 4u);  // the connection lines
}

// The handlers are called directly on the test's thread, so results can be checked without
// waiting.
TEST_F(MarketDataPushTest, HandlersAnswerAFailingPushWithRetErrorAndForwardNothing) {
  // The code -7 differs from RET_ERROR, so the checks below show that the handler answers with
  // RET_ERROR itself instead of passing the push's code on.
  const auto failed_table =
      scripted::Push::failed(futu::PushKind::QUOTE, -7, "stale");
  const auto failed_book =
      scripted::Push::failed(futu::PushKind::ORDER_BOOK, -7, "stale");
  QuoteHandler quotes(*gateway);
  OrderBookHandler books(*gateway);
  EXPECT_EQ(quotes.on_recv_rsp(failed_table.payload).first, futu::RET_ERROR);
  EXPECT_EQ(books.on_recv_rsp(failed_book.payload).first, futu::RET_ERROR);

  // The same handler object still takes a good push after a failed one: it returns the content and
  // has stored the quote by the time it returns.
  const auto good = scripted::Push::table(futu::PushKind::QUOTE,
                                          quote_push("HK.00700", 330.0));
  const auto [ret, content] = quotes.on_recv_rsp(good.payload);
  EXPECT_EQ(ret, futu::RET_OK);
  EXPECT_EQ(content.iat(0, "code"), futu::Cell("HK.00700"));
  ASSERT_NE(gateway->quote.get(tencent), nullptr);
  EXPECT_EQ(gateway->quote.get(tencent)->last_price, mt::Value(330.0));
}

TEST_F(MarketDataPushTest, AnErrorWhileProcessingReachesTheSdk) {
  // The time text cannot be parsed, so process_quote throws before it stores the quote.
  push_quote(quote_push("HK.00700", 320.5, "2024-06-03", "half past ten"));
  // That the HK.00005 quote still arrives shows that the receiving thread outlives the exception.
  await_pushes_before();
  EXPECT_EQ(gateway->quote.get(tencent), nullptr);
  EXPECT_EQ(harness.output().count_containing("futu: push handler failed:"),
            1u);
}

TEST_F(MarketDataPushTest, APushWithAFigureThatIsNoFiniteNumberIsRefusedWithOneLine) {
  // The infinite price is the only thing wrong with this push, yet no part of it reaches the
  // record.
  push_quote(quote_push("HK.00700", std::numeric_limits<double>::infinity()));
  await_pushes_before();
  EXPECT_EQ(gateway->quote.get(tencent), nullptr);
  // ElementsAre demands exactly this one line, so a second report of the same push would fail the
  // test.
  EXPECT_THAT(harness.output().lines_containing("refused"),
              ::testing::ElementsAre(
                  "futu: refused a Qot_UpdateBasicQot push: curPrice is not a finite number (inf)"));
}

// The cases cover a later bid, a later ask and equal times. Expected seconds rise from 31 to 33,
// so a record left by one case cannot satisfy the wait of the next.
TEST_F(MarketDataPushTest, OrderBookTakesTheLaterSideTime) {
  struct Case {
    const char* bid_time;
    const char* ask_time;
    mt::DateTime expected;
  };
  const auto t = [](int second) {
    return mt::DateTime::from_civil(2024, 6, 3, 10, 15, second);
  };
  for (const Case& c :
       {Case{"2024-06-03 10:15:31", "2024-06-03 10:15:30", t(31)},
        Case{"2024-06-03 10:15:30", "2024-06-03 10:15:32", t(32)},
        Case{"2024-06-03 10:15:33", "2024-06-03 10:15:33", t(33)}}) {
    SCOPED_TRACE(c.bid_time);
    push_book(book("HK.00700", c.bid_time, c.ask_time, 1, 1));
    ASSERT_TRUE(wait_until([&] {
      // Before the first case is handled there is no record, hence the null check ahead of the
      // time.
      const auto record = gateway->orderbook.get(tencent);
      return record != nullptr && record->datetime == c.expected;
    }));
  }
}

TEST_F(MarketDataPushTest, LevelsAreNumberedFromOneAsTheyArrive) {
  // No bid levels and three ask levels: one push covers both an empty side and the numbering.
  push_book(book("HK.00700", "2024-06-03 10:15:30", "2024-06-03 10:15:30", 0,
                 3));
  ASSERT_TRUE(
      wait_until([&] { return gateway->orderbook.get(tencent) != nullptr; }));
  const auto record = gateway->orderbook.get(tencent);
  EXPECT_EQ(record->security, tencent);
  EXPECT_EQ(record->exchange, mt::Exchange::SEHK);
  EXPECT_TRUE(record->bids.empty());
  // A level that is not in the book raises KeyError rather than giving an empty value.
  EXPECT_THROW(record->field("bid_price_1"), mt::KeyError);
  ASSERT_EQ(record->asks.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const std::string level = std::to_string(n);
    // The price is computed with the same expression as in book(), so the doubles match exactly;
    // for level 2 the three figures are 320.4, 400 and 12.
    EXPECT_EQ(record->field("ask_price_" + level), mt::Value(320.0 + n * 0.2));
    EXPECT_EQ(record->field("ask_volume_" + level),
              mt::Value(int64_t{200} * n));
    EXPECT_EQ(record->field("ask_num_" + level), mt::Value(10 + n));
  }
  // Numbers just outside either end, 0 and 4, are refused.
  EXPECT_THROW(record->field("ask_price_0"), mt::KeyError);
  EXPECT_THROW(record->field("ask_price_4"), mt::KeyError);
}

// Forty levels a side check that depth is not cut off and that two-digit level numbers are
// understood. The first and last levels are sampled; ask volume 40 is 200 * 40 = 8000.
TEST_F(MarketDataPushTest, DeepBooksKeepEveryLevel) {
  push_book(book("HK.00700", "2024-06-03 10:15:30", "2024-06-03 10:15:30", 40,
                 40));
  ASSERT_TRUE(
      wait_until([&] { return gateway->orderbook.get(tencent) != nullptr; }));
  const auto record = gateway->orderbook.get(tencent);
  EXPECT_EQ(record->field("bid_price_1"), mt::Value(320.0 - 0.2));
  EXPECT_EQ(record->field("bid_num_40"), mt::Value(40));
  EXPECT_EQ(record->field("ask_volume_40"), mt::Value(int64_t{8000}));
}

}  // namespace
}  // namespace quayside
