// Requests and replies of the contexts over loopback against the scriptable
// broker, and every way a request can fail.
#include "futu/context.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

#include "futu_wire/transport.h"
#include "scripted_broker.h"

namespace futu {
namespace {

using namespace std::chrono_literals;
using scripted::make_table;
using scripted::Reply;

HistoryKlineArgs history_args() {
  HistoryKlineArgs args;
  args.code = "HK.00700";
  args.start = "2024-05-01";
  args.end = "2024-06-27";
  return args;
}

class ContextTest : public ::testing::Test {
 protected:
  ~ContextTest() override { set_request_timeout(10s); }

  // A request time limit short enough for tests that wait for it to pass.
  static void short_time_limit() { set_request_timeout(200ms); }

  std::string peer() const { return "127.0.0.1:" + std::to_string(broker.port()); }

  scripted::ScriptedBroker broker;
};

TEST_F(ContextTest, EveryContextAnnouncesItsKind) {
  OpenQuoteContext quote(broker.connect_args());
  OpenSecTradeContext sec(broker.connect_args());
  OpenFutureTradeContext future(broker.connect_args());
  OpenCryptoTradeContext crypto(broker.connect_args());
  for (auto kind : {scripted::QUOTE, scripted::SEC_TRADE, scripted::FUTURE_TRADE,
                    scripted::CRYPTO_TRADE}) {
    EXPECT_TRUE(broker.wait_for_connection(kind)) << kind;
    EXPECT_EQ(broker.connection_count(kind), 1u) << kind;
  }
  EXPECT_EQ(quote.connect_args().port, broker.port());
}

TEST_F(ContextTest, TradeRequestsSendTheirArgumentsInOrder) {
  OpenSecTradeContext ctx(broker.connect_args());
  ctx.place_order({0.01, 300, "HK.00700", TrdSide::BUY, OrderType::MARKET, TrdEnv::SIMULATE});
  ctx.modify_order(ModifyOrderOp::CANCEL, "8851", 0, 0, {TrdEnv::REAL});
  ctx.accinfo_query({TrdEnv::SIMULATE});
  ctx.position_list_query();
  ctx.unlock_trade("s3cret");

  auto sent = broker.requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].context, "sec_trade");
  EXPECT_EQ(sent[0].operation, "place_order");
  EXPECT_EQ(sent[0].args, (futu_wire::Arguments{{"price", Cell(0.01)},
                                                {"qty", Cell(300)},
                                                {"code", Cell("HK.00700")},
                                                {"trd_side", Cell("BUY")},
                                                {"order_type", Cell("MARKET")},
                                                {"trd_env", Cell("SIMULATE")}}));
  EXPECT_EQ(sent[1].args, (futu_wire::Arguments{{"op", Cell("CANCEL")},
                                                {"order_id", Cell("8851")},
                                                {"qty", Cell(0)},
                                                {"price", Cell(0)},
                                                {"trd_env", Cell("REAL")}}));
  EXPECT_EQ(sent[2].arg("trd_env"), Cell("SIMULATE"));
  EXPECT_EQ(sent[3].arg("trd_env"), Cell("REAL"));
  EXPECT_EQ(sent[4].arg("password"), Cell("s3cret"));
  EXPECT_EQ(sent[4].to_string().find("s3cret"), std::string::npos);
}

TEST_F(ContextTest, QuoteRequestsSendTheirArgumentsInOrder) {
  OpenQuoteContext ctx(broker.connect_args());
  ctx.subscribe({"HK.00700", "HK.00005"}, {SubType::K_1M, SubType::QUOTE, SubType::ORDER_BOOK});
  ctx.get_cur_kline("HK.00700", 1, SubType::K_1M, AuType::QFQ);
  ctx.get_capital_distribution("HK.00700");
  HistoryKlineArgs history{"HK.00700", "2024-05-01", "2024-06-27", KLType::K_1M, AuType::QFQ,
                           {KL_FIELD::ALL}, 500, false, std::nullopt};
  ctx.request_history_kline(history);
  history.page_req_key = "page-2";
  ctx.request_history_kline(history);

  auto sent = broker.requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].context, "quote");
  EXPECT_EQ(sent[0].arg_names(),
            (std::vector<std::string>{"code_list", "subtype_list", "subscribe_push"}));
  EXPECT_EQ(sent[0].list("code_list"), (std::vector<Cell>{"HK.00700", "HK.00005"}));
  EXPECT_EQ(sent[0].list("subtype_list"), (std::vector<Cell>{"K_1M", "QUOTE", "ORDER_BOOK"}));
  EXPECT_EQ(sent[0].arg("subscribe_push"), Cell(true));
  EXPECT_EQ(sent[1].args, (futu_wire::Arguments{{"code", Cell("HK.00700")},
                                                {"num", Cell(1)},
                                                {"ktype", Cell("K_1M")},
                                                {"autype", Cell("QFQ")}}));
  EXPECT_EQ(sent[2].args, (futu_wire::Arguments{{"code", Cell("HK.00700")}}));
  const std::vector<std::string> history_names = {
      "code", "start", "end", "ktype", "autype", "fields", "max_count", "extended_time"};
  EXPECT_EQ(sent[3].arg_names(), history_names);
  EXPECT_EQ(sent[3].list("fields"), (std::vector<Cell>{"ALL"}));
  EXPECT_EQ(sent[3].arg("max_count"), Cell(500));
  EXPECT_EQ(sent[3].arg("extended_time"), Cell(false));
  auto paged_names = history_names;
  paged_names.push_back("page_req_key");
  EXPECT_EQ(sent[4].arg_names(), paged_names);
  EXPECT_EQ(sent[4].arg("page_req_key"), Cell("page-2"));
}

TEST_F(ContextTest, RepliesCarryTablesMessagesRefusalsAndPageKeys) {
  Table order = make_table({"order_id", "code"}, {{"8851", "HK.00700"}});
  broker.reply("place_order", Reply::ok(order));
  broker.reply("place_order", Reply::refuse("insufficient buying power", -2));
  broker.reply("unlock_trade", Reply::message("unlock success"));
  broker.reply("unlock_trade", Reply::refuse("wrong password"));
  OpenSecTradeContext trade(broker.connect_args());

  TableReply accepted = trade.place_order({320.5, 1, "HK.00700", TrdSide::SELL});
  EXPECT_EQ(accepted.ret, RET_OK);
  EXPECT_EQ(accepted.data, order);
  TableReply refused = trade.place_order({320.5, 1, "HK.00700", TrdSide::SELL});
  EXPECT_EQ(refused.ret, -2);
  EXPECT_EQ(refused.error, "insufficient buying power");
  EXPECT_EQ(trade.unlock_trade("pw").to_string(), "(0, 'unlock success')");
  EXPECT_EQ(trade.unlock_trade("pw").to_string(), "(-1, 'wrong password')");
  // Unscripted: success without data.
  TableReply unscripted = trade.accinfo_query();
  EXPECT_EQ(unscripted.ret, RET_OK);
  EXPECT_TRUE(unscripted.data.empty());

  Table page = make_table({"time_key", "close"}, {{"2024-06-27 09:30:00", 1.5}});
  broker.reply("request_history_kline", Reply::page(page, "next"));
  broker.reply("request_history_kline", Reply::page(page, std::nullopt));
  OpenQuoteContext quote(broker.connect_args());
  HistoryReply first = quote.request_history_kline(history_args());
  EXPECT_EQ(first.ret, RET_OK);
  EXPECT_EQ(first.data, page);
  EXPECT_EQ(first.page_req_key, "next");
  EXPECT_EQ(quote.request_history_kline(history_args()).page_req_key, std::nullopt);
}

TEST_F(ContextTest, ConcurrentRequestsEachGetTheirOwnReply) {
  broker.respond("get_capital_distribution", [](const scripted::ReceivedRequest& r) {
    return Reply::ok(make_table({"code"}, {{r.arg("code")}}));
  });
  OpenQuoteContext ctx(broker.connect_args());
  std::vector<std::future<bool>> answers;
  for (int t = 0; t < 8; ++t) {
    answers.push_back(std::async(std::launch::async, [&ctx, t] {
      for (int i = 0; i < 50; ++i) {
        std::string code = "HK." + std::to_string(t * 1000 + i);
        TableReply reply = ctx.get_capital_distribution(code);
        if (reply.ret != RET_OK || reply.data.iat(0, "code") != Cell(code)) return false;
      }
      return true;
    }));
  }
  for (auto& answer : answers) EXPECT_TRUE(answer.get());
  EXPECT_EQ(broker.requests().size(), 400u);
}

TEST_F(ContextTest, SilentBrokerRunsIntoTheTimeLimit) {
  short_time_limit();
  broker.reply("get_cur_kline", Reply::silence());
  broker.reply("get_cur_kline", Reply::ok(make_table({"close"}, {{1.0}})));
  OpenQuoteContext ctx(broker.connect_args());
  TableReply reply = ctx.get_cur_kline("HK.00700", 1, SubType::K_1M);
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.error, "request timed out after 200 ms");
  // The connection survives a missing answer.
  EXPECT_EQ(ctx.get_cur_kline("HK.00700", 1, SubType::K_1M).ret, RET_OK);
}

TEST_F(ContextTest, BrokerDroppingTheConnectionFailsThisAndLaterRequests) {
  broker.reply("accinfo_query", Reply::close_connection());
  OpenSecTradeContext ctx(broker.connect_args());
  TableReply reply = ctx.accinfo_query();
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.error, "connection to " + peer() + " lost");
  EXPECT_EQ(ctx.position_list_query().error, "connection to " + peer() + " lost");
  EXPECT_EQ(ctx.unlock_trade("pw").message, "connection to " + peer() + " lost");
}

TEST_F(ContextTest, IdleConnectionDroppedByTheBrokerFailsLaterRequests) {
  OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));
  broker.drop_connections(scripted::QUOTE);
  MessageReply reply = ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.message.rfind("connection to " + peer() + " lost", 0), 0u) << reply.message;
}

TEST_F(ContextTest, RefusedConnectionFailsEveryRequest) {
  // A bound socket that does not listen refuses connections, and keeps its
  // port from being reused meanwhile.
  futu_wire::Fd bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);

  OpenSecTradeContext ctx({"127.0.0.1", port});
  std::string expected = "not connected to 127.0.0.1:" + std::to_string(port) +
                         ": Connection refused";
  EXPECT_EQ(ctx.place_order({1.0, 1, "HK.00700", TrdSide::BUY}).error, expected);
  EXPECT_EQ(ctx.unlock_trade("pw").message, expected);
  EXPECT_EQ(ctx.start(), RET_OK);
  ctx.close();
}

TEST_F(ContextTest, UnknownHostFailsWithTheResolverText) {
  OpenQuoteContext ctx({"no-such-host.invalid", 11111});
  MessageReply reply = ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.message.rfind("not connected to no-such-host.invalid:11111: ", 0), 0u)
      << reply.message;
}

TEST_F(ContextTest, CloseWakesARequestWaitingOnAnotherThread) {
  broker.reply("get_capital_distribution", Reply::silence());
  OpenQuoteContext ctx(broker.connect_args());
  auto waiting = std::async(std::launch::async,
                            [&ctx] { return ctx.get_capital_distribution("HK.00700"); });
  ASSERT_TRUE(broker.wait_for_requests("get_capital_distribution", 1));
  ctx.close();
  TableReply reply = waiting.get();
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.error, "context closed");
  EXPECT_EQ(ctx.get_capital_distribution("HK.00700").error, "context closed");
  ctx.close();  // idempotent
  EXPECT_TRUE(broker.wait_for_requests(1));
}

TEST_F(ContextTest, BrokerGoingAwayWakesAWaitingRequest) {
  auto broker_of_test = std::make_unique<scripted::ScriptedBroker>();
  broker_of_test->reply("accinfo_query", Reply::silence());
  OpenSecTradeContext ctx(broker_of_test->connect_args());
  auto waiting = std::async(std::launch::async, [&ctx] { return ctx.accinfo_query(); });
  ASSERT_TRUE(broker_of_test->wait_for_requests(1));
  broker_of_test.reset();
  EXPECT_EQ(waiting.get().ret, RET_ERROR);
}

TEST_F(ContextTest, OversizedFrameFromTheBrokerEndsTheConnection) {
  OpenQuoteContext ctx(broker.connect_args());
  std::string header;
  futu_wire::Writer w(header);
  w.u32(0xfffffff0u);  // far past the frame limit
  w.u8(static_cast<uint8_t>(futu_wire::FrameKind::PUSH));
  w.u8(1);
  w.u32(1);
  ASSERT_EQ(broker.send_bytes(scripted::QUOTE, header), 1u);
  // The bad header comes before any reply on the stream, so the SDK has
  // given the connection up (without allocating the frame) by the time a
  // reply could arrive.
  MessageReply reply = ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.message.rfind("connection to " + peer() + " lost: frame of ", 0), 0u)
      << reply.message;
}

}  // namespace
}  // namespace futu
