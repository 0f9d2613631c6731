// SPDX-License-Identifier: Apache-2.0
// Pushes over loopback: delivery to the handler of each kind after
// registration only, one call per security of a quote push, pushes before
// start() and before a reply, malformed pushes, throwing handlers, and
// handlers that ask the broker themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "futu/context.h"
#include "futu/errors.h"
#include "futu/handlers.h"
#include "scripted_broker.h"

namespace futu {
namespace {

using namespace std::chrono_literals;
using scripted::make_table;
using scripted::Push;
using scripted::Reply;

// A handler that keeps what its base parsed, and does what a test tells
// it to on each push.
template <class Base, class Content>
class Recorder : public Base {
 public:
  // The push is recorded first, then waiters are woken, then on_push runs. A throwing on_push
  // therefore still leaves its push in got(), and a waiter can go on while on_push is still
  // running. The lock is released before on_push, so a handler that takes long or asks the broker
  // does not block a test calling got().
  std::pair<RetCode, Content> on_recv_rsp(std::string_view rsp_str) override {
    auto parsed = Base::on_recv_rsp(rsp_str);
    {
      std::lock_guard lock(mu_);
      got_.push_back(parsed);
    }
    arrived_.notify_all();
    if (on_push) on_push(parsed);
    return parsed;
  }

  // True once `n` pushes have arrived; false after five seconds.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu_);
    // The count is a minimum: more pushes may have come by the time this returns, so a test that
    // needs an exact number checks got().size() as well.
    return arrived_.wait_for(lock, 5s, [&] { return got_.size() >= n; });
  }
  // Returns a copy, so the caller can look through it while the receiving thread keeps adding.
  std::vector<std::pair<RetCode, Content>> got() const {
    std::lock_guard lock(mu_);
    return got_;
  }

  // Runs on the receiving thread after each push is recorded (and waiters
  // woken).
  std::function<void(const std::pair<RetCode, Content>&)> on_push;

 private:
  // Guards got_ alone. It is mutable because got() is const and still has to lock.
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::pair<RetCode, Content>> got_;
};

using QuoteRecorder = Recorder<StockQuoteHandlerBase, Table>;
using BookRecorder = Recorder<OrderBookHandlerBase, OrderBookContent>;
using OrderRecorder = Recorder<TradeOrderHandlerBase, Table>;
using DealRecorder = Recorder<TradeDealHandlerBase, Table>;

// One row per code and price. Date and time are the same in each row, so tests tell pushes apart
// by price or code.
Table quote_rows(std::vector<std::pair<const char*, double>> prices) {
  Table t({"code", "data_date", "data_time", "last_price"});
  for (const auto& [code, price] : prices) t.add_row({code, "2024-06-27", "10:00:00", price});
  return t;
}
Table quote_row(double last_price) { return quote_rows({{"HK.00700", last_price}}); }

Table order_row(const char* order_id, const char* status) {
  return make_table({"trd_env", "code", "order_id", "order_status", "qty"},
                    {{"REAL", "HK.00700", order_id, status, 500.0}});
}

// Reads row 0 only, which is enough where each call carries one security.
double last_price(const std::pair<RetCode, Table>& got) {
  return got.second.iat(0, "last_price").as_double();
}

// Gives each test its own broker, recorders and room for two contexts. Members are destroyed in
// reverse order, so contexts a test left open go before the recorders and the broker they were set
// up with.
class PushTest : public ::testing::Test {
 protected:
  ~PushTest() override {
    // The time limit outlives the fixture, so the 60 seconds some tests set are put back here. The
    // broker's list of protocol faults is checked after each test, whatever the test itself looks
    // at.
    set_request_timeout(10s);
    EXPECT_EQ(broker.protocol_faults(), std::vector<std::string>{});
  }

  // A quote context with both quote handlers, started and subscribed.
  void open_quotes() {
    quote_ctx = std::make_unique<OpenQuoteContext>(broker.connect_args());
    quote_ctx->set_handler(quotes);
    quote_ctx->set_handler(books);
    quote_ctx->start();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(quote_ctx->subscribe({"HK.00700"}, {SubType::QUOTE, SubType::ORDER_BOOK}).ret,
              RET_OK);
  }
  // A securities trade context with both trade handlers, started.
  void open_trades() {
    trade_ctx = std::make_unique<OpenSecTradeContext>(broker.connect_args());
    trade_ctx->set_handler(orders);
    trade_ctx->set_handler(deals);
    trade_ctx->start();
  }

  scripted::ScriptedBroker broker;
  std::shared_ptr<QuoteRecorder> quotes = std::make_shared<QuoteRecorder>();
  std::shared_ptr<BookRecorder> books = std::make_shared<BookRecorder>();
  std::shared_ptr<OrderRecorder> orders = std::make_shared<OrderRecorder>();
  std::shared_ptr<DealRecorder> deals = std::make_shared<DealRecorder>();
  std::unique_ptr<OpenQuoteContext> quote_ctx;
  std::unique_ptr<OpenSecTradeContext> trade_ctx;
};

TEST_F(PushTest, EachKindReachesItsHandler) {
  open_quotes();
  open_trades();
  // One bid and two asks, with different times for the two sides, so that swapped sides or times
  // would show in the checks below.
  OrderBookContent book{"HK.00700", "2024-06-27 10:00:00", "2024-06-27 10:00:01",
                        {{320.0, int64_t{500}, int64_t{3}}},
                        {{320.2, int64_t{800}, int64_t{4}}, {320.4, int64_t{100}, int64_t{1}}}};
  // The four pushes go over two connections, and nothing is assumed about the order between them.
  // Each recorder is waited for on its own.
  ASSERT_EQ(broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(320.5))), 1u);
  ASSERT_EQ(broker.push(scripted::QUOTE, Push::order_book(book)), 1u);
  ASSERT_EQ(broker.push(scripted::SEC_TRADE,
                        Push::table(PushKind::ORDER, order_row("5000002", "FILLED_ALL"))),
            1u);
  ASSERT_EQ(broker.push(scripted::SEC_TRADE,
                        Push::table(PushKind::DEAL,
                                    make_table({"trd_env", "code", "deal_id", "order_id", "qty"},
                                               {{"REAL", "HK.00700", "77001", "5000002", 500.0}}))),
            1u);

  ASSERT_TRUE(quotes->wait_for(1));
  ASSERT_TRUE(books->wait_for(1));
  ASSERT_TRUE(orders->wait_for(1));
  ASSERT_TRUE(deals->wait_for(1));
  EXPECT_EQ(quotes->got()[0].first, RET_OK);
  EXPECT_EQ(last_price(quotes->got()[0]), 320.5);
  // The recorder got the parsed book as a struct, not a table, so its fields are compared
  // directly.
  auto [ret, got_book] = books->got()[0];
  EXPECT_EQ(ret, RET_OK);
  EXPECT_EQ(got_book.code, "HK.00700");
  EXPECT_EQ(got_book.svr_recv_time_ask, "2024-06-27 10:00:01");
  ASSERT_EQ(got_book.Ask.size(), 2u);
  EXPECT_EQ(got_book.Ask[1].price, Cell(320.4));
  EXPECT_EQ(got_book.Bid[0].order_count, Cell(int64_t{3}));
  EXPECT_EQ(orders->got()[0].second.iat(0, "order_status"), Cell("FILLED_ALL"));
  EXPECT_EQ(orders->got()[0].second.iat(0, "qty"), Cell(500.0));
  EXPECT_EQ(deals->got()[0].second.iat(0, "deal_id"), Cell("77001"));
}

TEST_F(PushTest, AQuotePushOfSeveralSecuritiesIsOneCallEachInOrder) {
  open_quotes();
  // A single push with three rows must give three calls. The prices 1, 2 and 3 follow the
  // position, so got[i] is expected to hold i + 1.
  broker.push(scripted::QUOTE,
              Push::table(PushKind::QUOTE,
                          quote_rows({{"HK.00700", 1}, {"HK.00005", 2}, {"US.AAPL", 3}})));
  ASSERT_TRUE(quotes->wait_for(3));
  const auto got = quotes->got();
  const char* codes[] = {"HK.00700", "HK.00005", "US.AAPL"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].second.row_count(), 1u);
    EXPECT_EQ(got[i].second.iat(0, "code"), Cell(codes[i]));
    EXPECT_EQ(last_price(got[i]), double(i + 1));
  }
}

TEST_F(PushTest, PushesWithoutARegistrationAreDropped) {
  OpenQuoteContext ctx(broker.connect_args());
  ctx.set_handler(quotes);
  ctx.start();
  // Subscribed without pushes: the broker must not send them, and what it
  // sends anyway reaches no handler.
  ctx.subscribe({"HK.00700"}, {SubType::QUOTE}, {.subscribe_push = false});
  broker.send_bytes(scripted::QUOTE,
                    scripted::packet_of(Push::table(PushKind::QUOTE, quote_row(1))));
  // A request answered after the push shows it has been read.
  ctx.get_capital_distribution("HK.00700");
  // The same security is subscribed again, this time with the default for pushes, and from here on
  // a push must get through.
  ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)));
  ASSERT_TRUE(quotes->wait_for(1));
  // This second round trip gives a stray extra push time to be read before the count is taken. The
  // price 2 then shows that the one push recorded is the later one, not the dropped one with price
  // 1.
  ctx.get_capital_distribution("HK.00700");
  ASSERT_EQ(quotes->got().size(), 1u);
  EXPECT_EQ(last_price(quotes->got()[0]), 2.0);
}

TEST_F(PushTest, PushesBeforeStartArriveAfterItInOrder) {
  OpenQuoteContext ctx(broker.connect_args());
  ctx.set_handler(quotes);
  ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  // Prices 0 to 19 number the pushes, so a lost or swapped one shows as a wrong price at its
  // index.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(i))), 1u);
  }
  // The answered request shows that the receiving side has got past the 20 pushes. The empty
  // recorder therefore means they are being held back, not that they are still on the way.
  ctx.get_capital_distribution("HK.00700");
  EXPECT_TRUE(quotes->got().empty());

  ctx.start();
  // Push 20 comes after start() and must queue behind the 20 held ones, which makes 21 in all.
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(20)));
  ASSERT_TRUE(quotes->wait_for(21));
  auto got = quotes->got();
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(last_price(got[i]), double(i));
}

TEST_F(PushTest, PushBeforeAReplyIsHandledBeforeTheRequestReturns) {
  // The order push is sent on the same connection just ahead of the reply, so the client meets it
  // while place_order is waiting.
  broker.reply("place_order", Reply::ok(make_table({"order_id"}, {{"5000002"}}))
                                  .preceded_by(Push::table(PushKind::ORDER,
                                                           order_row("5000002", "SUBMITTED"))));
  open_trades();
  // There is no wait_for after this call on purpose: waiting would hide a push that is handed over
  // only after the request has returned.
  TableReply reply = trade_ctx->place_order({1.0, 100, "HK.00700", TrdSide::BUY});
  EXPECT_EQ(reply.data.iat(0, "order_id"), Cell("5000002"));
  // The receiving thread hands the push over before it reads the reply.
  ASSERT_EQ(orders->got().size(), 1u);
  EXPECT_EQ(orders->got()[0].second.iat(0, "order_status"), Cell("SUBMITTED"));
}

TEST_F(PushTest, MalformedAndFailedPushesGiveAFailureCodeAndTheNextStillArrives) {
  open_quotes();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  broker.push(scripted::QUOTE, Push::raw(PushKind::QUOTE, "\x0a\xffgarbage"));
  // A text that is not UTF-8, which libprotobuf would report on its own.
  broker.push(scripted::QUOTE, Push::raw(PushKind::ORDER_BOOK, std::string("\x08\x00\x12\x01\xff", 5)));
  broker.push(scripted::QUOTE, Push::failed(PushKind::QUOTE, -100, "quote server busy"));
  broker.push(scripted::QUOTE, Push::raw(PushKind::ORDER_BOOK, "\x08"));
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)));
  ASSERT_TRUE(quotes->wait_for(3));
  ASSERT_TRUE(books->wait_for(2));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto got = quotes->got();
  EXPECT_EQ(got[0].first, RET_ERROR);
  EXPECT_EQ(got[1].first, -100);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(got[i].second, Table());
  EXPECT_EQ(got[2].first, RET_OK);
  EXPECT_EQ(last_price(got[2]), 2.0);
  EXPECT_EQ(books->got()[0].first, RET_ERROR);
  EXPECT_EQ(books->got()[1].first, RET_ERROR);
  EXPECT_EQ(printed,
            "futu: refused a Qot_UpdateBasicQot push: not a Qot_UpdateBasicQot.Response message\n"
            "futu: refused a Qot_UpdateOrderBook push: it lacks the required s2c\n"
            "futu: refused a Qot_UpdateOrderBook push: not a Qot_UpdateOrderBook.Response "
            "message\n");
}

TEST_F(PushTest, AThrowingHandlerIsReportedInOneLineAndDeliveryGoesOn) {
  open_quotes();
  open_trades();
  // on_push is not guarded by the recorder's mutex, so it is set before the first push is sent. It
  // fails only for price 1, by asking a one-row table for row 5; the push with price 2 passes and
  // shows that delivery goes on.
  quotes->on_push = [](const auto& got) {
    if (got.second.iat(0, "last_price") == Cell(1.0)) got.second.iat(5, "code");
  };
  orders->on_push = [](const auto&) { throw std::runtime_error("Order status CANCELLING_ALL"); };
  // An int has no what(), so the report needs its own wording for exceptions outside
  // std::exception.
  deals->on_push = [](const auto&) { throw 42; };
  testing::internal::CaptureStdout();
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)));
  broker.push(scripted::SEC_TRADE, Push::table(PushKind::ORDER, order_row("1", "CANCELLING_ALL")));
  broker.push(scripted::SEC_TRADE,
              Push::table(PushKind::DEAL, make_table({"trd_env", "deal_id"}, {{"REAL", "7"}})));
  // The result is kept instead of asserted at once: an early return here would leave standard
  // output captured for the tests that follow.
  const bool all = quotes->wait_for(2) && orders->wait_for(1) && deals->wait_for(1);
  trade_ctx->close();  // the deal handler's line is printed before close returns
  quote_ctx->close();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(all);
  // Two receiving threads print: the lines are whole, in either order.
  std::vector<std::string> lines;
  // Takes the text up to each newline. An unfinished last line would not be in the list, so the
  // comparison would miss an expected message.
  for (size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(printed.substr(at, end - at));
  }
  EXPECT_THAT(lines,
              testing::UnorderedElementsAre(
                  "futu: push handler failed: the quote handler threw futu::KeyError: 5 (no such "
                  "column, row or label); its Qot_UpdateBasicQot push is dropped",
                  "futu: push handler failed: the order handler threw std::runtime_error: Order "
                  "status CANCELLING_ALL; its Trd_UpdateOrder push is dropped",
                  "futu: push handler failed: the deal handler threw an exception that is not a "
                  "std::exception; its Trd_UpdateOrderFill push is dropped"));
  // The failed call was recorded before it threw, so the second quote is at index 1.
  EXPECT_EQ(last_price(quotes->got()[1]), 2.0);
}

TEST_F(PushTest, LaterHandlerOfAKindReplacesTheEarlier) {
  OpenQuoteContext ctx(broker.connect_args());
  auto second = std::make_shared<QuoteRecorder>();
  // A null handler is refused with an error code, not an exception, and the context can still be
  // given real ones.
  EXPECT_EQ(ctx.set_handler(nullptr), RET_ERROR);
  ctx.set_handler(quotes);
  ctx.set_handler(second);
  ctx.start();
  ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  // Once the second recorder has the push, the first one being empty shows that it was replaced
  // and not merely called later.
  ASSERT_TRUE(second->wait_for(1));
  EXPECT_TRUE(quotes->got().empty());
}

TEST_F(PushTest, NoPushReachesAHandlerAfterClose) {
  open_quotes();
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  // Waiting for the first push shows that delivery worked before close(), so the count of 1 at the
  // end cannot come from a context that delivered nothing.
  ASSERT_TRUE(quotes->wait_for(1));
  quote_ctx->close();
  // close() has joined the receiving thread: whatever the broker still
  // sends reaches no handler.
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(2)), 0ms);
  EXPECT_EQ(quotes->got().size(), 1u);
}

// A handler that asks its own context: the request reads the connection
// itself; a push that comes meanwhile waits until the handler is done.
TEST_F(PushTest, AHandlerMayAskItsOwnContextAndLaterPushesWaitForIt) {
  // The time limit is long: a request that could not be answered from
  // inside the handler would fail only after it, and be seen failing.
  set_request_timeout(60s);
  // Order push 2 travels ahead of the account reply, so the request made inside the handler for
  // order 1 has to read past it to find its answer.
  broker.reply("accinfo_query",
               Reply::ok(make_table({"power"}, {{1e6}}))
                   .preceded_by(Push::table(PushKind::ORDER, order_row("2", "FILLED_ALL"))));
  broker.reply("place_order", Reply::ok(make_table({"order_id"}, {{"5000003"}})));
  open_trades();
  std::vector<std::string> events;  // the receiving thread's only
  orders->on_push = [&](const auto& got) {
    const std::string id(got.second.iat(0, "order_id").as_text());
    events.push_back("begin " + id);
    // Only order 1 asks. If order 2 asked too, its request would bring another order push in front
    // of the reply.
    if (id == "1") {
      TableReply funds = trade_ctx->accinfo_query();
      events.push_back(funds.ret == RET_OK ? "funds " + funds.data.iat(0, "power").to_string()
                                           : "funds failed: " + funds.error);
      // A second request from the same call checks that order 2 stays waiting until the handler
      // returns, not just until the first request is answered.
      TableReply placed = trade_ctx->place_order({320.0, 100, "HK.00700", TrdSide::SELL});
      events.push_back(placed.ret == RET_OK
                           ? "placed " + std::string(placed.data.iat(0, "order_id").as_text())
                           : "place failed: " + placed.error);
    }
    events.push_back("end " + id);
  };
  broker.push(scripted::SEC_TRADE, Push::table(PushKind::ORDER, order_row("1", "SUBMITTED")));
  // Both pushes are counted before their on_push runs, so the handler for order 2 may still be
  // adding to `events` when this returns. The list may be read only after close().
  EXPECT_TRUE(orders->wait_for(2));
  trade_ctx->close();  // the handler is done with `events`
  EXPECT_EQ(events, (std::vector<std::string>{"begin 1", "funds 1000000.0", "placed 5000003",
                                              "end 1", "begin 2", "end 2"}));
}

TEST_F(PushTest, AQuoteHandlerMayAskWhileTheRestOfItsPushWaits) {
  set_request_timeout(60s);
  // The quote with price 9 is sent ahead of this reply, so it arrives while the handler is still
  // busy with the first security of the earlier push.
  broker.reply("get_capital_distribution",
               Reply::ok(make_table({"capital_in_big"}, {{5.0}}))
                   .preceded_by(Push::table(PushKind::QUOTE, quote_row(9))));
  open_quotes();
  std::vector<double> seen;  // the receiving thread's only
  quotes->on_push = [&](const auto& got) {
    seen.push_back(last_price(got));
    // Asking only at price 1 keeps the later calls, with prices 2 and 9, from starting requests of
    // their own.
    if (last_price(got) == 1.0) {
      seen.push_back(quote_ctx->get_capital_distribution("HK.00700")
                         .data.iat(0, "capital_in_big")
                         .as_double());
    }
  };
  broker.push(scripted::QUOTE,
              Push::table(PushKind::QUOTE, quote_rows({{"HK.00700", 1}, {"HK.00005", 2}})));
  // Three calls are expected, for prices 1, 2 and 9. The 5 in `seen` is the reply's value, not a
  // push.
  EXPECT_TRUE(quotes->wait_for(3));
  quote_ctx->close();  // the handler is done with `seen`
  // The push's second security before the push that came during the
  // request.
  EXPECT_EQ(seen, (std::vector<double>{1.0, 5.0, 2.0, 9.0}));
}

// A quote handler that asks the trade context while an order handler asks
// the quote context, at the same moment: each receiving thread waits for a
// reply that only the other can read, so each reads its own connection
// while it waits.
TEST_F(PushTest, TwoHandlersAskingEachOthersContextsAtOnceAreBothAnswered) {
  // Short enough that a wait for the other thread shows as a time-out.
  set_request_timeout(4s);
  broker.reply("accinfo_query", Reply::ok(make_table({"power"}, {{7.0}})));
  broker.reply("get_capital_distribution", Reply::ok(make_table({"capital_in_big"}, {{5.0}})));
  open_quotes();
  open_trades();
  std::mutex mu;
  std::condition_variable both_in;
  int inside = 0;
  // Each handler asks only once the other is in its handler too.
  const auto meet = [&] {
    std::unique_lock lock(mu);
    ++inside;
    both_in.notify_all();
    both_in.wait_for(lock, 5s, [&] { return inside == 2; });
  };
  int done = 0;
  const auto finished = [&] {
    std::lock_guard lock(mu);
    ++done;
    both_in.notify_all();
  };
  TableReply funds, capital;  // each written by one handler, read after both are done
  quotes->on_push = [&](const auto&) {
    meet();
    funds = trade_ctx->accinfo_query();
    finished();
  };
  orders->on_push = [&](const auto&) {
    meet();
    capital = quote_ctx->get_capital_distribution("HK.00700");
    finished();
  };
  broker.push(scripted::QUOTE, Push::table(PushKind::QUOTE, quote_row(1)));
  broker.push(scripted::SEC_TRADE, Push::table(PushKind::ORDER, order_row("1", "SUBMITTED")));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(both_in.wait_for(lock, 20s, [&] { return done == 2; }));
  }
  quote_ctx->close();
  trade_ctx->close();
  ASSERT_EQ(funds.ret, RET_OK) << funds.error;
  ASSERT_EQ(capital.ret, RET_OK) << capital.error;
  EXPECT_EQ(funds.data.iat(0, "power").as_double(), 7.0);
  EXPECT_EQ(capital.data.iat(0, "capital_in_big").as_double(), 5.0);
}

}  // namespace
}  // namespace futu
