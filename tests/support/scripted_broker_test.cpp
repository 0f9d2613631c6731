// SPDX-License-Identifier: Apache-2.0
// The scripted broker against a bare client of the test's own that speaks
// the broker's messages without the SDK: the handshake as scripted, the
// faults OpenD would not take, the accounts and push registration, and the
// scripts the protocol cannot say.
#include "scripted_broker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>

#include "InitConnect.pb.h"
#include "Qot_Sub.pb.h"
#include "Qot_UpdateBasicQot.pb.h"
#include "Trd_GetAccList.pb.h"
#include "Trd_PlaceOrder.pb.h"
#include "Trd_SubAccPush.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "futu_opend/packet.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"

namespace scripted {
namespace {

using namespace std::chrono_literals;

// Holds its own copy of the body, so a packet stays readable while the client goes on receiving.
struct Received {
  opend::PacketHeader header;
  std::string body;
};

// One connection to the broker, packets out and in.
class RawClient {
 public:
  // A failed connect is recorded as a test failure but does not stop the constructor, so the
  // object exists either way and later sends fail in their turn.
  explicit RawClient(int port) : sock_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is still blocking here, so connect() returns with the final outcome;
    // prepare_socket() comes only afterwards.
    EXPECT_EQ(::connect(sock_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_TRUE(opend::prepare_socket(sock_.get()));
  }

  // Numbers packets from 1 upwards unless the caller names a serial. A named serial also becomes
  // the base for the next one: after an explicit 1, the following send uses 2.
  void send(uint32_t proto_id, const google::protobuf::Message& request,
            std::optional<uint32_t> serial = std::nullopt) {
    next_serial_ = serial.value_or(next_serial_ + 1);
    // Partial serialization lets a request go out with required fields unset, which the test of
    // refused requests relies on when it drops packetID.
    EXPECT_TRUE(opend::send_all(sock_.get(),
                                opend::encode_packet(proto_id, next_serial_,
                                                     request.SerializePartialAsString()),
                                std::chrono::steady_clock::now() + kWaitLimit));
  }

  // The next packet; none when `limit` passes or the stream ends first.
  // Throws opend::PacketError as the reader does.
  std::optional<Received> receive(std::chrono::milliseconds limit = kWaitLimit) {
    // Fixed once before the loop, so a packet that trickles in over several reads cannot stretch
    // the wait beyond `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The reader is asked before the socket: one read may bring in several packets, and one
      // already buffered would not make the socket readable again.
      if (auto packet = reader_.next()) {
        return Received{packet->header, std::string(packet->body)};
      }
      // Nothing in this class triggers wake_, so the wait ends through the socket or the deadline.
      if (!opend::wait_readable_until(sock_.get(), wake_, deadline)) return std::nullopt;
      const auto status = reader_.read_from(sock_.get());
      // Any other status goes round the loop again, where next() tells whether the bytes so far
      // make a whole packet.
      if (status == opend::PacketReader::ReadStatus::CLOSED ||
          status == opend::PacketReader::ReadStatus::FAILED) {
        return std::nullopt;
      }
    }
  }

  // Sends and takes the very next packet as the answer. It skips nothing, so a push arriving in
  // between would fail the protocol and serial checks. Without a packet the failure is recorded
  // and an empty Response returned.
  template <class Response>
  Response answer(uint32_t proto_id, const google::protobuf::Message& request) {
    send(proto_id, request);
    Response response;
    auto packet = receive();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_TRUE(packet) << "no answer to protocol " << proto_id;
    if (packet) {
      EXPECT_EQ(packet->header.proto_id, proto_id);
      EXPECT_EQ(packet->header.serial, next_serial_);
      EXPECT_TRUE(response.ParseFromString(packet->body));
    }
    return response;
  }

  // The serial last sent, 0 before the first send. Requests that repeat their packet's serial in
  // the body are built with serial() + 1, the number send() is about to assign.
  uint32_t serial() const { return next_serial_; }

 private:
  opend::Fd sock_;
  opend::WakePipe wake_;
  // Keeps bytes read beyond the current packet for the next receive(), so it has to live as long
  // as the connection.
  opend::PacketReader reader_;
  uint32_t next_serial_ = 0;
};

// `kind` travels inside the clientID, the one place this request carries it; the handshake test
// finds it again as the connection's context.
InitConnect::Request init_connect(std::string_view kind) {
  InitConnect::Request request;
  request.mutable_c2s()->set_clientver(100);
  request.mutable_c2s()->set_clientid("futu-sdk-" + std::string(kind) + "-4711-1");
  request.mutable_c2s()->set_packetencalgo(-1);
  return request;
}

// A connection of `kind` past InitConnect; its connID in `conn_id`.
std::unique_ptr<RawClient> connected(const ScriptedBroker& broker, std::string_view kind,
                                     uint64_t* conn_id = nullptr) {
  auto client = std::make_unique<RawClient>(broker.port());
  const auto reply = client->answer<InitConnect::Response>(opend::kInitConnect, init_connect(kind));
  EXPECT_EQ(reply.rettype(), opend::kSucceed);
  // If no answer came, the reply is empty and the caller gets 0.
  if (conn_id) *conn_id = reply.s2c().connid();
  return client;
}

// Builds an order whose packetID repeats the connection and serial of the packet that will carry
// it. Both markets are passed in separately so that a test can combine ones that do not fit
// together.
Trd_PlaceOrder::Request order(uint64_t conn_id, uint32_t serial, const Account& account,
                              int32_t trd_market, int32_t sec_market) {
  Trd_PlaceOrder::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.mutable_packetid()->set_connid(conn_id);
  c2s.mutable_packetid()->set_serialno(serial);
  c2s.mutable_header()->set_trdenv(account.env == futu::TrdEnv::REAL ? 1 : 0);
  c2s.mutable_header()->set_accid(account.id);
  c2s.mutable_header()->set_trdmarket(trd_market);
  c2s.set_trdside(1);
  c2s.set_ordertype(1);
  c2s.set_code("00700");
  c2s.set_qty(100);
  c2s.set_price(320.5);
  c2s.set_secmarket(sec_market);
  return request;
}

TEST(ScriptedBrokerTest, AnswersInitConnectAsScripted) {
  // Each case gets a fresh broker, scripted before its client connects.
  struct Case {
    const char* name;
    Handshake handshake;
    // What the client gets: a reply it reads, none, or a packet it refuses.
    std::function<void(RawClient&)> check;
  };
  // The silent case has to sit out its whole limit, so it waits 200ms instead of the default; the
  // closed one returns as soon as the stream ends. Both show up as an empty optional, while an
  // encrypted reply surfaces as an exception from the packet reader.
  const Case cases[] = {
      {"accept", Handshake::accept(3),
       [](RawClient& client) {
         InitConnect::Response reply;
         auto packet = client.receive();
         ASSERT_TRUE(packet);
         ASSERT_TRUE(reply.ParseFromString(packet->body));
         EXPECT_EQ(reply.rettype(), opend::kSucceed);
         EXPECT_NE(reply.s2c().connid(), 0u);
         EXPECT_EQ(reply.s2c().keepaliveinterval(), 3);
         EXPECT_EQ(reply.s2c().connaeskey().size(), 16u);
       }},
      {"refuse", Handshake::refuse("OpenD is not logged in"),
       [](RawClient& client) {
         InitConnect::Response reply;
         auto packet = client.receive();
         ASSERT_TRUE(packet);
         // Accepts a reply with required fields unset, where ParseFromString would return false.
         ASSERT_TRUE(reply.ParsePartialFromString(packet->body));
         EXPECT_EQ(reply.rettype(), opend::kFailed);
         EXPECT_EQ(reply.retmsg(), "OpenD is not logged in");
       }},
      {"silence", Handshake::silence(),
       [](RawClient& client) { EXPECT_FALSE(client.receive(200ms)); }},
      {"close", Handshake::close_connection(),
       [](RawClient& client) { EXPECT_FALSE(client.receive()); }},
      {"encrypted", Handshake::encrypted(),
       [](RawClient& client) { EXPECT_THROW(client.receive(), opend::PacketError); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    broker.handshake(c.handshake);
    RawClient client(broker.port());
    client.send(opend::kInitConnect, init_connect(SEC_TRADE));
    // An ASSERT that fails inside the check leaves only the lambda, so the expectations below
    // still run.
    c.check(client);
    // ASSERT, since the next line indexes the first connection.
    ASSERT_EQ(broker.connections().size(), 1u);
    EXPECT_EQ(broker.connections()[0].context, SEC_TRADE);
    EXPECT_TRUE(broker.protocol_faults().empty());
  }
}

TEST(ScriptedBrokerTest, RefusesAndKeepsWhatOpenDWouldNotTake) {
  const Account real = default_accounts(SEC_TRADE)[0];
  const Account us_simulated = default_accounts(SEC_TRADE)[2];
  struct Case {
    // Part of the text expected in the single fault the broker records, so a request refused for a
    // different reason does not pass.
    const char* fault;
    std::function<void(RawClient&, uint64_t conn_id)> send;
    // When false, the client skips InitConnect and conn_id stays 0.
    bool handshake = true;
  };
  const Case cases[] = {
      {"protocol 3001 before InitConnect",
       [](RawClient& client, uint64_t) { client.send(opend::kQotSub, Qot_Sub::Request()); },
       false},
      {"Trd_PlaceOrder.Request lacks c2s.packetID",
       [&](RawClient& client, uint64_t conn_id) {
         // A complete order first, then one field removed, so that packetID is the only thing
         // wrong with it. After the handshake took serial 1, this packet is number 2.
         auto request = order(conn_id, client.serial() + 1, real, 1, 1);
         request.mutable_c2s()->clear_packetid();
         client.send(opend::kTrdPlaceOrder, request);
       }},
      {"packetID.connID",
       [&](RawClient& client, uint64_t conn_id) {
         client.send(opend::kTrdPlaceOrder, order(conn_id + 1, client.serial() + 1, real, 1, 1));
       }},
      {"which is not one of the sec_trade accounts",
       [&](RawClient& client, uint64_t conn_id) {
         Account unknown = real;
         // Only the ID changes; the copy keeps the real account's environment.
         unknown.id = 42;
         client.send(opend::kTrdPlaceOrder, order(conn_id, client.serial() + 1, unknown, 1, 1));
       }},
      {"with trdMarket 1, which the account has no right for",
       [&](RawClient& client, uint64_t conn_id) {
         client.send(opend::kTrdPlaceOrder,
                     order(conn_id, client.serial() + 1, us_simulated, 1, 1));
       }},
      {"trdMarket 2 does not trade secMarket 1",
       [&](RawClient& client, uint64_t conn_id) {
         // The same account as in the valid parts of the other cases, so the complaint is about
         // the pair of markets and not about the account.
         client.send(opend::kTrdPlaceOrder, order(conn_id, client.serial() + 1, real, 2, 1));
       }},
      {"serial 1 of protocol 3001 after serial 1",
       [](RawClient& client, uint64_t) {
         Qot_Sub::Request request;
         request.mutable_c2s()->set_issuborunsub(true);
         // InitConnect used serial 1, and passing client.serial() sends 1 a second time instead of
         // moving on to 2.
         client.send(opend::kQotSub, request, client.serial());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScriptedBroker broker;
    uint64_t conn_id = 0;
    auto client = c.handshake ? connected(broker, SEC_TRADE, &conn_id)
                              : std::make_unique<RawClient>(broker.port());
    c.send(*client, conn_id);
    // Waiting for the broker's packet gives it time to handle the request; without the wait the
    // faults could be read too early.
    auto packet = client->receive();
    ASSERT_TRUE(packet);
    ASSERT_EQ(broker.protocol_faults().size(), 1u);
    EXPECT_NE(broker.protocol_faults()[0].find(c.fault), std::string::npos)
        << broker.protocol_faults()[0];
    // A refused order must not appear among the requests a test would count as placed.
    EXPECT_TRUE(broker.requests("place_order").empty());
  }
}

TEST(ScriptedBrokerTest, ListsItsAccountsAndPushesOnlyToTheRegisteredOnes) {
  ScriptedBroker broker;
  uint64_t conn_id = 0;
  auto client = connected(broker, SEC_TRADE, &conn_id);
  Trd_GetAccList::Request list;
  list.mutable_c2s()->set_userid(0);
  list.mutable_c2s()->set_trdcategory(1);
  const auto listed = client->answer<Trd_GetAccList::Response>(opend::kTrdGetAccList, list);
  ASSERT_EQ(listed.s2c().acclist_size(), 4);
  EXPECT_EQ(listed.s2c().acclist(0).accid(), default_accounts(SEC_TRADE)[0].id);

  // The row names no account. The broker has to find it from SIMULATE and the US prefix, which
  // lead to the third default account and market 2.
  const Push order_push = Push::table(
      futu::PushKind::ORDER,
      make_table({"trd_env", "code", "order_id", "order_status"},
                 {{"SIMULATE", "US.AAPL", "8851", "SUBMITTED"}}));
  // No account is registered yet, so the push reaches nobody; the same push counts 1 after the
  // registration below.
  EXPECT_EQ(broker.push(SEC_TRADE, order_push, 0ms), 0u);

  Trd_SubAccPush::Request registration;
  // Registers the IDs the broker listed, not ones written into the test.
  for (const auto& account : listed.s2c().acclist()) {
    registration.mutable_c2s()->add_accidlist(account.accid());
  }
  EXPECT_EQ(client->answer<Trd_SubAccPush::Response>(opend::kTrdSubAccPush, registration)
                .rettype(),
            opend::kSucceed);
  ASSERT_EQ(broker.push(SEC_TRADE, order_push), 1u);
  auto packet = client->receive();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->header.proto_id, opend::kTrdUpdateOrder);
  Trd_UpdateOrder::Response pushed;
  ASSERT_TRUE(pushed.ParseFromString(packet->body));
  // The simulated account that trades US, on its market.
  EXPECT_EQ(pushed.s2c().header().accid(), default_accounts(SEC_TRADE)[2].id);
  EXPECT_EQ(pushed.s2c().header().trdmarket(), 2);
  EXPECT_EQ(pushed.s2c().order().orderid(), 8851u);
  EXPECT_EQ(pushed.s2c().order().orderstatus(), 5);
  EXPECT_EQ(pushed.s2c().order().secmarket(), 2);
  EXPECT_TRUE(broker.protocol_faults().empty());
}

TEST(ScriptedBrokerTest, AQuoteTableBecomesOnePushWithAnEntryPerRow) {
  // The payload is examined directly, with no broker or socket involved.
  const Push push = Push::table(
      futu::PushKind::QUOTE,
      make_table({"code", "data_date", "data_time", "last_price", "volume", "sec_status"},
                 {{"HK.00700", "2024-06-03", "10:15:30", 320.5, int64_t{1200}, "NORMAL"},
                  {"CC.BTCUSD", "2024-06-03", "10:15:31", 64000.0, 0.25, "TO_BE_OPEN"}}));
  Qot_UpdateBasicQot::Response response;
  // Full parsing also fails on missing required fields, so the message must be complete although
  // the table has only six columns.
  ASSERT_TRUE(response.ParseFromString(push.payload));
  ASSERT_EQ(response.s2c().basicqotlist_size(), 2);
  const auto& first = response.s2c().basicqotlist(0);
  EXPECT_EQ(first.security().market(), 1);
  EXPECT_EQ(first.security().code(), "00700");
  // Joined from the data_date and data_time columns.
  EXPECT_EQ(first.updatetime(), "2024-06-03 10:15:30");
  // 320.5 and the 0.25 below are exact in binary, so plain equality is enough for them.
  EXPECT_EQ(first.curprice(), 320.5);
  EXPECT_EQ(first.volume(), 1200);
  // The whole number 1200 goes into volume alone, while the second row's 0.25, which an integer
  // field cannot hold, arrives in hpVolume.
  EXPECT_FALSE(first.has_hpvolume());
  EXPECT_EQ(first.secstatus(), 1);
  const auto& second = response.s2c().basicqotlist(1);
  EXPECT_EQ(second.security().market(), 91);
  EXPECT_EQ(second.hpvolume(), 0.25);
  EXPECT_EQ(second.secstatus(), 8);
}

TEST(ScriptedBrokerTest, ScriptsTheProtocolCannotSayAreScriptErrors) {
  ScriptedBroker broker;
  // The first five go through broker.reply and the last four through Push::table. No client is
  // connected, so the error has to come while the script is being set up.
  const std::function<void()> scripts[] = {
      [&] { broker.reply("no_such_operation", Reply::message("")); },
      [&] {
        broker.reply("get_capital_distribution",
                     Reply::ok(make_table({"code"}, {{"HK.00700"}})));
      },
      [&] {
        broker.reply("get_capital_distribution",
                     Reply::ok(make_table({"capital_in_big"}, {{1.0}, {2.0}})));
      },
      [&] { broker.reply("place_order", Reply::ok(make_table({"order_id"}, {{"C-1"}}))); },
      [&] { broker.reply("subscribe", Reply::page(make_table({}, {}), "next")); },
      [&] {
        // An order push carries a single order, unlike a quote push, which takes an entry per row;
        // two rows therefore have no message to go into.
        Push::table(futu::PushKind::ORDER,
                    make_table({"order_id"}, {{"1"}, {"2"}}));
      },
      [&] {
        Push::table(futu::PushKind::DEAL,
                    make_table({"trd_env", "deal_id"}, {{"SIMULATE", "1"}}));
      },
      [&] { Push::table(futu::PushKind::QUOTE, make_table({"code"}, {{"hk.00700"}})); },
      [&] { Push::table(futu::PushKind::QUOTE, make_table({"last_price"}, {{"320.5"}})); },
  };
  for (size_t i = 0; i < std::size(scripts); ++i) {
    // The trace gives the position in the array, counted from 0: 5 is the order table with two
    // rows.
    SCOPED_TRACE(i);
    EXPECT_THROW(scripts[i](), ScriptError);
  }
}

}  // namespace
}  // namespace scripted
