// Pushes over loopback: delivery to the handler of each kind, parsing by the
// handler bases, pushes before start(), before a reply, malformed pushes and
// throwing handlers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "futu/context.h"
#include "futu/handlers.h"
#include "scripted_broker.h"

namespace futu {
namespace {

using namespace std::chrono_literals;
using scripted::make_table;
using scripted::Push;
using scripted::Reply;

// A handler that keeps what its base parsed, and can be told to throw.
template <class Base, class Content>
class Recorder : public Base {
 public:
  std::pair<RetCode, Content> on_recv_rsp(std::string_view rsp_str) override {
    auto parsed = Base::on_recv_rsp(rsp_str);
    {
      std::lock_guard lock(mu_);
      got_.push_back(parsed);
    }
    arrived_.notify_all();
    if (throw_next_.exchange(false)) throw std::runtime_error("bad push row");
    return parsed;
  }

  // True once `n` pushes have arrived; false after five seconds.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, 5s, [&] { return got_.size() >= n; });
  }
  std::vector<std::pair<RetCode, Content>> got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  void throw_on_next() { throw_next_ = true; }

 private:
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::pair<RetCode, Content>> got_;
  std::atomic<bool> throw_next_{false};
};

using QuoteRecorder = Recorder<StockQuoteHandlerBase, Table>;
using BookRecorder = Recorder<OrderBookHandlerBase, OrderBookContent>;
using OrderRecorder = Recorder<TradeOrderHandlerBase, Table>;
using DealRecorder = Recorder<TradeDealHandlerBase, Table>;

Table quote_row(double last_price) {
  return make_table({"code", "data_date", "data_time", "last_price"},
                    {{"HK.00700", "2024-06-27", "10:00:00", last_price}});
}

class PushTest : public ::testing::Test {
 protected:
  scripted::ScriptedBroker broker;
};

TEST_F(PushTest, EachKindReachesItsHandler) {
  OpenQuoteContext quote_ctx(broker.connect_args());
  auto quotes = std::make_shared<QuoteRecorder>();
  auto books = std::make_shared<BookRecorder>();
  ASSERT_EQ(quote_ctx.set_handler(quotes), RET_OK);
  ASSERT_EQ(quote_ctx.set_handler(books), RET_OK);
  ASSERT_EQ(quote_ctx.start(), RET_OK);
  OpenSecTradeContext trade_ctx(broker.connect_args());
  auto orders = std::make_shared<OrderRecorder>();
  auto deals = std::make_shared<DealRecorder>();
  trade_ctx.set_handler(orders);
  trade_ctx.set_handler(deals);
  trade_ctx.start();

  OrderBookContent book{"HK.00700", "2024-06-27 10:00:00", "2024-06-27 10:00:01",
                        {{320.0, 500, 3}}, {{320.2, 800, 4}, {320.4, 100, 1}}};
  Table order = make_table({"order_id", "order_status"}, {{"8851", "FILLED_ALL"}});
  Table deal = make_table({"deal_id", "qty"}, {{"d-1", 500}});
  ASSERT_EQ(broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(320.5))), 1u);
  ASSERT_EQ(broker.push(scripted::QUOTE, Push::order_book(book)), 1u);
  ASSERT_EQ(broker.push(scripted::SEC_TRADE, Push::table(PushKind::ORDER, order)), 1u);
  ASSERT_EQ(broker.push(scripted::SEC_TRADE, Push::table(PushKind::DEAL, deal)), 1u);

  ASSERT_TRUE(quotes->wait_for(1));
  ASSERT_TRUE(books->wait_for(1));
  ASSERT_TRUE(orders->wait_for(1));
  ASSERT_TRUE(deals->wait_for(1));
  EXPECT_EQ(quotes->got()[0], std::make_pair(RET_OK, quote_row(320.5)));
  auto [ret, got_book] = books->got()[0];
  EXPECT_EQ(ret, RET_OK);
  EXPECT_EQ(got_book.code, "HK.00700");
  EXPECT_EQ(got_book.svr_recv_time_ask, "2024-06-27 10:00:01");
  ASSERT_EQ(got_book.Ask.size(), 2u);
  EXPECT_EQ(got_book.Ask[1].price, Cell(320.4));
  EXPECT_EQ(got_book.Bid[0].order_count, Cell(3));
  EXPECT_EQ(orders->got()[0].second, order);
  EXPECT_EQ(deals->got()[0].second, deal);
}

TEST_F(PushTest, PushesBeforeStartArriveAfterItInOrder) {
  OpenQuoteContext ctx(broker.connect_args());
  auto quotes = std::make_shared<QuoteRecorder>();
  ctx.set_handler(quotes);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(i))), 1u);
  }
  // A request answered after the pushes shows they have all been received.
  ctx.get_capital_distribution("HK.00700");
  EXPECT_TRUE(quotes->got().empty());

  ctx.start();
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(20)));
  ASSERT_TRUE(quotes->wait_for(21));
  auto got = quotes->got();
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(got[i].second.iat(0, "last_price"), Cell(double(i)));
}

TEST_F(PushTest, PushBeforeAReplyIsHandledBeforeTheRequestReturns) {
  Table placed = make_table({"order_id"}, {{"8851"}});
  Table early = make_table({"order_id", "order_status"}, {{"8851", "SUBMITTED"}});
  broker.reply("place_order",
               Reply::ok(placed).preceded_by(Push::table(PushKind::ORDER, early)));
  OpenSecTradeContext ctx(broker.connect_args());
  auto orders = std::make_shared<OrderRecorder>();
  ctx.set_handler(orders);
  ctx.start();
  TableReply reply = ctx.place_order({1.0, 100, "HK.00700", TrdSide::BUY});
  EXPECT_EQ(reply.data, placed);
  // The receiving thread hands the push over before it reads the reply.
  ASSERT_EQ(orders->got().size(), 1u);
  EXPECT_EQ(orders->got()[0].second, early);
}

TEST_F(PushTest, MalformedAndFailedPushesGiveAFailureCodeAndTheNextStillArrives) {
  OpenQuoteContext ctx(broker.connect_args());
  auto quotes = std::make_shared<QuoteRecorder>();
  auto books = std::make_shared<BookRecorder>();
  ctx.set_handler(quotes);
  ctx.set_handler(books);
  ctx.start();
  broker.push(scripted::QUOTE, Push::raw(PushKind::QUOTE, "\x00\x01garbage"));
  broker.push(scripted::QUOTE, Push::raw(PushKind::QUOTE, ""));
  broker.push(scripted::QUOTE, Push::failed(PushKind::QUOTE, -9, "quote server busy"));
  broker.push(scripted::QUOTE, Push::raw(PushKind::ORDER_BOOK, "\x00\x05HK"));
  // A quote payload sent as an order book is malformed too.
  broker.push(scripted::QUOTE,
              Push::raw(PushKind::ORDER_BOOK, Push::table(PushKind::QUOTE, quote_row(1)).payload));
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)));

  ASSERT_TRUE(quotes->wait_for(4));
  ASSERT_TRUE(books->wait_for(2));
  auto got = quotes->got();
  EXPECT_NE(got[0].first, RET_OK);
  EXPECT_NE(got[1].first, RET_OK);
  EXPECT_EQ(got[2].first, -9);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].second, Table());
  EXPECT_EQ(got[3], std::make_pair(RET_OK, quote_row(2)));
  for (const auto& [ret, book] : books->got()) {
    EXPECT_NE(ret, RET_OK);
    EXPECT_TRUE(book.code.empty() && book.Bid.empty() && book.Ask.empty());
  }
}

TEST_F(PushTest, ThrowingHandlerIsReportedInOneLineAndDeliveryGoesOn) {
  OpenQuoteContext ctx(broker.connect_args());
  auto quotes = std::make_shared<QuoteRecorder>();
  ctx.set_handler(quotes);
  ctx.start();
  quotes->throw_on_next();
  testing::internal::CaptureStdout();
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)));
  bool both = quotes->wait_for(2);
  // The line is printed before the next push is handed over.
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(both);
  EXPECT_EQ(printed, "futu: push handler failed: bad push row\n");
  EXPECT_EQ(quotes->got()[1].second, quote_row(2));
}

TEST_F(PushTest, LaterHandlerOfAKindReplacesTheEarlier) {
  OpenQuoteContext ctx(broker.connect_args());
  auto first = std::make_shared<QuoteRecorder>();
  auto second = std::make_shared<QuoteRecorder>();
  EXPECT_EQ(ctx.set_handler(nullptr), RET_ERROR);
  ctx.set_handler(first);
  ctx.set_handler(second);
  ctx.start();
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  ASSERT_TRUE(second->wait_for(1));
  EXPECT_TRUE(first->got().empty());
}

TEST_F(PushTest, NoPushReachesAHandlerAfterClose) {
  OpenQuoteContext ctx(broker.connect_args());
  auto quotes = std::make_shared<QuoteRecorder>();
  ctx.set_handler(quotes);
  ctx.start();
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  ASSERT_TRUE(quotes->wait_for(1));
  ctx.close();
  // close() has joined the receiving thread: whatever the broker still
  // sends reaches no handler.
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)), 0ms);
  EXPECT_EQ(quotes->got().size(), 1u);
}

}  // namespace
}  // namespace futu
