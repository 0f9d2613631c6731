// SPDX-License-Identifier: Apache-2.0
#include "broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "Trd_GetOrderFillList.pb.h"
#include "Trd_GetOrderList.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "civil_time.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"

namespace sim_broker {
namespace {

// Drives a Broker in memory, without sockets: each Client pairs a session with a Recorder that
// stands where the connection would be. call() serialises a request, runs it through
// decode_request() and handle(), then cuts the posted bytes back into packets, the reply first and
// the pushes it caused after it. Time comes from now_, which tests move by hand, so limits and
// waits are checked without sleeping; only the latency stamps use the real steady clock. All
// clients of a test share serial_, pushes and log_, so results in pushes must be examined before
// the next call().
constexpr uint64_t kSecReal = 2001000001, kSecSim = 2001000002, kFutReal = 2002000001,
                   kFutSim = 2002000002, kCryptoReal = 2003000001;
constexpr int32_t kReal = 1, kSimulate = 0;
// kBuy goes into trdSide, the other two into orderType; kNormal orders carry a limit price,
// kMarket orders leave it at 0.
constexpr int32_t kBuy = 1, kNormal = 1, kMarket = 2;
constexpr int32_t kQuote = 1, kOrderBook = 2, kKL1M = 11;  // SubType

struct Sent {
  uint32_t proto_id;
  uint32_t serial;
  std::string body;
};

// Parses a reply or push, every required field included.
template <class Response>
Response parse(const Sent& sent) {
  Response r;
  // Parsing partially lets the next check name a required field that is not set, where a full
  // parse would only report failure.
  EXPECT_TRUE(r.ParsePartialFromString(sent.body));
  EXPECT_TRUE(r.IsInitialized()) << sent.proto_id << ": " << r.InitializationErrorString();
  return r;
}

// Keeps what the broker posts and cuts it into packets.
class Recorder : public Outbox {
 public:
  // The bytes are copied at once, because the broker reuses the buffer behind `packets` after this
  // returns.
  void post(std::string_view packets) override {
    ++posts;
    bytes_ += packets;
  }

  // Empties the recorder: it returns everything posted since the last call and sets posts back to
  // 0, so a test that counts posts must read the count before taking the packets.
  std::vector<Sent> take() {
    opend::PacketReader reader;
    reader.append(bytes_);
    bytes_.clear();
    posts = 0;
    std::vector<Sent> out;
    while (auto p = reader.next()) {
      out.push_back({p->header.proto_id, p->header.serial, std::string(p->body)});
    }
    // Bytes left over would mean that the broker posted an incomplete packet.
    EXPECT_EQ(reader.buffered(), 0u);
    return out;
  }
  size_t posts = 0;  // since the last take()

 private:
  std::string bytes_;
};

// Civil seconds of 2024-06-03 10:00:00: the start of the day plus 36000. now_ turns them into
// microseconds.
const int64_t kMonday10 = days_from_civil(2024, 6, 3) * kSecondsPerDay + 10 * 3600;

Qot_Common::Security security(int32_t market, const std::string& code) {
  Qot_Common::Security s;
  s.set_market(market);
  s.set_code(code);
  return s;
}

class BrokerTest : public ::testing::Test {
 protected:
  struct Client {
    SessionId id;
    std::shared_ptr<Recorder> out;
  };

  // Replaces the current broker, and its sessions go with it: a test that calls this must open its
  // clients afterwards. log_ is not cleared.
  void make(BrokerOptions options) {
    broker_ = std::make_unique<Broker>(default_instruments(), options,
                                       [this](const std::string& l) { log_.push_back(l); }, now_);
  }
  void SetUp() override {
    BrokerOptions o;
    o.unlock_password = "s3cret-Pw";
    make(o);
  }

  Client open(const std::string& client_id = "futu-sdk-test-1-1") {
    InitConnect::Request init;
    init.mutable_c2s()->set_clientver(100);
    init.mutable_c2s()->set_clientid(client_id);
    init.mutable_c2s()->set_packetencalgo(-1);
    auto out = std::make_shared<Recorder>();
    std::optional<SessionId> id = broker_->open_session("127.0.0.1:1", 1, init, out);
    EXPECT_TRUE(id);
    // Taking the reply here leaves the recorder empty, which call() needs in order to find its own
    // reply in front.
    std::vector<Sent> sent = out->take();
    EXPECT_EQ(sent.size(), 1u);
    auto reply = parse<InitConnect::Response>(sent.at(0));
    EXPECT_EQ(reply.rettype(), 0);
    EXPECT_EQ(reply.s2c().connid(), *id);
    EXPECT_EQ(reply.s2c().keepaliveinterval(), Broker::kKeepAliveSeconds);
    return {*id, out};
  }

  // Sends one request, decoded as its connection would, and returns its
  // reply; the pushes it caused stay in `pushes`.
  template <class Response, class Request>
  Response call(Client& c, uint32_t proto_id, const Request& request) {
    // The request goes out with the increased serial, the same value that place() and cancel()
    // wrote into packetID as serial_ + 1. Serialising partially lets a request without some
    // required field reach the broker's own checks.
    broker_->handle(c.id, ++serial_,
                    decode_request(proto_id, request.SerializePartialAsString()), now_);
    std::vector<Sent> sent = c.out->take();
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return Response();
    // The reply must be the first packet, so pushes from an earlier step or from another client's
    // order have to be taken from this client's recorder before it calls again.
    EXPECT_EQ(sent.front().proto_id, proto_id);
    EXPECT_EQ(sent.front().serial, serial_);
    pushes.assign(sent.begin() + 1, sent.end());
    return parse<Response>(sent.front());
  }

  Trd_SubAccPush::Response register_accounts(Client& c, std::vector<uint64_t> ids) {
    Trd_SubAccPush::Request r;
    for (uint64_t id : ids) r.mutable_c2s()->add_accidlist(id);
    return call<Trd_SubAccPush::Response>(c, opend::kTrdSubAccPush, r);
  }

  Trd_UnlockTrade::Response unlock(Client& c, const std::string& password) {
    Trd_UnlockTrade::Request r;
    r.mutable_c2s()->set_unlock(true);
    // The request carries only the MD5 digest of the password, which is why the log is searched
    // for both forms.
    r.mutable_c2s()->set_pwdmd5(opend::md5_hex(password));
    return call<Trd_UnlockTrade::Response>(c, opend::kTrdUnlockTrade, r);
  }

  static Trd_Common::TrdHeader header(uint64_t account, int32_t env, int32_t market) {
    Trd_Common::TrdHeader h;
    h.set_accid(account);
    h.set_trdenv(env);
    h.set_trdmarket(market);
    return h;
  }

  Trd_PlaceOrder::Response place(Client& c, const Trd_Common::TrdHeader& h, const char* code,
                                 int32_t sec_market, double qty, int32_t type = kMarket,
                                 double price = 0.0) {
    Trd_PlaceOrder::Request r;
    Trd_PlaceOrder::C2S* c2s = r.mutable_c2s();
    c2s->mutable_packetid()->set_connid(c.id);
    // Each trade write on a connection needs a larger packetID serial than the one before. call()
    // raises serial_ to exactly this value, so writes made through this helper keep increasing.
    c2s->mutable_packetid()->set_serialno(serial_ + 1);
    *c2s->mutable_header() = h;
    c2s->set_trdside(kBuy);
    c2s->set_ordertype(type);
    c2s->set_code(code);
    c2s->set_qty(qty);
    c2s->set_price(price);
    c2s->set_secmarket(sec_market);
    return call<Trd_PlaceOrder::Response>(c, opend::kTrdPlaceOrder, r);
  }
  Trd_PlaceOrder::Response place_hk(Client& c, uint64_t account, int32_t env, double qty,
                                    int32_t type = kMarket, double price = 0.0,
                                    const char* code = "00700") {
    // The two 1s belong to different numberings: trdMarket in the header and secMarket beside the
    // code. For BTCUSD they differ, 7 and 101.
    return place(c, header(account, env, 1), code, 1, qty, type, price);
  }

  Trd_ModifyOrder::Response cancel(Client& c, uint64_t account, int32_t env, uint64_t order_id) {
    Trd_ModifyOrder::Request r;
    Trd_ModifyOrder::C2S* c2s = r.mutable_c2s();
    c2s->mutable_packetid()->set_connid(c.id);
    c2s->mutable_packetid()->set_serialno(serial_ + 1);
    *c2s->mutable_header() = header(account, env, 1);
    c2s->set_orderid(order_id);
    // Operation 2 cancels the order, so neither quantity nor price is set.
    c2s->set_modifyorderop(2);
    return call<Trd_ModifyOrder::Response>(c, opend::kTrdModifyOrder, r);
  }

  Qot_Sub::Response subscribe(Client& c, const std::vector<Qot_Common::Security>& codes,
                              const std::vector<int32_t>& types, std::optional<bool> reg_push,
                              bool first_push = false) {
    Qot_Sub::Request r;
    Qot_Sub::C2S* c2s = r.mutable_c2s();
    for (const auto& s : codes) *c2s->add_securitylist() = s;
    for (int32_t t : types) c2s->add_subtypelist(t);
    c2s->set_issuborunsub(true);
    // Three cases: no value leaves the field out and only subscribes, true also registers for
    // pushes, and false ends the registration while the subscription remains.
    if (reg_push) c2s->set_isregorunregpush(*reg_push);
    c2s->set_isfirstpush(first_push);
    return call<Qot_Sub::Response>(c, opend::kQotSub, r);
  }

  Qot_RequestHistoryKL::Response history(Client& c, const Qot_Common::Security& code,
                                         std::optional<std::string> key,
                                         int32_t max_count = 500, int64_t fields = 1023) {
    // Asks for one-minute bars over a fixed span, 27 May to 3 June 2024. Without a key it asks for
    // the first page; with one it continues an earlier request, whose other values must then be
    // the same. The default 1023 sets the ten lowest field bits, where 8 alone selects the closing
    // price.
    Qot_RequestHistoryKL::Request r;
    Qot_RequestHistoryKL::C2S* c2s = r.mutable_c2s();
    c2s->set_rehabtype(1);
    c2s->set_kltype(1);  // K_1M
    *c2s->mutable_security() = code;
    c2s->set_begintime("2024-05-27");
    c2s->set_endtime("2024-06-03");
    c2s->set_maxackklnum(max_count);
    c2s->set_needklfieldsflag(fields);
    if (key) c2s->set_nextreqkey(*key);
    return call<Qot_RequestHistoryKL::Response>(c, opend::kQotRequestHistoryKL, r);
  }

  template <class Push>
  static std::vector<Push> pushes_of(const std::vector<Sent>& sent, uint32_t proto_id) {
    std::vector<Push> out;
    for (const Sent& s : sent) {
      if (s.proto_id == proto_id) out.push_back(parse<Push>(s));
    }
    return out;
  }

  // Tests move only `mono`; the local time stays at Monday 10:00, so the times in replies and
  // pushes are fixed. 1717380000 is 02:00 UTC of that day, the same moment in Hong Kong time.
  Now now_{kMonday10 * 1000000, std::chrono::steady_clock::time_point{} + std::chrono::hours(1),
           1717380000};
  std::unique_ptr<Broker> broker_;
  std::vector<std::string> log_;
  // What followed the reply of the latest call(), whichever client made it; the next call()
  // overwrites it.
  std::vector<Sent> pushes;
  // Starts at 1, the serial open() gives to InitConnect, so the first call() sends 2.
  uint32_t serial_ = 1;
};

TEST_F(BrokerTest, APlacementIsAnsweredBeforeItsPushesAndSimulatedFillsSendNoFillPushes) {
  Client c = open();
  // Only the simulated account is registered. A fill push for it would fail the loop's check that
  // each push is an order push.
  ASSERT_EQ(register_accounts(c, {kSecSim}).rettype(), 0);
  auto r = place_hk(c, kSecSim, kSimulate, 100);
  ASSERT_EQ(r.rettype(), 0) << r.retmsg();
  EXPECT_EQ(r.s2c().header().accid(), kSecSim);
  const uint64_t id = r.s2c().orderid();
  std::vector<int32_t> statuses;
  for (const Sent& p : pushes) {
    ASSERT_EQ(p.proto_id, opend::kTrdUpdateOrder);
    // A push answers no request, so its serial is 0.
    EXPECT_EQ(p.serial, 0u);
    auto push = parse<Trd_UpdateOrder::Response>(p);
    EXPECT_EQ(push.s2c().header().accid(), kSecSim);
    EXPECT_EQ(push.s2c().header().trdenv(), kSimulate);
    EXPECT_EQ(push.s2c().header().trdmarket(), 1);
    EXPECT_EQ(push.s2c().order().orderid(), id);
    EXPECT_EQ(push.s2c().order().code(), "00700");
    EXPECT_EQ(push.s2c().order().secmarket(), 1);
    statuses.push_back(push.s2c().order().orderstatus());
  }
  // Partial fills may add pushes after Submitted, so the end state is looked for in the last push
  // and not in the third.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], 2);       // Submitting
  EXPECT_EQ(statuses[1], 5);       // Submitted
  EXPECT_EQ(statuses.back(), 11);  // Filled_All
  EXPECT_EQ(parse<Trd_UpdateOrder::Response>(pushes.back()).s2c().order().fillqty(), 100.0);
}

TEST_F(BrokerTest, RealFillsEachSendAFillPushRightAfterTheOrderPush) {
  Client c = open();
  register_accounts(c, {kSecReal});
  ASSERT_EQ(unlock(c, "s3cret-Pw").rettype(), 0);
  auto r = place_hk(c, kSecReal, kReal, 5000);  // more than one level
  ASSERT_EQ(r.rettype(), 0) << r.retmsg();
  double filled = 0;
  size_t fills = 0;
  // Each fill push is compared with the packet just before it, which must be the order push of the
  // same change.
  for (size_t i = 0; i < pushes.size(); ++i) {
    if (pushes[i].proto_id != opend::kTrdUpdateOrderFill) continue;
    ++fills;
    ASSERT_GT(i, 0u);
    ASSERT_EQ(pushes[i - 1].proto_id, opend::kTrdUpdateOrder);
    auto order = parse<Trd_UpdateOrder::Response>(pushes[i - 1]).s2c().order();
    auto fill = parse<Trd_UpdateOrderFill::Response>(pushes[i]).s2c().orderfill();
    EXPECT_EQ(fill.orderid(), order.orderid());
    filled += fill.qty();
    // The order push already includes the fill that follows it. With fills of 2000 and 3000, the
    // order pushes before them would have to show 2000 and 5000.
    EXPECT_EQ(order.fillqty(), filled);
    EXPECT_GT(fill.fillid(), 0u);
    EXPECT_EQ(fill.createtime(), "2024-06-03 10:00:00");
  }
  EXPECT_GE(fills, 2u);
}

// What a restarted OpenD still lists: every order as it stands and every
// fill, for whichever connection asks.
TEST_F(BrokerTest, TodaysOrdersAndFillsAreListedAsThePushesLeftThemAndAfterAnUnlockIsForgotten) {
  Client c = open();
  register_accounts(c, {kSecReal});
  ASSERT_EQ(unlock(c, "s3cret-Pw").rettype(), 0);
  auto placed = place_hk(c, kSecReal, kReal, 5000);
  ASSERT_EQ(placed.rettype(), 0) << placed.retmsg();
  std::vector<Trd_Common::Order> orders;
  std::vector<uint64_t> fill_ids;
  for (const Sent& push : pushes) {
    if (push.proto_id == opend::kTrdUpdateOrder) {
      orders.push_back(parse<Trd_UpdateOrder::Response>(push).s2c().order());
    } else if (push.proto_id == opend::kTrdUpdateOrderFill) {
      fill_ids.push_back(parse<Trd_UpdateOrderFill::Response>(push).s2c().orderfill().fillid());
    }
  }
  ASSERT_FALSE(orders.empty());
  // Only the unlock is dropped, as after a restart of OpenD; the orders and fills stay with the
  // broker.
  broker_->forget_unlock();
  Client later = open("futu-sdk-test-1-2");
  Trd_GetOrderList::Request list;
  *list.mutable_c2s()->mutable_header() = header(kSecReal, kReal, 1);
  // Trading is locked at this point, so this reply also shows that reading a real account's lists
  // needs no unlock.
  auto listed = call<Trd_GetOrderList::Response>(later, opend::kTrdGetOrderList, list);
  ASSERT_EQ(listed.rettype(), 0) << listed.retmsg();
  ASSERT_EQ(listed.s2c().orderlist_size(), 1);
  // Comparing the serialised bytes covers each field at once: the listed order must equal the last
  // order push.
  EXPECT_EQ(listed.s2c().orderlist(0).SerializeAsString(), orders.back().SerializeAsString());
  Trd_GetOrderFillList::Request fills;
  *fills.mutable_c2s()->mutable_header() = header(kSecReal, kReal, 1);
  auto filled = call<Trd_GetOrderFillList::Response>(later, opend::kTrdGetOrderFillList, fills);
  ASSERT_EQ(filled.rettype(), 0) << filled.retmsg();
  std::vector<uint64_t> listed_ids;
  for (const auto& fill : filled.s2c().orderfilllist()) listed_ids.push_back(fill.fillid());
  // Comparing vectors checks the order too: fills must be listed in the sequence in which they
  // were pushed.
  EXPECT_EQ(listed_ids, fill_ids);
  // The unlock is gone: a real placement is refused again.
  EXPECT_NE(place_hk(later, kSecReal, kReal, 100).rettype(), 0);
}

TEST_F(BrokerTest, OrderPushesGoToEveryConnectionRegisteredForTheAccountAndNoOther) {
  // The placer registers nothing, `watcher` registers the account traded, `other` a different
  // account, and `idle` makes no request at all.
  Client placer = open(), watcher = open(), other = open(), idle = open();
  register_accounts(watcher, {kSecSim, kFutSim});
  register_accounts(other, {kFutSim});
  ASSERT_EQ(place_hk(placer, kSecSim, kSimulate, 100).rettype(), 0);
  EXPECT_TRUE(pushes.empty()) << "the placer did not register";
  // call() takes packets only from the placer's recorder, so the watcher's pushes wait in its own.
  auto seen = pushes_of<Trd_UpdateOrder::Response>(watcher.out->take(), opend::kTrdUpdateOrder);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back().s2c().order().orderstatus(), 11);
  EXPECT_TRUE(other.out->take().empty());
  EXPECT_TRUE(idle.out->take().empty());
  // A new list replaces the old one.
  register_accounts(watcher, {kFutSim});
  ASSERT_EQ(place_hk(placer, kSecSim, kSimulate, 100).rettype(), 0);
  EXPECT_TRUE(watcher.out->take().empty());
  // One unknown account refuses the request, even when it stands beside a known one.
  EXPECT_NE(register_accounts(watcher, {kSecSim, 42}).rettype(), 0);
}

TEST_F(BrokerTest, AnUnlockHoldsForEveryConnectionUntilLockedAndSimulatedAccountsNeedNone) {
  Client a = open(), b = open();
  // Tried on b while nothing is unlocked, so that the later success on b can only come from the
  // unlock made on a.
  auto before = place_hk(b, kSecReal, kReal, 100);
  EXPECT_NE(before.rettype(), 0);
  EXPECT_NE(before.retmsg().find("needs unlock_trade first"), std::string::npos) << before.retmsg();
  EXPECT_EQ(place_hk(b, kSecSim, kSimulate, 100).rettype(), 0);
  auto wrong = unlock(a, "guess");
  EXPECT_NE(wrong.rettype(), 0);
  EXPECT_EQ(wrong.retmsg(), "unlock refused: wrong password");
  // The wrong password starts a wait of one second on the connection; without moving the clock
  // even the right one would be refused.
  now_.mono += std::chrono::seconds(2);
  auto right = unlock(a, "s3cret-Pw");
  ASSERT_EQ(right.rettype(), 0) << right.retmsg();
  EXPECT_EQ(right.retmsg(), "unlock success");
  EXPECT_EQ(place_hk(b, kSecReal, kReal, 100).rettype(), 0) << "another connection";
  Client later = open();
  EXPECT_EQ(place_hk(later, kSecReal, kReal, 100).rettype(), 0) << "a later connection";
  Trd_UnlockTrade::Request lock;
  lock.mutable_c2s()->set_unlock(false);
  // The lock comes from b although a unlocked, and carries no password. It takes effect for a as
  // well, as the next placement shows.
  EXPECT_EQ(call<Trd_UnlockTrade::Response>(b, opend::kTrdUnlockTrade, lock).rettype(), 0);
  EXPECT_NE(place_hk(a, kSecReal, kReal, 100).rettype(), 0);
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find("s3cret-Pw"), std::string::npos) << line;
    EXPECT_EQ(line.find(opend::md5_hex("s3cret-Pw")), std::string::npos) << line;
  }
}

TEST_F(BrokerTest, UnlockAttemptsWaitLongerAfterEachFailureOnAConnectionAndInTheProcess) {
  BrokerOptions o;
  o.unlock_password = "s3cret-Pw";
  o.rate_limits = false;  // the waits, not the unlock limit
  make(o);
  Client c = open();
  ASSERT_NE(unlock(c, "guess-1").rettype(), 0);
  // Right after a failure even the right password waits.
  auto early = unlock(c, "s3cret-Pw");
  EXPECT_NE(early.rettype(), 0);
  EXPECT_NE(early.retmsg().find("too many failed attempts; try again in 1 s"), std::string::npos)
      << early.retmsg();
  now_.mono += std::chrono::seconds(1);
  ASSERT_NE(unlock(c, "guess-2").rettype(), 0);
  now_.mono += std::chrono::seconds(1);
  // The first failure, at 0 s, blocks until 1 s; the second, at 1 s, blocks until 3 s. This
  // attempt comes at 2 s, so one second is left.
  EXPECT_NE(unlock(c, "s3cret-Pw").retmsg().find("try again in 1 s"), std::string::npos)
      << "the second wait is two seconds";
  now_.mono += std::chrono::seconds(1);
  EXPECT_EQ(unlock(c, "s3cret-Pw").rettype(), 0);

  // Guesses spread over many connections slow the whole process down.
  for (int i = 0; i < 4; ++i) {
    Client guesser = open();
    ASSERT_EQ(unlock(guesser, "guess").retmsg(), "unlock refused: wrong password") << i;
  }
  Client fresh = open();
  // This connection has no failures of its own; the refusal comes from the wait that the four
  // guesses started for the process. One second later it is over.
  EXPECT_NE(unlock(fresh, "s3cret-Pw").retmsg().find("too many failed attempts"),
            std::string::npos);
  now_.mono += std::chrono::seconds(1);
  EXPECT_EQ(unlock(fresh, "s3cret-Pw").rettype(), 0);
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& l) {
    return l.find("unlock failed: 1 failures in a row on this connection, 4 in the process") !=
           std::string::npos;
  }));
}

TEST_F(BrokerTest, WithoutAConfiguredPasswordEveryUnlockIsRefused) {
  // Default options give unlock_password no value. The clock does not move between the three
  // attempts, yet each gets the same text, so these refusals start no failure wait.
  make(BrokerOptions{});
  Client c = open();
  for (const char* pw : {"", "s3cret-Pw", "0"}) {
    auto r = unlock(c, pw);
    EXPECT_NE(r.rettype(), 0);
    EXPECT_NE(r.retmsg().find("no trade password configured"), std::string::npos) << r.retmsg();
  }
}

TEST_F(BrokerTest, TheAccountListShowsEachCategorysAccounts) {
  Client c = open();
  struct Case {
    int32_t category;
    std::vector<std::pair<uint64_t, std::vector<int32_t>>> accounts;  // id, market rights
  };
  // Within a category the real account comes before the simulated one; the loop below relies on
  // this when it derives the expected trdEnv from the index.
  const Case cases[] = {
      {1, {{kSecReal, {1, 2}}, {kSecSim, {1, 2}}}},
      {2, {{kFutReal, {5}}, {kFutSim, {10}}}},
      {3, {{kCryptoReal, {7}}}},
  };
  for (const Case& k : cases) {
    Trd_GetAccList::Request r;
    r.mutable_c2s()->set_userid(0);
    r.mutable_c2s()->set_trdcategory(k.category);
    auto reply = call<Trd_GetAccList::Response>(c, opend::kTrdGetAccList, r);
    ASSERT_EQ(reply.rettype(), 0) << reply.retmsg();
    ASSERT_EQ(static_cast<size_t>(reply.s2c().acclist_size()), k.accounts.size()) << k.category;
    for (size_t i = 0; i < k.accounts.size(); ++i) {
      const Trd_Common::TrdAcc& a = reply.s2c().acclist(static_cast<int>(i));
      EXPECT_EQ(a.accid(), k.accounts[i].first);
      EXPECT_EQ(a.trdenv(), i == 0 ? kReal : kSimulate);
      EXPECT_EQ(std::vector<int32_t>(a.trdmarketauthlist().begin(), a.trdmarketauthlist().end()),
                k.accounts[i].second);
    }
  }
  Trd_GetAccList::Request all;
  all.mutable_c2s()->set_userid(0);
  // Without a category the reply holds the accounts of all three: 2 + 2 + 1 = 5.
  EXPECT_EQ(call<Trd_GetAccList::Response>(c, opend::kTrdGetAccList, all).s2c().acclist_size(), 5);
}

TEST_F(BrokerTest, TradeRequestsMustNameAnAccountThatFitsTheirEnvironmentMarketAndConnection) {
  Client c = open();
  // The expected texts also fix the order of the checks. In the third case market 7 would disagree
  // with HK.00700 as well, so the account's rights have to be checked before the code's market;
  // the fourth uses market 2, for which the account does have rights.
  const std::pair<Trd_Common::TrdHeader, const char*> headers[] = {
      {header(99, kSimulate, 1), "unknown account 99"},
      {header(kSecSim, kReal, 1), "is a Simulate account, not of trdEnv 1"},
      {header(kSecSim, kSimulate, 7), "has no rights for trdMarket 7"},
      {header(kSecSim, kSimulate, 2), "HK.00700 trades in trdMarket 1, not in the header's 2"},
  };
  for (const auto& [h, text] : headers) {
    auto r = place(c, h, "00700", 1, 100);
    EXPECT_NE(r.rettype(), 0);
    EXPECT_NE(r.retmsg().find(text), std::string::npos) << r.retmsg();
  }
  auto wrong_market = place(c, header(kSecSim, kSimulate, 1), "00700", 77, 100);
  EXPECT_NE(wrong_market.retmsg().find("secMarket 77"), std::string::npos);
  // The simulated futures account trades in trdMarket 10, while the code's secMarket is still 1.
  auto month = place(c, header(kFutSim, kSimulate, 10), "MHI2406", 1, 1);
  EXPECT_EQ(month.rettype(), 0) << month.retmsg();
  // MHImain serves for quotes and history, but an order has to name a month such as MHI2406.
  auto main_code = place(c, header(kFutSim, kSimulate, 10), "MHImain", 1, 1);
  EXPECT_NE(main_code.retmsg().find("orders name a contract month"), std::string::npos);

  Trd_PlaceOrder::Request foreign;
  // Built by hand because place() fills in the client's own id. Serial 1 would also fail as not
  // increasing, so the expected text shows that connID is checked first.
  foreign.mutable_c2s()->mutable_packetid()->set_connid(c.id + 1000);
  foreign.mutable_c2s()->mutable_packetid()->set_serialno(1);
  *foreign.mutable_c2s()->mutable_header() = header(kSecSim, kSimulate, 1);
  foreign.mutable_c2s()->set_trdside(kBuy);
  foreign.mutable_c2s()->set_ordertype(kMarket);
  foreign.mutable_c2s()->set_code("00700");
  foreign.mutable_c2s()->set_qty(100);
  foreign.mutable_c2s()->set_secmarket(1);
  auto replayed = call<Trd_PlaceOrder::Response>(c, opend::kTrdPlaceOrder, foreign);
  EXPECT_NE(replayed.retmsg().find("is not this connection's"), std::string::npos);
}

// The packetID of a trade write is there so that one sent twice is done
// once: a write whose packetID.serialNo repeats or goes back on its
// connection places or cancels nothing.
TEST_F(BrokerTest, ATradeWriteWhosePacketIdDoesNotIncreaseDoesNothing) {
  Client c = open();
  // Takes the packetID serial as a parameter, unlike place(), so that a test can repeat one or go
  // back. A limit price of 1.0 keeps the order open, which the cancellation at the end depends on.
  auto placement = [&](uint32_t packet_serial) {
    Trd_PlaceOrder::Request r;
    Trd_PlaceOrder::C2S* c2s = r.mutable_c2s();
    c2s->mutable_packetid()->set_connid(c.id);
    c2s->mutable_packetid()->set_serialno(packet_serial);
    *c2s->mutable_header() = header(kSecSim, kSimulate, 1);
    c2s->set_trdside(kBuy);
    c2s->set_ordertype(kNormal);
    c2s->set_code("00700");
    c2s->set_qty(100);
    c2s->set_price(1.0);
    c2s->set_secmarket(1);
    return r;
  };
  const auto first = placement(serial_ + 1);
  auto placed = call<Trd_PlaceOrder::Response>(c, opend::kTrdPlaceOrder, first);
  ASSERT_EQ(placed.rettype(), 0) << placed.retmsg();
  // call() sends the same message under a new packet serial, so only the repeated packetID inside
  // it can cause the refusal.
  const auto again = call<Trd_PlaceOrder::Response>(c, opend::kTrdPlaceOrder, first);
  EXPECT_EQ(again.retmsg(),
            "packetID.serialNo " + std::to_string(first.c2s().packetid().serialno()) +
                " does not increase on this connection (the last trade write's was " +
                std::to_string(first.c2s().packetid().serialno()) +
                "): a repeated trade write is not done again");
  // The last accepted write had serial 2, so 1 goes backwards.
  EXPECT_NE(call<Trd_PlaceOrder::Response>(c, opend::kTrdPlaceOrder, placement(1)).rettype(), 0);
  Trd_ModifyOrder::Request stale_cancel;
  stale_cancel.mutable_c2s()->mutable_packetid()->set_connid(c.id);
  stale_cancel.mutable_c2s()->mutable_packetid()->set_serialno(1);
  *stale_cancel.mutable_c2s()->mutable_header() = header(kSecSim, kSimulate, 1);
  stale_cancel.mutable_c2s()->set_orderid(placed.s2c().orderid());
  stale_cancel.mutable_c2s()->set_modifyorderop(2);
  EXPECT_NE(call<Trd_ModifyOrder::Response>(c, opend::kTrdModifyOrder, stale_cancel).rettype(), 0);
  // A single "placed by" line proves that neither the repeated nor the outdated placement created
  // an order, whatever their replies said.
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& l) { return l.find(" placed by ") != l.npos; }),
            1);
  // Each connection counts its own; a higher serial goes through.
  Client other = open();
  EXPECT_EQ(place_hk(other, kSecSim, kSimulate, 100, kNormal, 1.0).rettype(), 0);
  // Succeeds only because the outdated cancellation left the order open.
  EXPECT_EQ(cancel(c, kSecSim, kSimulate, placed.s2c().orderid()).rettype(), 0);
}

TEST_F(BrokerTest, APageKeyContinuesItsRequestOnceAndOnItsConnectionOnly) {
  Client c = open(), other = open();
  const auto code = security(1, "00700");
  // The range holds far more than 200 bars, so with 100 to a page both the first and the second
  // reply carry a key for more.
  const std::string key = history(c, code, std::nullopt, 100).s2c().nextreqkey();
  ASSERT_FALSE(key.empty());
  const std::string next = history(c, code, key, 100).s2c().nextreqkey();
  ASSERT_FALSE(next.empty());
  EXPECT_NE(next, key);
  // This key was used up by fetching the second page, so it cannot fetch that page again.
  const auto reused = history(c, code, key, 100);
  EXPECT_NE(reused.rettype(), 0);
  EXPECT_NE(reused.retmsg().find("used already or not given on this connection"),
            std::string::npos) << reused.retmsg();
  EXPECT_NE(history(other, code, next, 100).rettype(), 0) << "another connection's key";
  // The key belongs to a request for 00700. Sent on the right connection but with another code, it
  // is refused without being used up.
  EXPECT_NE(history(c, security(1, "09988"), next, 100).retmsg().find("does not continue"),
            std::string::npos);
  // A key refused for another request stays usable for its own.
  EXPECT_EQ(history(c, code, next, 100).rettype(), 0);
}

TEST_F(BrokerTest, FundsAndPositionsFollowTheFills) {
  Client c = open();
  // The crypto account exists only in the real environment, so its order needs the unlock.
  ASSERT_EQ(unlock(c, "s3cret-Pw").rettype(), 0);
  ASSERT_EQ(place(c, header(kCryptoReal, kReal, 7), "BTCUSD", 101, 0.5).rettype(), 0);
  Trd_GetFunds::Request funds;
  *funds.mutable_c2s()->mutable_header() = header(kCryptoReal, kReal, 7);
  auto f = call<Trd_GetFunds::Response>(c, opend::kTrdGetFunds, funds);
  ASSERT_EQ(f.rettype(), 0) << f.retmsg();
  EXPECT_FALSE(f.s2c().funds().has_maxpowershort());  // none for the crypto account
  EXPECT_LT(f.s2c().funds().cash(), 100000.0);
  Trd_GetPositionList::Request positions;
  *positions.mutable_c2s()->mutable_header() = header(kCryptoReal, kReal, 7);
  auto p = call<Trd_GetPositionList::Response>(c, opend::kTrdGetPositionList, positions);
  ASSERT_EQ(p.s2c().positionlist_size(), 1);
  const Trd_Common::Position& btc = p.s2c().positionlist(0);
  EXPECT_EQ(btc.code(), "BTCUSD");
  EXPECT_EQ(btc.secmarket(), 101);
  EXPECT_EQ(btc.positionside(), 0);
  EXPECT_DOUBLE_EQ(btc.qty(), 0.5);
  Trd_GetFunds::Request sec;
  *sec.mutable_c2s()->mutable_header() = header(kSecReal, kReal, 1);
  // The securities account does have this field, so its absence above belongs to the crypto
  // account and not to funds replies in general.
  EXPECT_TRUE(call<Trd_GetFunds::Response>(c, opend::kTrdGetFunds, sec).s2c().funds().has_maxpowershort());
}

TEST_F(BrokerTest, HistoryPagesChainByKeyHoldAtMostTheRowsAskedAndOnlyTheFieldsAsked) {
  Client q = open();
  const Qot_Common::Security mhi = security(1, "MHImain");
  std::optional<std::string> key;
  size_t rows = 0, pages = 0;
  std::string last_time;
  do {
    auto r = history(q, mhi, key);
    ASSERT_EQ(r.rettype(), 0) << r.retmsg();
    const auto& bars = r.s2c().kllist();
    ASSERT_LE(bars.size(), 500);
    ASSERT_GT(bars.size(), 0);
    // Times have a fixed width and compare correctly as text; the empty start value sorts before
    // each of them. Every page must begin after the last bar of the page before, so no bar is
    // repeated.
    EXPECT_GT(bars.Get(0).time(), last_time);
    last_time = bars.Get(bars.size() - 1).time();
    rows += static_cast<size_t>(bars.size());
    // A reply without a next key marks the last page and ends the loop.
    key = r.s2c().has_nextreqkey() ? std::optional(r.s2c().nextreqkey()) : std::nullopt;
    ++pages;
  } while (key);
  // Five weekdays of 960 minutes and Monday's 00:00-03:00 and 09:15-10:00.
  EXPECT_EQ(rows, 5u * 960 + 180 + 45);
  // 5025 rows make (5025 + 499) / 500 = 11 pages in whole-number division: ten full ones and one
  // of 25.
  EXPECT_EQ(pages, (rows + 499) / 500);
  // A key that this broker never gave is refused, and so is a page size of 0 on the next line.
  EXPECT_NE(history(q, mhi, std::string("500-00000000")).rettype(), 0);
  EXPECT_NE(history(q, mhi, std::nullopt, 0).rettype(), 0);
  auto closes = history(q, mhi, std::nullopt, 10, 8 /* Close */);
  ASSERT_EQ(closes.s2c().kllist_size(), 10);
  EXPECT_TRUE(closes.s2c().kllist(0).has_closeprice());
  EXPECT_FALSE(closes.s2c().kllist(0).has_openprice());
  EXPECT_FALSE(closes.s2c().kllist(0).has_volume());
}

TEST_F(BrokerTest, RequestLimitsRefuseWithATextAndCanBeSwitchedOff) {
  // Runs the same requests with the limits on and off, each time against a new broker whose
  // windows are empty.
  for (bool limits : {true, false}) {
    SCOPED_TRACE(limits);
    BrokerOptions o;
    o.rate_limits = limits;
    o.unlock_password = "s3cret-Pw";
    make(o);
    Client q = open();
    std::optional<std::string> second_page_key;
    for (int i = 0; i < 60; ++i) {
      auto r = history(q, security(1, "00700"), std::nullopt);
      ASSERT_EQ(r.rettype(), 0) << i;
      // Each first page gives a key of its own; only the last one is kept, and it is used once the
      // window of 60 is full.
      second_page_key = r.s2c().nextreqkey();
    }
    // Later pages are not counted.
    EXPECT_EQ(history(q, security(1, "00700"), second_page_key).rettype(), 0);
    auto over = history(q, security(1, "00700"), std::nullopt);
    std::vector<Trd_PlaceOrder::Response> placements;
    // A limit of 1.0 leaves the orders open for the cancellations below. With limits on, the
    // sixteenth is refused.
    for (int i = 0; i < 16; ++i) placements.push_back(place_hk(q, kSecSim, kSimulate, 100, kNormal, 1.0, "09988"));
    std::vector<Trd_ModifyOrder::Response> cancels;
    for (int i = 0; i < 21; ++i) {
      // Taking i modulo 15 avoids the sixteenth placement, which may have no order. Cancellations
      // 15 to 19 meet orders cancelled already, and the refusal expected for number 20 shows that
      // such failed attempts count towards the limit of 20.
      cancels.push_back(cancel(q, kSecSim, kSimulate, placements[i % 15].s2c().orderid()));
    }
    std::vector<Trd_UnlockTrade::Response> unlocks;
    // Successful unlocks count as well, so the eleventh is refused even with the right password.
    for (int i = 0; i < 11; ++i) unlocks.push_back(unlock(q, "s3cret-Pw"));
    if (limits) {
      // The wait is the full 30.0 s because the clock did not move between the first request and
      // this one.
      EXPECT_EQ(over.retmsg(),
                "too frequent: at most 60 history first page requests in 30 seconds; try again "
                "in 30.0 s");
      EXPECT_EQ(placements[15].retmsg(),
                "too frequent: at most 15 placement requests in 30 seconds per account; try "
                "again in 30.0 s");
      EXPECT_NE(cancels[20].retmsg().find("at most 20 modify-or-cancel requests in 30 seconds per "
                                          "account"),
                std::string::npos);
      EXPECT_EQ(unlocks[9].rettype(), 0);
      EXPECT_NE(unlocks[10].retmsg().find("at most 10 unlock requests in 30 seconds;"),
                std::string::npos) << unlocks[10].retmsg();
      // Thirty seconds on is still inside the window: the first and the
      // sixteenth must be more than that apart.
      now_.mono += std::chrono::seconds(30);
      EXPECT_NE(place_hk(q, kSecSim, kSimulate, 100, kNormal, 1.0, "09988").rettype(), 0);
      // One millisecond more and the first fifteen placements have left the window.
      now_.mono += std::chrono::milliseconds(1);
      EXPECT_EQ(place_hk(q, kSecSim, kSimulate, 100, kNormal, 1.0, "09988").rettype(), 0);
    } else {
      EXPECT_EQ(over.rettype(), 0);
      EXPECT_EQ(placements[15].rettype(), 0);
      EXPECT_EQ(unlocks[10].rettype(), 0);
      // The cancellations past the fifteenth meet orders already cancelled.
      EXPECT_NE(cancels[20].retmsg().find("no longer open"), std::string::npos) << cancels[20].retmsg();
    }
  }
}

TEST_F(BrokerTest, StepsPushQuotesAndBooksOnlyWhereRegisteredAndARegistrationPushesOnce) {
  Client q = open(), unregistered = open(), first = open();
  const std::vector<Qot_Common::Security> codes = {security(1, "00700"), security(1, "MHI2406")};
  ASSERT_EQ(subscribe(q, codes, {kKL1M, kQuote, kOrderBook}, true).rettype(), 0);
  // Registering without first_push sends nothing until the next step, even for three types on two
  // codes.
  EXPECT_TRUE(pushes.empty());
  ASSERT_EQ(subscribe(unregistered, codes, {kQuote}, std::nullopt).rettype(), 0);
  ASSERT_EQ(subscribe(first, {codes[0]}, {kQuote, kOrderBook}, true, true).rettype(), 0);
  // With first_push the current quote and the current book of the one code follow the reply at
  // once.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].proto_id, opend::kQotUpdateBasicQot);
  EXPECT_EQ(pushes[1].proto_id, opend::kQotUpdateOrderBook);
  broker_->step(0.25, now_);
  // Must be read before take(), which resets the count.
  EXPECT_EQ(q.out->posts, 1u) << "one write per step";
  std::vector<Sent> sent = q.out->take();
  // Two codes times a quote and a book make four; the bar type, though registered too, causes no
  // push.
  ASSERT_EQ(sent.size(), 4u);
  std::set<std::string> quoted;
  for (const Sent& s : sent) {
    EXPECT_EQ(s.serial, 0u);
    if (s.proto_id == opend::kQotUpdateBasicQot) {
      auto push = parse<Qot_UpdateBasicQot::Response>(s);
      ASSERT_EQ(push.s2c().basicqotlist_size(), 1);
      const Qot_Common::BasicQot& quote = push.s2c().basicqotlist(0);
      quoted.insert(quote.security().code());
      // The time comes from now_ and not from the step's length: the market moved by 0.25 s while
      // the clock stood still.
      EXPECT_EQ(quote.updatetime(), "2024-06-03 10:00:00");
      EXPECT_GT(quote.curprice(), 0.0);
      EXPECT_TRUE(quote.GetReflection()->GetUnknownFields(quote).empty()) << "no stamp";
    } else {
      ASSERT_EQ(s.proto_id, opend::kQotUpdateOrderBook);
      auto book = parse<Qot_UpdateOrderBook::Response>(s);
      EXPECT_EQ(book.s2c().orderbookbidlist_size(), 10);
      EXPECT_EQ(book.s2c().orderbookasklist_size(), 10);
      EXPECT_EQ(book.s2c().svrrecvtimebid(), "2024-06-03 10:00:00.000");
    }
  }
  EXPECT_EQ(quoted, (std::set<std::string>{"00700", "MHI2406"}));
  EXPECT_TRUE(unregistered.out->take().empty());
  // call() already took the two first pushes, so these two come from the step.
  EXPECT_EQ(first.out->take().size(), 2u);
  // Unregistering stops the pushes; the subscription stays for the bars.
  ASSERT_EQ(subscribe(q, codes, {kQuote, kOrderBook}, false).rettype(), 0);
  broker_->step(0.25, now_);
  EXPECT_TRUE(q.out->take().empty());
}

TEST_F(BrokerTest, EachStampedQuoteCarriesTheSteadyClockOfItsWrite) {
  // One batch a step, stamped as it is posted; or each push on its own.
  for (const bool each : {false, true}) {
    SCOPED_TRACE(each ? "each push on its own" : "one batch");
    BrokerOptions o;
    o.stamp = true;
    o.write_each_push = each;
    make(o);
    Client q = open();
    Client other = open();
    const std::vector<Qot_Common::Security> codes = {security(1, "00700"), security(1, "09988")};
    subscribe(q, codes, {kQuote, kOrderBook}, true);
    subscribe(other, codes, {kQuote}, true);
    // Stamps are read from the real steady clock and not from now_.mono, so they are bounded by
    // readings taken on both sides of the step.
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    broker_->step(0.25, now_);
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    // For two codes q gets two quotes and two books, the other client two quotes only; sent singly
    // that makes 4 and 2 posts.
    EXPECT_EQ(q.out->posts, each ? 4u : 1u);
    EXPECT_EQ(other.out->posts, each ? 2u : 1u);
    std::vector<Sent> sent = q.out->take();
    ASSERT_EQ(sent.size(), 4u);
    const std::vector<Sent> sent_other = other.out->take();
    // q's packets come first, so quotes 1 and 2 are its own and 3 and 4 the other client's. Quote
    // 3 starts a new connection, and its stamp is therefore not compared with the one before.
    sent.insert(sent.end(), sent_other.begin(), sent_other.end());
    uint64_t last = 0;
    size_t quotes = 0;
    for (const Sent& s : sent) {
      if (s.proto_id != opend::kQotUpdateBasicQot) continue;
      ++quotes;
      // take() checked the SHA1 made anew for the stamp.
      const auto push = parse<Qot_UpdateBasicQot::Response>(s);
      ASSERT_EQ(push.s2c().basicqotlist_size(), 1);
      const Qot_Common::BasicQot& quote = push.s2c().basicqotlist(0);
      EXPECT_GT(quote.curprice(), 0.0);
      // The message definition has no field 1001, so protobuf keeps the stamp among the unknown
      // fields.
      const auto& unknown = quote.GetReflection()->GetUnknownFields(quote);
      ASSERT_EQ(unknown.field_count(), 1);
      EXPECT_EQ(unknown.field(0).number(), 1001);
      const uint64_t stamp = unknown.field(0).varint();
      EXPECT_GE(stamp, static_cast<uint64_t>(std::chrono::nanoseconds(before).count()));
      EXPECT_LE(stamp, static_cast<uint64_t>(std::chrono::nanoseconds(after).count()));
      // Each connection's pushes are stamped in the order they are posted.
      if (quotes != 3) {
        EXPECT_GE(stamp, last);
      }
      last = stamp;
    }
    EXPECT_EQ(quotes, 4u);
  }
}

TEST_F(BrokerTest, CurrentBarsNeedTheBarSubscriptionAndCapitalFlowIsForStocks) {
  Client q = open();
  Qot_GetKL::Request kline;
  kline.mutable_c2s()->set_rehabtype(1);
  kline.mutable_c2s()->set_kltype(1);  // K_1M
  *kline.mutable_c2s()->mutable_security() = security(1, "00700");
  kline.mutable_c2s()->set_reqnum(1);
  auto unsubscribed = call<Qot_GetKL::Response>(q, opend::kQotGetKL, kline);
  EXPECT_NE(unsubscribed.retmsg().find("subscribe HK.00700 to KL_1Min before"), std::string::npos)
      << unsubscribed.retmsg();
  subscribe(q, {security(1, "00700")}, {kQuote}, std::nullopt);
  // A quote subscription to the same code is not enough; the bar type itself must be subscribed,
  // with or without pushes.
  EXPECT_NE(call<Qot_GetKL::Response>(q, opend::kQotGetKL, kline).rettype(), 0);
  subscribe(q, {security(1, "00700")}, {kKL1M}, std::nullopt);
  auto bar = call<Qot_GetKL::Response>(q, opend::kQotGetKL, kline);
  ASSERT_EQ(bar.rettype(), 0) << bar.retmsg();
  ASSERT_EQ(bar.s2c().kllist_size(), 1);
  // Bars carry the time at which they end, so at 10:00:00 the current one-minute bar is that of
  // 10:01.
  EXPECT_EQ(bar.s2c().kllist(0).time(), "2024-06-03 10:01:00");
  EXPECT_EQ(bar.s2c().security().code(), "00700");
  Qot_GetCapitalDistribution::Request flow;
  *flow.mutable_c2s()->mutable_security() = security(1, "00700");
  auto f = call<Qot_GetCapitalDistribution::Response>(q, opend::kQotGetCapitalDistribution, flow);
  ASSERT_EQ(f.rettype(), 0);
  EXPECT_EQ(f.s2c().updatetime(), "2024-06-03 10:00:00");
  *flow.mutable_c2s()->mutable_security() = security(1, "MHImain");
  // The request now names a futures code, for which the broker reports no capital distribution.
  EXPECT_NE(call<Qot_GetCapitalDistribution::Response>(q, opend::kQotGetCapitalDistribution, flow)
                .rettype(),
            0);
}

TEST_F(BrokerTest, TheConnectionsOwnRequestsAreAnswered) {
  Client c = open();
  GetGlobalState::Request state;
  state.mutable_c2s()->set_userid(0);
  auto s = call<GetGlobalState::Response>(c, opend::kGetGlobalState, state);
  ASSERT_EQ(s.rettype(), 0);
  EXPECT_TRUE(s.s2c().qotlogined());
  EXPECT_TRUE(s.s2c().trdlogined());
  EXPECT_EQ(s.s2c().markethk(), 3);  // Monday 10:00: the morning session
  EXPECT_EQ(s.s2c().connid(), c.id);
  KeepAlive::Request alive;
  alive.mutable_c2s()->set_time(1717380000);
  EXPECT_EQ(call<KeepAlive::Response>(c, opend::kKeepAlive, alive).s2c().time(), now_.utc_seconds);
  InitConnect::Request again;
  again.mutable_c2s()->set_clientver(100);
  again.mutable_c2s()->set_clientid("x");
  // The session was opened through open_session(); an InitConnect that arrives later as an
  // ordinary request is refused.
  EXPECT_NE(call<InitConnect::Response>(c, opend::kInitConnect, again).rettype(), 0);
}

TEST_F(BrokerTest, BadRequestsAreRefusedWithATextAndTheSessionGoesOn) {
  Client c = open("two\nlines");
  // Calls handle() directly, since call() can only send a well-formed message. The decoding
  // failure travels inside the decoded request, and handle() answers it as a reply of the protocol
  // asked for.
  broker_->handle(c.id, 7, decode_request(opend::kQotSub, "\x0a\x02garbage"), now_);
  std::vector<Sent> sent = c.out->take();
  ASSERT_EQ(sent.size(), 1u);
  auto refused = parse<Qot_Sub::Response>(sent[0]);
  EXPECT_EQ(refused.rettype(), opend::kInvalid);
  EXPECT_NE(refused.retmsg().find("Qot_Sub request"), std::string::npos);
  // Holds both a line break and more than 500 characters, for the checks below that each log line
  // stays a single line and under 300 characters.
  const std::string odd = "00700\n" + std::string(500, 'x');
  auto unknown = subscribe(c, {security(1, odd)}, {kQuote}, true);
  EXPECT_NE(unknown.retmsg().find("unknown stock HK.00700\\nxxx"), std::string::npos);
  EXPECT_NE(subscribe(c, {security(1, "00700")}, {99}, true).retmsg().find("unknown subType 99"),
            std::string::npos);
  // After three refusals a valid subscription still succeeds, so none of them closed the session.
  EXPECT_EQ(subscribe(c, {security(1, "00700")}, {kQuote}, true).rettype(), 0);
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_LT(line.size(), 300u) << line;
  }
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& l) {
    return l.find("clientID 'two\\nlines'") != std::string::npos;
  }));
}

TEST_F(BrokerTest, AnInitConnectAskingForJsonPushesIsRefused) {
  InitConnect::Request init;
  init.mutable_c2s()->set_clientver(100);
  init.mutable_c2s()->set_clientid("json");
  init.mutable_c2s()->set_pushprotofmt(1);
  auto out = std::make_shared<Recorder>();
  // No session id comes back, yet a reply explaining the refusal is posted, under the request's
  // own serial of 3.
  EXPECT_FALSE(broker_->open_session("127.0.0.1:1", 3, init, out));
  std::vector<Sent> sent = out->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].serial, 3u);
  EXPECT_NE(parse<InitConnect::Response>(sent[0]).retmsg().find("protobuf (0) only"),
            std::string::npos);
}

}  // namespace
}  // namespace sim_broker
