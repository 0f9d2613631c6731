// SPDX-License-Identifier: Apache-2.0
// The contexts over loopback against the scripted broker: a connection's
// first steps, requests and replies in OpenD's messages, the account rule,
// and every way a connection or a request can fail.
#include "futu/context.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_GetKL.pb.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"
#include "chattering_peer.h"
#include "scripted_broker.h"
#include "test_keys.h"

namespace futu {
namespace {

using namespace std::chrono_literals;
using scripted::make_table;
using scripted::Reply;

// Baseline arguments, from which tests change just the fields they are about. It leaves max_count
// and page_req_key at their defaults, and QuoteRequestsCarryTheirFields relies on the key being
// unset until it assigns one.
HistoryKlineArgs history_args() {
  HistoryKlineArgs args;
  args.code = "HK.00700";
  args.start = "2024-05-01";
  args.end = "2024-06-27";
  return args;
}

class ContextTest : public ::testing::Test {
 protected:
  // Runs after the test body, so contexts local to the body are already gone when the faults are
  // read. The time limit is set through a free function rather than on a context, so a test that
  // shortened it must not leave 200 ms to the next one. Comparing with an empty vector makes a
  // failure print the faults themselves.
  ~ContextTest() override {
    set_request_timeout(10s);
    EXPECT_EQ(broker.protocol_faults(), std::vector<std::string>{});
  }

  // A request time limit short enough for tests that wait for it to pass.
  static void short_time_limit() { set_request_timeout(200ms); }

  // The broker as the SDK's messages name it; the expected error texts are built around this.
  std::string peer() const { return "127.0.0.1:" + std::to_string(broker.port()); }

  // A member rather than a local, so it outlives the contexts a test body declares and is there
  // for their closing.
  scripted::ScriptedBroker broker;
};

TEST_F(ContextTest, EachContextSaysWhoItIsAndTradeContextsRegisterTheirAccounts) {
  OpenQuoteContext quote(broker.connect_args());
  OpenSecTradeContext sec(broker.connect_args());
  OpenFutureTradeContext future(broker.connect_args());
  OpenCryptoTradeContext crypto(broker.connect_args());
  // The checks below pair connections[i] with expected[i], so the broker's list has to follow the
  // order in which the contexts were opened.
  const auto connections = broker.connections();
  ASSERT_EQ(connections.size(), 4u);
  struct Expected {
    std::string_view kind;
    std::vector<int32_t> categories;
  };
  // Each trade context asks for its account list once, with its own category; the quote context
  // asks for none, hence the empty list.
  const Expected expected[] = {{scripted::QUOTE, {}},
                               {scripted::SEC_TRADE, {1}},
                               {scripted::FUTURE_TRADE, {2}},
                               {scripted::CRYPTO_TRADE, {3}}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& c = connections[i];
    EXPECT_EQ(c.context, expected[i].kind);
    // rfind with position 0 can match at index 0 and nowhere else, so a result of 0 means "starts
    // with". The part after the process id is left open.
    EXPECT_EQ(c.client_id.rfind("futu-sdk-" + std::string(expected[i].kind) + "-" +
                                    std::to_string(::getpid()) + "-",
                                0),
              0u)
        << c.client_id;
    EXPECT_NE(c.conn_id, 0u);
    EXPECT_EQ(c.account_lists, expected[i].categories) << c.context;
    // Push registration is expected to name every account the broker lists for that kind of
    // context, in the same order.
    std::vector<uint64_t> ids;
    for (const auto& account : broker.accounts(c.context)) ids.push_back(account.id);
    EXPECT_EQ(c.push_accounts, ids) << c.context;
  }
  EXPECT_NE(connections[0].client_id, connections[1].client_id);
}

TEST_F(ContextTest, TradeRequestsCarryTheirFieldsTheAccountAndThePacketId) {
  // Each account is environment, id and the markets it trades, where 1 is HK and 2 is US. Account
  // 1001 trades US alone and 1002 both, so a US order in REAL fits 1001 first, while 9001 is the
  // sole choice for SIMULATE.
  broker.set_accounts(scripted::SEC_TRADE, {{TrdEnv::REAL, 1001, {2}},
                                            {TrdEnv::REAL, 1002, {1, 2}},
                                            {TrdEnv::SIMULATE, 9001, {1}}});
  broker.reply("place_order", Reply::ok(make_table({"order_id"}, {{"5000002"}})));
  OpenSecTradeContext ctx(broker.connect_args());
  EXPECT_EQ(ctx.place_order({0.01, 300, "HK.00700", TrdSide::BUY, OrderType::MARKET,
                             TrdEnv::SIMULATE}).ret,
            RET_OK);
  // The fractional quantity shows that 2.5 arrives as it was given, not cut to a whole number.
  ctx.place_order({190.5, 2.5, "US.AAPL", TrdSide::SELL, OrderType::NORMAL, TrdEnv::REAL});
  ctx.modify_order(ModifyOrderOp::CANCEL, "5000002", 0, 0, {TrdEnv::REAL});
  ctx.accinfo_query({TrdEnv::SIMULATE});
  // Called without arguments it means REAL. There is no code to take a market from, so the header
  // carries the chosen account's own: 1001 with market 2, as checked in sent[4].
  ctx.position_list_query();
  ctx.unlock_trade("s3cret");

  const auto sent = broker.requests();
  ASSERT_EQ(sent.size(), 6u);
  const uint64_t conn_id = broker.connections()[0].conn_id;
  EXPECT_EQ(sent[0].operation, "place_order");
  // The price is sent for a MARKET order too; dropping it is not the SDK's decision.
  EXPECT_EQ(sent[0].args, (scripted::Arguments{{"price", Cell(0.01)},
                                               {"qty", Cell(300.0)},
                                               {"code", Cell("HK.00700")},
                                               {"trd_side", Cell("BUY")},
                                               {"order_type", Cell("MARKET")},
                                               {"trd_env", Cell("SIMULATE")}}));
  // A header is environment, account and market, with 0 for SIMULATE and 1 for REAL. The HK order
  // in SIMULATE therefore gives 0, 9001, 1, and the US order in REAL gives 1, 1001, 2.
  EXPECT_EQ(sent[0].header, (scripted::TradeHeader{0, 9001, 1}));
  // The packet id joins the connection's id to the serial of this very request, so it differs from
  // one request to the next.
  EXPECT_EQ(sent[0].packet_id, (scripted::PacketId{conn_id, sent[0].serial}));
  EXPECT_EQ(sent[1].header, (scripted::TradeHeader{1, 1001, 2}));
  EXPECT_EQ(sent[1].arg("qty"), Cell(2.5));
  EXPECT_EQ(sent[1].arg("code"), Cell("US.AAPL"));
  EXPECT_EQ(sent[2].args, (scripted::Arguments{{"op", Cell("CANCEL")},
                                               {"order_id", Cell("5000002")},
                                               {"qty", Cell(0.0)},
                                               {"price", Cell(0.0)},
                                               {"trd_env", Cell("REAL")}}));
  EXPECT_EQ(sent[2].packet_id, (scripted::PacketId{conn_id, sent[2].serial}));
  EXPECT_EQ(sent[3].header, (scripted::TradeHeader{0, 9001, 1}));
  EXPECT_EQ(sent[4].header, (scripted::TradeHeader{1, 1001, 2}));
  // The password leaves as the hex text of its MD5 digest. The next check makes sure the plain
  // text does not turn up elsewhere in the request either.
  EXPECT_EQ(sent[5].arg("pwd_md5"), Cell(opend::md5_hex("s3cret")));
  EXPECT_EQ(sent[5].to_string().find("s3cret"), std::string::npos);
  // Serials must rise but need not be consecutive, because KeepAlive packets draw from the same
  // count.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_GT(sent[i].serial, sent[i - 1].serial);
}

TEST_F(ContextTest, QuoteRequestsCarryTheirFields) {
  OpenQuoteContext ctx(broker.connect_args());
  ctx.subscribe({"HK.00700", "US.AAPL"}, {SubType::K_1M, SubType::QUOTE, SubType::ORDER_BOOK});
  ctx.get_cur_kline("HK.00700", 1, SubType::K_1M, AuType::QFQ);
  ctx.get_capital_distribution("HK.00700");
  HistoryKlineArgs history = history_args();
  history.max_count = 500;
  ctx.request_history_kline(history);
  // The explicit length of 8 counts the leading zero byte, 0xff and the six characters of
  // "page-2". Built from the literal alone, the string would end at the zero byte and be empty. A
  // page key is arbitrary bytes and must come through unchanged.
  const std::string key("\x00\xffpage-2", 8);
  history.page_req_key = key;
  ctx.request_history_kline(history);

  const auto sent = broker.requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].list("code_list"), (std::vector<Cell>{"HK.00700", "US.AAPL"}));
  EXPECT_EQ(sent[0].list("subtype_list"), (std::vector<Cell>{"K_1M", "QUOTE", "ORDER_BOOK"}));
  // The call did not mention push, so this pins down the default.
  EXPECT_EQ(sent[0].arg("subscribe_push"), Cell(true));
  EXPECT_EQ(sent[1].args, (scripted::Arguments{{"code", Cell("HK.00700")},
                                               {"num", Cell(int64_t{1})},
                                               {"ktype", Cell("K_1M")},
                                               {"autype", Cell("QFQ")}}));
  EXPECT_EQ(sent[2].args, (scripted::Arguments{{"code", Cell("HK.00700")}}));
  EXPECT_EQ(sent[3].arg("max_count"), Cell(int64_t{500}));
  // The first page is asked for with the key field absent, not present and empty.
  EXPECT_FALSE(sent[3].has("page_req_key"));
  EXPECT_EQ(sent[4].arg("page_req_key"), Cell(key));
}

TEST_F(ContextTest, RepliesCarryTablesMessagesRefusalsAndPageKeys) {
  // Replies queued for one operation are used up in order: the first place_order gets the table,
  // the second the refusal, and likewise for unlock_trade.
  broker.reply("place_order", Reply::ok(make_table({"order_id"}, {{"5000002"}})));
  broker.reply("place_order", Reply::refuse("insufficient buying power", -1));
  broker.reply("unlock_trade", Reply::message("unlock success"));
  broker.reply("unlock_trade", Reply::refuse("wrong password"));
  broker.reply("accinfo_query",
               Reply::ok(make_table({"power", "cash"}, {{1e6, 5e5}})));
  OpenSecTradeContext trade(broker.connect_args());

  TableReply accepted = trade.place_order({320.5, 100, "HK.00700", TrdSide::SELL});
  ASSERT_EQ(accepted.ret, RET_OK) << accepted.error;
  // The script supplied nothing but order_id. The other columns repeat what the request asked for,
  // with REAL and NORMAL standing for the environment and order type the call left to their
  // defaults.
  EXPECT_EQ(accepted.data, make_table({"trd_env", "order_id", "code", "trd_side", "order_type",
                                       "qty", "price"},
                                      {{"REAL", "5000002", "HK.00700", "SELL", "NORMAL", 100,
                                        320.5}}));
  TableReply refused = trade.place_order({320.5, 100, "HK.00700", TrdSide::SELL});
  EXPECT_EQ(refused.ret, RET_ERROR);
  EXPECT_EQ(refused.error, "insufficient buying power");
  // A message reply prints its return code and its text, 0 for success and -1 for a refusal.
  EXPECT_EQ(trade.unlock_trade("pw").to_string(), "(0, 'unlock success')");
  EXPECT_EQ(trade.unlock_trade("pw").to_string(), "(-1, 'wrong password')");
  TableReply funds = trade.accinfo_query();
  ASSERT_EQ(funds.ret, RET_OK) << funds.error;
  EXPECT_EQ(funds.data.iat(0, "power"), Cell(1e6));
  // The scripted table has no such column, and a value the broker did not give reads as the text
  // "N/A", so it cannot be mistaken for a balance of zero.
  EXPECT_EQ(funds.data.iat(0, "available_funds"), Cell("N/A"));

  // Five bytes with a zero in front, given by length so that the zero does not end the string. The
  // reply must return the key whole, or the next page could not be asked for.
  const std::string key("\x00next", 5);
  Table page = make_table({"time_key", "close"}, {{"2024-06-27 09:30:00", 1.5}});
  broker.reply("request_history_kline", Reply::page(page, key));
  broker.reply("request_history_kline", Reply::page(page, std::nullopt));
  OpenQuoteContext quote(broker.connect_args());
  HistoryReply first = quote.request_history_kline(history_args());
  ASSERT_EQ(first.ret, RET_OK) << first.error;
  EXPECT_EQ(first.data.iat(0, "time_key"), Cell("2024-06-27 09:30:00"));
  EXPECT_EQ(first.data.iat(0, "close"), Cell(1.5));
  EXPECT_EQ(first.data.iat(0, "code"), Cell("HK.00700"));
  EXPECT_EQ(first.page_req_key, key);
  // A missing key is how the caller learns that this was the last page, so it must stay distinct
  // from an empty one.
  EXPECT_EQ(quote.request_history_kline(history_args()).page_req_key, std::nullopt);
}

TEST_F(ContextTest, ConcurrentRequestsEachGetTheirOwnReply) {
  // The answer is computed from the question: substr(3) drops "HK.", so "HK.3007" is answered with
  // 3007. A reply handed to the wrong caller then shows up as a wrong number.
  broker.respond("get_capital_distribution", [](const scripted::ReceivedRequest& r) {
    const double n = std::stod(std::string(r.arg("code").as_text().substr(3)));
    return Reply::ok(make_table({"capital_in_big"}, {{n}}));
  });
  OpenQuoteContext ctx(broker.connect_args());
  std::vector<std::future<bool>> answers;
  for (int t = 0; t < 8; ++t) {
    answers.push_back(std::async(std::launch::async, [&ctx, t] {
      for (int i = 0; i < 50; ++i) {
        // With i below 50 the codes of two threads never meet: thread 3 at step 7 asks for 3007,
        // thread 4 starts at 4000.
        const int n = t * 1000 + i;
        TableReply reply = ctx.get_capital_distribution("HK." + std::to_string(n));
        // The worker reports through its return value and stops at the first mismatch; the test
        // thread does the expecting when it collects the futures.
        if (reply.ret != RET_OK || reply.data.iat(0, "capital_in_big") != Cell(double(n))) {
          return false;
        }
      }
      return true;
    }));
  }
  for (auto& answer : answers) EXPECT_TRUE(answer.get());
  // Eight threads with 50 requests each make 400, so none was merged with another or sent twice.
  EXPECT_EQ(broker.requests().size(), 400u);
}

TEST_F(ContextTest, ArgumentsTheBrokerCannotBeSentFailWithoutARequest) {
  OpenSecTradeContext trade(broker.connect_args());
  OpenQuoteContext quote(broker.connect_args());
  // The contexts are connected, so these errors come from checking the arguments, not from a
  // missing connection. The empty request list at the end shows that the checks run before
  // anything is sent.
  EXPECT_EQ(trade.place_order({1.0, 100, "00700", TrdSide::BUY}).error,
            "'00700' is not a code of a market the SDK knows (HK, US, SH, SZ, CC)");
  EXPECT_EQ(trade.modify_order(ModifyOrderOp::CANCEL, "", 0, 0).error,
            "an order id is needed, not an empty text");
  // QUOTE is a valid subscription type, but a K-line request needs one that names a bar length,
  // such as K_1M.
  EXPECT_EQ(quote.get_cur_kline("HK.00700", 1, SubType::QUOTE).error,
            "SubType.QUOTE is not a bar type");
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(ContextTest, NoFittingAccountIsARefusal) {
  // The one REAL account trades HK alone. A US order finds the environment but not the market, so
  // its error names the market; a SIMULATE query already fails on the environment, and its error
  // does not.
  broker.set_accounts(scripted::SEC_TRADE, {{TrdEnv::REAL, 1002, {1}}});
  broker.set_accounts(scripted::CRYPTO_TRADE, {});
  OpenSecTradeContext sec(broker.connect_args());
  // Opened second, which makes it connections()[1] in the last check.
  OpenCryptoTradeContext crypto(broker.connect_args());
  TableReply us = sec.place_order({190.5, 1, "US.AAPL", TrdSide::BUY});
  EXPECT_EQ(us.ret, RET_ERROR);
  EXPECT_EQ(us.error, "no REAL account of this trade context for market US");
  EXPECT_EQ(sec.accinfo_query({TrdEnv::SIMULATE}).error,
            "no SIMULATE account of this trade context");
  EXPECT_EQ(crypto.position_list_query().error, "no REAL account of this trade context");
  EXPECT_TRUE(broker.requests().empty());
  // With no account there is nothing to register for.
  EXPECT_TRUE(broker.connections()[1].push_accounts.empty());
}

// Two REAL accounts, the first trading US, the second HK: a request about an
// order goes where the order is, learned from its placement or its pushes,
// whatever the first account is; an order never heard of follows the rule.
TEST_F(ContextTest, ARequestAboutAnOrderGoesToTheAccountThatHoldsIt) {
  broker.set_accounts(scripted::SEC_TRADE,
                      {{TrdEnv::REAL, 111, {2}}, {TrdEnv::REAL, 222, {1}}});
  broker.reply("place_order", Reply::ok(make_table({"order_id"}, {{"8851"}})));
  OpenSecTradeContext ctx(broker.connect_args());
  // Lets the test wait until a push has been handled. The promise can be fulfilled once, so this
  // handler is good for a single push; a second would make set_value throw.
  struct Pushes : TradeOrderHandlerBase {
    std::pair<RetCode, Table> on_recv_rsp(std::string_view rsp_str) override {
      auto parsed = TradeOrderHandlerBase::on_recv_rsp(rsp_str);
      // Signalled after the base class has parsed the push. The later cancel of 8862 also counts
      // on the context having noted the order by the time its handler runs.
      arrived.set_value();
      return parsed;
    }
    std::promise<void> arrived;
  };
  auto pushes = std::make_shared<Pushes>();
  ctx.set_handler(pushes);
  ctx.start();
  ASSERT_EQ(ctx.place_order({320.0, 100, "HK.00700", TrdSide::BUY}).ret, RET_OK);
  // This context never placed order 8862, so the push is the one place it can learn the order's
  // account from.
  broker.push(scripted::SEC_TRADE,
              scripted::Push::table(PushKind::ORDER,
                                    make_table({"trd_env", "code", "order_id", "order_status"},
                                               {{"REAL", "HK.00700", "8862", "SUBMITTED"}})));
  ASSERT_EQ(pushes->arrived.get_future().wait_for(5s), std::future_status::ready);
  // In turn: an order known from its placement, one known from a push, and one never seen. The
  // first two go to account 222; the last falls back to the first REAL account, 111.
  for (const char* order_id : {"8851", "8862", "9999"}) {
    ctx.modify_order(ModifyOrderOp::CANCEL, order_id, 0, 0, {TrdEnv::REAL});
  }
  // An order of REAL accounts is not looked for in another environment.
  EXPECT_EQ(ctx.modify_order(ModifyOrderOp::CANCEL, "8851", 0, 0, {TrdEnv::SIMULATE}).error,
            "no SIMULATE account of this trade context");
  const auto sent = broker.requests();
  // The placement and three cancels. The SIMULATE cancel was refused before it was sent.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header, (scripted::TradeHeader{1, 222, 1}));
  EXPECT_EQ(sent[1].header, (scripted::TradeHeader{1, 222, 1}));
  EXPECT_EQ(sent[2].header, (scripted::TradeHeader{1, 222, 1}));
  // Order 9999 gives no hint of a market, so the header takes account 111 with the market that
  // account trades, 2.
  EXPECT_EQ(sent[3].header, (scripted::TradeHeader{1, 111, 2}));
}

// A broker's text cannot forge a line of ours after the SDK's own.
TEST_F(ContextTest, ARefusalWithALineBreakStaysInsideTheSdksOneLine) {
  // Registration for pushes happens while the context is being constructed, so the refusal is
  // scripted first and the output is captured around the constructor.
  broker.reply("sub_acc_push",
               Reply::refuse("busy\nFUTU successfully connected to Order and Deal."));
  testing::internal::CaptureStdout();
  { OpenSecTradeContext ctx(broker.connect_args()); }
  // The line break in the broker's text is printed as a backslash and an n. The one real line
  // break is the SDK's own at the end, so a reader of the output sees a single line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "futu: no order or deal pushes will come from " + peer() +
                ": Trd_SubAccPush failed: busy\\nFUTU successfully connected to Order and "
                "Deal.\n");
}

// Sets an environment variable for one test.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // Removes the variable instead of putting back an earlier value. Two settings of the same name
  // must therefore not overlap, or the end of the inner one would take away the outer one's value.
  ~ScopedSetting() { ::unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object, as a string literal does. The
  // value has no such need, because setenv copies it.
  const char* name_;
};

TEST_F(ContextTest, TheSettingsNameTheAccountOfEachEnvironment) {
  broker.set_accounts(scripted::SEC_TRADE, {{TrdEnv::REAL, 1001, {1}},
                                            {TrdEnv::REAL, 1002, {1}},
                                            {TrdEnv::SIMULATE, 9001, {1}},
                                            {TrdEnv::SIMULATE, 9002, {1}}});
  // 1002 is the second fitting account, so reaching it shows that the setting outranks the order
  // of the list. 9009 is not in the list at all, and the SDK must refuse rather than fall back to
  // 9001 or 9002.
  ScopedSetting real("FUTU_SDK_ACC_ID_REAL", "1002");
  ScopedSetting simulate("FUTU_SDK_ACC_ID_SIMULATE", "9009");
  OpenSecTradeContext ctx(broker.connect_args());
  ctx.accinfo_query({TrdEnv::REAL});
  EXPECT_EQ(ctx.accinfo_query({TrdEnv::SIMULATE}).error,
            "account 9009 named by FUTU_SDK_ACC_ID_SIMULATE is not a SIMULATE account of this "
            "trade context");
  ASSERT_EQ(broker.requests().size(), 1u);
  EXPECT_EQ(broker.requests()[0].header, (scripted::TradeHeader{1, 1002, 1}));
}

TEST_F(ContextTest, SilentBrokerRunsIntoTheTimeLimit) {
  short_time_limit();
  // Scripted for one request; the second one below gets the broker's ordinary answer.
  broker.reply("get_cur_kline", Reply::silence());
  OpenQuoteContext ctx(broker.connect_args());
  TableReply reply = ctx.get_cur_kline("HK.00700", 1, SubType::K_1M);
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.error, "request timed out after 200 ms");
  // The connection survives a missing answer.
  EXPECT_EQ(ctx.get_cur_kline("HK.00700", 1, SubType::K_1M).ret, RET_OK);
}

TEST_F(ContextTest, AReplyIsMatchedByItsSerialAndItsProtocol) {
  broker.reply("get_capital_distribution", Reply::silence());
  OpenQuoteContext ctx(broker.connect_args());
  // The request waits on a thread of its own, because this thread has to read its serial from the
  // broker and forge the replies.
  auto waiting = std::async(std::launch::async,
                            [&ctx] { return ctx.get_capital_distribution("HK.00700"); });
  // Until the broker has received the request there is no serial to read.
  ASSERT_TRUE(broker.wait_for_requests("get_capital_distribution", 1));
  const uint32_t serial = broker.requests()[0].serial;
  Qot_GetKL::Response other;
  other.set_rettype(0);
  Qot_GetCapitalDistribution::Response own;
  own.set_rettype(0);
  auto& s = *own.mutable_s2c();
  // The six setters share a signature, so one loop over member pointers fills every amount with
  // 7.0.
  for (auto set : {&Qot_GetCapitalDistribution::S2C::set_capitalinbig,
                   &Qot_GetCapitalDistribution::S2C::set_capitalinmid,
                   &Qot_GetCapitalDistribution::S2C::set_capitalinsmall,
                   &Qot_GetCapitalDistribution::S2C::set_capitaloutbig,
                   &Qot_GetCapitalDistribution::S2C::set_capitaloutmid,
                   &Qot_GetCapitalDistribution::S2C::set_capitaloutsmall}) {
    (s.*set)(7.0);
  }
  // Another protocol's reply with the serial, the reply under another
  // serial, then the reply itself: only the last is taken.
  std::string packets = opend::encode_packet(opend::kQotGetKL, serial, other.SerializeAsString());
  packets += opend::encode_packet(opend::kQotGetCapitalDistribution, serial + 1000,
                                  own.SerializeAsString());
  // The true reply differs from the one under the wrong serial by this value alone: 8.0 in the
  // result means the right packet was taken, 7.0 the decoy.
  own.mutable_s2c()->set_capitalinbig(8.0);
  packets += opend::encode_packet(opend::kQotGetCapitalDistribution, serial,
                                  own.SerializeAsString());
  ASSERT_EQ(broker.send_bytes(scripted::QUOTE, packets), 1u);
  TableReply reply = waiting.get();
  ASSERT_EQ(reply.ret, RET_OK) << reply.error;
  EXPECT_EQ(reply.data.iat(0, "capital_in_big"), Cell(8.0));
}

TEST_F(ContextTest, BrokerDroppingTheConnectionFailsThisAndLaterRequests) {
  // Reconnecting, the later requests fail at once while the context waits
  // before its first attempt (half a second).
  for (const char* reconnect : {"0", "1"}) {
    SCOPED_TRACE(reconnect);
    ScopedSetting setting("FUTU_SDK_RECONNECT", reconnect);
    // The first request loses the connection while it waits for its reply; the two after it find
    // the connection already lost and must report the same cause.
    broker.reply("accinfo_query", Reply::close_connection());
    OpenSecTradeContext ctx(broker.connect_args());
    const std::string lost = "connection to " + peer() + " lost: closed by OpenD" +
                             (*reconnect == '1' ? "; reconnecting" : "");
    EXPECT_EQ(ctx.accinfo_query().error, lost);
    EXPECT_EQ(ctx.position_list_query().error, lost);
    EXPECT_EQ(ctx.unlock_trade("pw").message, lost);
  }
}

TEST_F(ContextTest, IdleConnectionDroppedByTheBrokerFailsLaterRequests) {
  OpenQuoteContext ctx(broker.connect_args());
  ASSERT_TRUE(broker.wait_for_connection(scripted::QUOTE));
  broker.drop_connections(scripted::QUOTE);
  MessageReply reply = ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  EXPECT_EQ(reply.ret, RET_ERROR);
  // Just the beginning is compared; the cause that follows "lost" is left open here.
  EXPECT_EQ(reply.message.rfind("connection to " + peer() + " lost", 0), 0u) << reply.message;
}

TEST_F(ContextTest, AFailedFirstStepFailsEveryRequestWithOneTextNamingThePeer) {
  short_time_limit();
  struct Case {
    scripted::Handshake handshake;
    std::string text;  // after "OpenD at host:port "
  };
  // No key file is set in this test, which is why a broker that wants encryption ends in a request
  // for one.
  const Case cases[] = {
      {scripted::Handshake::refuse("API connections are full"),
       "refused InitConnect: API connections are full"},
      {scripted::Handshake::silence(), "did not answer InitConnect within 200 ms"},
      {scripted::Handshake::close_connection(), "closed the connection during InitConnect"},
      {scripted::Handshake::encrypted(),
       "wants encryption: set FUTU_SDK_RSA_KEY_FILE to the key file OpenD uses"},
  };
  for (const auto& c : cases) {
    broker.handshake(c.handshake);
    OpenSecTradeContext ctx(broker.connect_args());
    const std::string expected = "OpenD at " + peer() + " " + c.text;
    EXPECT_EQ(ctx.place_order({1.0, 1, "HK.00700", TrdSide::BUY}).error, expected);
    EXPECT_EQ(ctx.unlock_trade("pw").message, expected);
    // start() reports success even though the first step failed; the failure is told by the
    // requests.
    EXPECT_EQ(ctx.start(), RET_OK);
  }
  EXPECT_TRUE(broker.requests().empty());
}

// A broker that sends packet after packet, none of them the InitConnect
// reply: bytes are always there to read, and the first step still ends at
// the time limit.
TEST_F(ContextTest, ABrokerThatChattersWithoutAnsweringInitConnectRunsIntoTheTimeLimit) {
  short_time_limit();
  scripted::ChatteringPeer chatter;
  // The limit has to cover the whole step. One that began anew with each read would never pass
  // here, since the next packet keeps arriving.
  OpenQuoteContext ctx({"127.0.0.1", chatter.port()});
  EXPECT_EQ(ctx.subscribe({"HK.00700"}, {SubType::QUOTE}).message,
            "OpenD at 127.0.0.1:" + std::to_string(chatter.port()) +
                " did not answer InitConnect within 200 ms");
  ctx.close();
}

TEST_F(ContextTest, RefusedConnectionFailsEveryRequest) {
  // A bound socket that does not listen refuses connections, and keeps its
  // port from being reused meanwhile.
  opend::Fd bound(::socket(AF_INET, SOCK_STREAM, 0));
  // The port stays 0, which lets the system choose a free one; getsockname then reads back which
  // it was.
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
  // The .invalid top-level domain is reserved and does not resolve, so the test does not depend on
  // the network's names.
  OpenQuoteContext ctx({"no-such-host.invalid", 11111});
  MessageReply reply = ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
  EXPECT_EQ(reply.ret, RET_ERROR);
  // The resolver's wording differs between systems, so the comparison stops before it.
  EXPECT_EQ(reply.message.rfind("not connected to no-such-host.invalid:11111: ", 0), 0u)
      << reply.message;
}

TEST_F(ContextTest, CloseWakesARequestWaitingOnAnotherThread) {
  broker.reply("get_capital_distribution", Reply::silence());
  OpenQuoteContext ctx(broker.connect_args());
  auto waiting = std::async(std::launch::async,
                            [&ctx] { return ctx.get_capital_distribution("HK.00700"); });
  // Makes sure the request is in flight before close(). Without this the context might be closed
  // first, and the test would cover the simpler case checked further down.
  ASSERT_TRUE(broker.wait_for_requests("get_capital_distribution", 1));
  ctx.close();
  TableReply reply = waiting.get();
  EXPECT_EQ(reply.ret, RET_ERROR);
  EXPECT_EQ(reply.error, "context closed");
  EXPECT_EQ(ctx.get_capital_distribution("HK.00700").error, "context closed");
  ctx.close();  // idempotent
}

TEST_F(ContextTest, BrokerGoingAwayWakesAWaitingRequest) {
  // A broker of its own, held by pointer, so that it can be destroyed in the middle of the test
  // while the fixture's broker stays.
  auto broker_of_test = std::make_unique<scripted::ScriptedBroker>();
  broker_of_test->reply("accinfo_query", Reply::silence());
  OpenSecTradeContext ctx(broker_of_test->connect_args());
  auto waiting = std::async(std::launch::async, [&ctx] { return ctx.accinfo_query(); });
  ASSERT_TRUE(broker_of_test->wait_for_requests(1));
  broker_of_test.reset();
  EXPECT_EQ(waiting.get().ret, RET_ERROR);
}

TEST_F(ContextTest, APacketThatCannotBeReadDropsTheConnectionWithOneLine) {
  std::string bad_sha1 = opend::encode_packet(opend::kQotUpdateBasicQot, 1, "body");
  // The last byte of the packet is the last of its body: "body" becomes "bodX", while the header
  // still holds the digest of "body".
  bad_sha1.back() = 'X';
  std::string oversized = opend::encode_packet(opend::kQotUpdateBasicQot, 1, "");
  // Bytes 12 to 15 of the header hold the body length. With all bits set it is 4294967295 in
  // either byte order, far above the limit of 1048576, which is 1 MiB.
  oversized[12] = oversized[13] = oversized[14] = oversized[15] = '\xff';
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {bad_sha1, "SHA1 of the body of packet 1 (protocol 3005) does not match its header"},
      {oversized,
       "packet of protocol 3005 declares 4294967295 body bytes, over the limit of 1048576"},
      {std::string(44, 'x'), "packet does not start with \"FT\""},
  };
  // One line: reconnecting would add its own.
  ScopedSetting no_reconnect("FUTU_SDK_RECONNECT", "0");
  for (const auto& c : cases) {
    OpenQuoteContext ctx(broker.connect_args());
    // Capturing begins once the context is connected, so lines printed while connecting do not
    // count.
    testing::internal::CaptureStdout();
    ASSERT_EQ(broker.send_bytes(scripted::QUOTE, c.bytes), 1u);
    // The bad packet comes before any reply on the stream, so the SDK has
    // dropped the connection (without taking memory for the declared
    // body) by the time a reply could arrive.
    MessageReply reply = ctx.subscribe({"HK.00700"}, {SubType::QUOTE});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.message, "connection to " + peer() + " lost: " + c.reason);
    EXPECT_EQ(printed, "futu: dropped the connection to " + peer() + ": " + c.reason + "\n");
    ctx.close();
    // Clears the broker's side before the next case, whose send_bytes must again reach exactly one
    // connection.
    broker.drop_connections(scripted::QUOTE);
  }
}

// OpenD with an RSA key, and the context given the same file: every step
// travels sealed (the scripted broker opens them, a fault otherwise), the
// connection's own KeepAlive included. A file that cannot serve fails the
// context before it connects.
TEST_F(ContextTest, AContextGivenOpenDsKeyFileEncryptsEveryPacket) {
  opend::testing::TempDir dir;
  const std::string path = opend::testing::write_test_key(dir.file("opend.pem"));
  // A key file in PKCS#8 form, which the SDK turns down by name; the first part of the test uses
  // it.
  const std::string pkcs8 =
      opend::testing::write_test_key(dir.file("pkcs8.pem"), 1024, opend::testing::KeyForm::PKCS8);
  broker.handshake(scripted::Handshake::encrypt(opend::RsaKey::load(path), 1));
  {
    // The inner scope ends this setting before the next one of the same name is made. The context
    // in it fails on the key file, so the broker has seen no connection at that point.
    ScopedSetting key("FUTU_SDK_RSA_KEY_FILE", pkcs8.c_str());
    OpenSecTradeContext ctx(broker.connect_args());
    EXPECT_EQ(ctx.accinfo_query({TrdEnv::REAL}).error.rfind("RSA key file " + pkcs8 +
                                                            " holds a PKCS#8 key", 0),
              0u);
    EXPECT_TRUE(broker.connections().empty());
  }
  ScopedSetting key("FUTU_SDK_RSA_KEY_FILE", path.c_str());
  OpenSecTradeContext ctx(broker.connect_args());
  EXPECT_EQ(ctx.accinfo_query({TrdEnv::REAL}).ret, RET_OK);
  // The context above never connected, so index 0 is this one. Waiting for a KeepAlive shows that
  // packets the connection sends by itself are sealed as well.
  EXPECT_TRUE(broker.wait_for_connections(
      [](const auto& connections) { return connections.at(0).keep_alives >= 1; }, 5s));
  // Requests still work after a sealed KeepAlive has gone out between them.
  EXPECT_EQ(ctx.accinfo_query({TrdEnv::REAL}).ret, RET_OK);
}

TEST_F(ContextTest, KeepAliveGoesOutAtTheBrokersInterval) {
  // The broker names a short interval, so that two KeepAlives fit into the five seconds allowed
  // below.
  broker.handshake(scripted::Handshake::accept(1));
  OpenQuoteContext ctx(broker.connect_args());
  EXPECT_TRUE(broker.wait_for_connections(
      [](const auto& connections) { return connections.at(0).keep_alives >= 2; }, 5s));
  // Requests go on beside it, their serials counting up with KeepAlive's.
  EXPECT_EQ(ctx.get_capital_distribution("HK.00700").ret, RET_OK);
}

}  // namespace
}  // namespace futu
