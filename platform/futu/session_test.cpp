// SPDX-License-Identifier: Apache-2.0
// A context's session across lost connections, against the scripted
// broker: a silent OpenD is found dead, a dropped quote context subscribes
// again before its pushes flow, a dropped trade context registers and
// unlocks again with the digest it kept and lists what it missed (and a
// cancel of an order first heard of so goes to its account), and the state
// says which is which.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Trd_GetOrderList.pb.h"
#include "connection.h"
#include "futu/context.h"
#include "futu/handlers.h"
#include "futu_opend/protocol.h"
#include "requests.h"
#include "scripted_broker.h"

namespace futu {
namespace {

using namespace std::chrono_literals;
using Link = ConnectionState::Link;

constexpr auto kLimit = 15s;
// Named, so that a failure's text shows the name, never the password.
constexpr const char* kPassword = "secret-unlock";

// True once `done` holds; false after kLimit. Polls.
bool eventually(const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + kLimit; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A list argument's values as a set: a subscription made again need not
// keep the order it was first asked in.
std::set<std::string> as_set(const std::vector<Cell>& cells) {
  std::set<std::string> values;
  for (const Cell& cell : cells) values.insert(cell.to_string());
  return values;
}

class QuoteCounter : public StockQuoteHandlerBase {
 public:
  std::pair<RetCode, Table> on_recv_rsp(std::string_view rsp_str) override {
    auto parsed = StockQuoteHandlerBase::on_recv_rsp(rsp_str);
    ++count;
    return parsed;
  }
  std::atomic<int> count{0};
};

class SessionTest : public ::testing::Test {
 protected:
  // The request limits are the process's: the unlocks of the program's
  // other tests would count against these.
  SessionTest() { ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1); }
  ~SessionTest() override {
    ::unsetenv("FUTU_SDK_REQUEST_LIMITS");
    ::unsetenv("FUTU_SDK_RECONNECT");
    EXPECT_EQ(broker.protocol_faults(), std::vector<std::string>{});
  }
  std::string peer() const { return "127.0.0.1:" + std::to_string(broker.port()); }

  scripted::ScriptedBroker broker;
};

TEST_F(SessionTest, AnOpenDThatSendsNothingForThreeKeepAliveIntervalsIsLost) {
  ::setenv("FUTU_SDK_RECONNECT", "0", 1);
  broker.handshake(scripted::Handshake::accept_then_freeze(1));
  OpenQuoteContext ctx(broker.connect_args());
  EXPECT_EQ(ctx.connection_state().link, Link::CONNECTED);
  ASSERT_TRUE(eventually([&] { return ctx.connection_state().link == Link::LOST; }));
  const ConnectionState state = ctx.connection_state();
  EXPECT_EQ(state.reason, "connection to " + peer() +
                              " lost: no byte from OpenD for 3 s (3 keep-alive intervals)");
  ASSERT_TRUE(state.last_received);
  EXPECT_LE(*state.last_received, state.since);
  EXPECT_EQ(ctx.subscribe({"HK.00700"}, {SubType::QUOTE}).message, state.reason);
  ctx.close();
  EXPECT_EQ(ctx.connection_state().link, Link::CLOSED);
  EXPECT_EQ(ctx.subscribe({"HK.00700"}, {SubType::QUOTE}).message, "context closed");
}

TEST_F(SessionTest, ADroppedQuoteContextSubscribesAgainBeforeItsPushesFlow) {
  auto quotes = std::make_shared<QuoteCounter>();
  OpenQuoteContext ctx(broker.connect_args());
  ctx.set_handler(quotes);
  ctx.start();
  ASSERT_EQ(ctx.subscribe({"HK.00700", "HK.00005"}, {SubType::QUOTE, SubType::K_1M}).ret, RET_OK);
  ASSERT_EQ(ctx.subscribe({"HK.00700"}, {SubType::ORDER_BOOK}, {false}).ret, RET_OK);
  broker.drop_connections(scripted::QUOTE);
  ASSERT_TRUE(eventually([&] { return ctx.connection_state().link == Link::RECONNECTING; }));
  ASSERT_TRUE(eventually([&] { return ctx.connection_state().link == Link::CONNECTED; }));
  // What was subscribed, grouped by registration and sub types: the order
  // book without pushes, then the codes with.
  const auto sent = broker.requests("subscribe");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(as_set(sent[2].list("code_list")), as_set(sent[1].list("code_list")));
  EXPECT_EQ(as_set(sent[2].list("subtype_list")), as_set(sent[1].list("subtype_list")));
  EXPECT_EQ(sent[2].arg("subscribe_push"), Cell(false));
  EXPECT_EQ(as_set(sent[3].list("code_list")), as_set(sent[0].list("code_list")));
  EXPECT_EQ(as_set(sent[3].list("subtype_list")), as_set(sent[0].list("subtype_list")));
  EXPECT_EQ(sent[3].arg("subscribe_push"), Cell(true));
  broker.push(scripted::QUOTE,
              scripted::Push::table(PushKind::QUOTE,
                                    scripted::make_table({"code", "data_date", "data_time",
                                                          "last_price"},
                                                         {{"HK.00700", "2024-06-27", "10:00:00",
                                                           1.0}})));
  EXPECT_TRUE(eventually([&] { return quotes->count == 1; }));
  ctx.close();
}

TEST_F(SessionTest, ADroppedTradeContextUnlocksAgainWithTheDigestItKeptAndListsWhatItMissed) {
  OpenSecTradeContext ctx(broker.connect_args());
  ctx.start();
  ASSERT_EQ(ctx.unlock_trade(kPassword).ret, RET_OK);
  broker.drop_connections(scripted::SEC_TRADE);
  ASSERT_TRUE(eventually([&] { return broker.requests("unlock_trade").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return ctx.connection_state().link == Link::CONNECTED; }));
  const auto unlocks = broker.requests("unlock_trade");
  EXPECT_EQ(unlocks[1].arg("pwd_md5"), unlocks[0].arg("pwd_md5"));
  // One list of orders for each account and market, fills for the real
  // accounts only, and the pushes registered for all accounts again.
  const std::vector<scripted::Account> accounts = broker.accounts(scripted::SEC_TRADE);
  size_t markets = 0, real_markets = 0;
  for (const auto& account : accounts) {
    markets += account.markets.size();
    if (account.env == TrdEnv::REAL) real_markets += account.markets.size();
  }
  EXPECT_EQ(broker.requests("order_list_query").size(), markets);
  EXPECT_EQ(broker.requests("deal_list_query").size(), real_markets);
  const auto connections = broker.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[1].push_accounts, connections[0].push_accounts);
  EXPECT_EQ(ctx.accinfo_query().ret, RET_OK);
  ctx.close();
}

// A connection whose serials are used up ends; the next one counts from 1
// again (the broker faults a serial that does not count up on its
// connection).
TEST_F(SessionTest, AConnectionWhoseSerialsAreUsedUpIsFollowedByOneCountingFromTheStart) {
  detail::Connection connection(broker.connect_args(), "quote");
  connection.start();
  connection.skip_serials_to(UINT32_MAX);
  const auto ask = [&] {
    auto request = detail::kline_request("HK.00700", 1, SubType::K_1M, AuType::QFQ);
    return connection.request(opend::kQotGetKL, request);
  };
  EXPECT_EQ(ask().failure, "");
  EXPECT_EQ(ask().failure, "connection to " + peer() +
                               " lost: its serial numbers are used up (4294967295 packets sent); "
                               "a new connection is needed; reconnecting");
  ASSERT_TRUE(eventually([&] {
    return broker.connections().size() == 2 && connection.state().link == Link::CONNECTED;
  }));
  EXPECT_EQ(ask().failure, "");
  const auto sent = broker.requests("get_cur_kline");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].serial, UINT32_MAX);
  EXPECT_EQ(sent[1].conn_id, broker.connections()[1].conn_id);
  EXPECT_LT(sent[1].serial, 10u);  // after InitConnect and perhaps a KeepAlive
  connection.close();
}

// The broker counts every unlock, a restored connection's too, and so does
// the SDK's window; a restore that finds the window full says so and sends
// none rather than keep the receiving thread waiting for room.
TEST_F(SessionTest, AnUnlockSaidAgainCountsAgainstTheUnlockLimitAndNeverWaitsForIt) {
  ::unsetenv("FUTU_SDK_REQUEST_LIMITS");
  OpenSecTradeContext ctx(broker.connect_args());
  ctx.start();
  const MessageReply first = ctx.unlock_trade(kPassword);
  if (first.message.rfind("unlock limit of ", 0) == 0) {
    GTEST_SKIP() << "the program's other tests left no room in the unlock limit: " << first.message;
  }
  ASSERT_EQ(first.ret, RET_OK) << first.message;
  const auto restored = [&](size_t connections) {
    return eventually([&] {
      return broker.connections().size() == connections &&
             ctx.connection_state().link == Link::CONNECTED;
    });
  };
  broker.drop_connections(scripted::SEC_TRADE);
  ASSERT_TRUE(restored(2));
  ASSERT_EQ(broker.requests("unlock_trade").size(), 2u);
  // What the restore's unlock left of the ten: other tests of this program
  // may have taken some too.
  int more = 0;
  MessageReply refused;
  for (; more < 10; ++more) {
    refused = ctx.unlock_trade(kPassword);
    if (refused.ret != RET_OK) break;
  }
  EXPECT_LE(more, 8);
  EXPECT_EQ(refused.message.rfind("unlock limit of 10 in 30 s: next allowed in ", 0), 0u)
      << refused.message;

  const size_t sent = broker.requests("unlock_trade").size();
  testing::internal::CaptureStdout();
  broker.drop_connections(scripted::SEC_TRADE);
  const bool back = restored(3);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(back) << printed;
  EXPECT_NE(printed.find("registered 4 accounts; unlock not said again: unlock limit of 10 in 30 "
                         "s: next allowed in "),
            std::string::npos)
      << printed;
  EXPECT_EQ(broker.requests("unlock_trade").size(), sent);
  EXPECT_EQ(ctx.accinfo_query().ret, RET_OK);
  ctx.close();
}

// An order placed elsewhere while the connection was down, in the account
// the account rule would not pick for a request without a code: the
// catch-up's push teaches the context where it lives.
TEST_F(SessionTest, ACancelOfAnOrderFirstHeardOfInTheCatchUpGoesToItsAccount) {
  broker.set_accounts(scripted::SEC_TRADE, {{TrdEnv::REAL, 222, {1}}, {TrdEnv::REAL, 111, {2}}});
  broker.respond("order_list_query", [](const scripted::ReceivedRequest& request) {
    Trd_GetOrderList::Response listed;
    listed.set_rettype(0);
    Trd_Common::TrdHeader& header = *listed.mutable_s2c()->mutable_header();
    header.set_trdenv(request.header->trd_env);
    header.set_accid(request.header->acc_id);
    header.set_trdmarket(request.header->trd_market);
    if (request.header->acc_id == 111) {
      Trd_Common::Order& order = *listed.mutable_s2c()->add_orderlist();
      order.set_trdside(1);
      order.set_ordertype(1);
      order.set_orderstatus(5);  // submitted
      order.set_orderid(7001);
      order.set_orderidex("7001");
      order.set_code("AAPL");
      order.set_name("Apple");
      order.set_qty(10);
      order.set_createtime("2024-06-27 10:00:00");
      order.set_updatetime("2024-06-27 10:00:00");
    }
    return scripted::Reply::raw(listed.SerializeAsString());
  });
  struct Orders : TradeOrderHandlerBase {
    std::pair<RetCode, Table> on_recv_rsp(std::string_view rsp_str) override {
      ++count;
      return TradeOrderHandlerBase::on_recv_rsp(rsp_str);
    }
    std::atomic<int> count{0};
  };
  auto orders = std::make_shared<Orders>();
  OpenSecTradeContext ctx(broker.connect_args());
  ctx.set_handler(orders);
  ctx.start();
  broker.drop_connections(scripted::SEC_TRADE);
  ASSERT_TRUE(eventually([&] { return orders->count == 1; }));
  // The catch-up's pushes come before the restore ends; requests from other
  // threads are taken once it has.
  ASSERT_TRUE(eventually([&] { return ctx.connection_state().link == Link::CONNECTED; }));
  ASSERT_EQ(ctx.modify_order(ModifyOrderOp::CANCEL, "7001", 0, 0, {TrdEnv::REAL}).ret, RET_OK);
  // An order never heard of follows the account rule.
  ASSERT_EQ(ctx.modify_order(ModifyOrderOp::CANCEL, "7002", 0, 0, {TrdEnv::REAL}).ret, RET_OK);
  const auto cancels = broker.requests("modify_order");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].header, (scripted::TradeHeader{1, 111, 2}));
  EXPECT_EQ(cancels[1].header, (scripted::TradeHeader{1, 222, 1}));
  ctx.close();
}

}  // namespace
}  // namespace futu
