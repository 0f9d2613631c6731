#include "broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "civil_time.h"
#include "futu_wire/frame.h"

namespace sim_broker {
namespace {

using futu::Cell;
using futu_wire::Argument;
using futu_wire::FrameKind;

struct Sent {
  FrameKind kind;
  uint8_t topic;
  uint32_t seq;
  std::string payload;

  bool is_push(futu::PushKind k) const {
    return kind == FrameKind::PUSH && topic == futu_wire::push_topic(k);
  }
  futu::Table table() const { return futu_wire::decode_table_push(payload).second; }
};

// Keeps what the broker posts and cuts it into frames.
class Recorder : public Outbox {
 public:
  void post(std::string frames) override { bytes_ += frames; }

  std::vector<Sent> take() {
    std::vector<Sent> out;
    std::string_view rest = bytes_;
    while (auto h = futu_wire::decode_header(rest)) {
      out.push_back({h->kind, h->topic, h->seq,
                     std::string(rest.substr(futu_wire::kHeaderSize, h->length))});
      rest.remove_prefix(futu_wire::kHeaderSize + h->length);
    }
    EXPECT_TRUE(rest.empty());
    bytes_.clear();
    return out;
  }

 private:
  std::string bytes_;
};

const int64_t kMonday10 = days_from_civil(2024, 6, 3) * kSecondsPerDay + 10 * 3600;

class BrokerTest : public ::testing::Test {
 protected:
  void make(BrokerOptions options) {
    broker_ = std::make_unique<Broker>(default_instruments(), options,
                                       [this](const std::string& l) { log_.push_back(l); }, now_);
  }
  void SetUp() override {
    BrokerOptions o;
    o.unlock_password = "s3cret-Pw";
    make(o);
  }

  struct Client {
    SessionId id;
    std::shared_ptr<Recorder> out;
  };
  Client open(std::string_view kind) {
    auto out = std::make_shared<Recorder>();
    auto id = broker_->open_session(kind, "127.0.0.1:1", out);
    EXPECT_TRUE(id);
    return {*id, out};
  }

  // Sends one request and returns its reply; the pushes it caused stay in
  // `pushes`.
  futu_wire::Reply call(Client& c, std::string op, futu_wire::Arguments args) {
    broker_->handle(c.id, ++seq_, futu_wire::encode_request({std::move(op), std::move(args)}),
                    now_);
    auto frames = c.out->take();
    EXPECT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().kind, FrameKind::REPLY);
    EXPECT_EQ(frames.front().seq, seq_);
    pushes.assign(frames.begin() + 1, frames.end());
    return futu_wire::decode_reply(frames.front().payload);
  }

  futu_wire::Reply place(Client& c, const char* code, double qty, const char* env,
                         const char* type = "MARKET", double price = 0.01,
                         const char* side = "BUY") {
    return call(c, "place_order",
                {{"price", Cell(price)}, {"qty", Cell(qty)}, {"code", Cell(code)},
                 {"trd_side", Cell(side)}, {"order_type", Cell(type)}, {"trd_env", Cell(env)}});
  }
  futu_wire::Reply history(Client& c, const char* code, std::optional<std::string> key,
                           int64_t max_count = 500) {
    futu_wire::Arguments args = {
        {"code", Cell(code)},           {"start", Cell("2024-05-27")},
        {"end", Cell("2024-06-03")},    {"ktype", Cell("K_1M")},
        {"autype", Cell("QFQ")},        {"fields", std::vector<Cell>{Cell("ALL")}},
        {"max_count", Cell(max_count)}, {"extended_time", Cell(false)}};
    if (key) args.push_back({"page_req_key", Cell(*key)});
    return call(c, "request_history_kline", std::move(args));
  }

  Now now_{kMonday10 * 1000000, std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
  std::unique_ptr<Broker> broker_;
  std::vector<std::string> log_;
  std::vector<Sent> pushes;
  uint32_t seq_ = 0;
};

TEST_F(BrokerTest, APlacementIsAnsweredBeforeItsPushesAndSimulatedFillsSendNoDeals) {
  Client c = open("sec_trade");
  futu_wire::Reply r = place(c, "HK.00700", 100, "SIMULATE");
  ASSERT_EQ(r.ret, futu::RET_OK) << r.text;
  std::string id(r.table->iat(0, "order_id").as_text());
  std::vector<std::string> statuses;
  for (const Sent& p : pushes) {
    ASSERT_TRUE(p.is_push(futu::PushKind::ORDER));
    futu::Table t = p.table();
    EXPECT_EQ(t.iat(0, "order_id").as_text(), id);
    statuses.emplace_back(t.iat(0, "order_status").as_text());
  }
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "SUBMITTING");
  EXPECT_EQ(statuses[1], "SUBMITTED");
  EXPECT_EQ(statuses.back(), "FILLED_ALL");
  EXPECT_EQ(pushes.back().table().iat(0, "dealt_qty"), Cell(int64_t{100}));
}

TEST_F(BrokerTest, RealFillsEachSendADealAfterTheOrderPush) {
  Client c = open("sec_trade");
  ASSERT_EQ(call(c, "unlock_trade", {{"password", Cell("s3cret-Pw")}}).ret, futu::RET_OK);
  futu_wire::Reply r = place(c, "HK.00700", 5000, "REAL");  // more than one level
  ASSERT_EQ(r.ret, futu::RET_OK) << r.text;
  int64_t dealt = 0;
  size_t deals = 0;
  for (size_t i = 0; i < pushes.size(); ++i) {
    if (!pushes[i].is_push(futu::PushKind::DEAL)) continue;
    ++deals;
    ASSERT_GT(i, 0u);
    futu::Table order = pushes[i - 1].table(), deal = pushes[i].table();
    ASSERT_TRUE(pushes[i - 1].is_push(futu::PushKind::ORDER));
    EXPECT_EQ(deal.iat(0, "order_id"), order.iat(0, "order_id"));
    dealt += deal.iat(0, "qty").as_int();
    EXPECT_EQ(order.iat(0, "dealt_qty").as_int(), dealt);
    EXPECT_FALSE(deal.iat(0, "deal_id").as_text().empty());
    EXPECT_EQ(deal.iat(0, "create_time").as_text(), "2024-06-03 10:00:00");
  }
  EXPECT_GE(deals, 2u);
}

TEST_F(BrokerTest, UnlockChecksTheConfiguredPasswordAndGuardsTheRealAccount) {
  Client c = open("sec_trade");
  futu_wire::Reply before = place(c, "HK.00700", 100, "REAL");
  EXPECT_NE(before.ret, futu::RET_OK);
  EXPECT_NE(before.text.find("needs unlock_trade first"), std::string::npos);
  futu_wire::Reply wrong = call(c, "unlock_trade", {{"password", Cell("guess")}});
  EXPECT_NE(wrong.ret, futu::RET_OK);
  EXPECT_NE(wrong.text.find("wrong password"), std::string::npos);
  EXPECT_NE(place(c, "HK.00700", 100, "REAL").ret, futu::RET_OK);
  EXPECT_EQ(call(c, "unlock_trade", {{"password", Cell("s3cret-Pw")}}).text, "unlock success");
  EXPECT_EQ(place(c, "HK.00700", 100, "REAL").ret, futu::RET_OK);
  // Another connection has not unlocked.
  Client other = open("sec_trade");
  EXPECT_NE(place(other, "HK.00700", 100, "REAL").ret, futu::RET_OK);
  for (const std::string& line : log_) EXPECT_EQ(line.find("s3cret-Pw"), std::string::npos) << line;
}

TEST_F(BrokerTest, WithoutAConfiguredPasswordEveryUnlockIsRefused) {
  make(BrokerOptions{});
  Client c = open("future_trade");
  for (const char* pw : {"", "s3cret-Pw", "0"}) {
    futu_wire::Reply r = call(c, "unlock_trade", {{"password", Cell(pw)}});
    EXPECT_NE(r.ret, futu::RET_OK);
    EXPECT_NE(r.text.find("no trade password configured"), std::string::npos) << r.text;
  }
}

TEST_F(BrokerTest, HistoryPagesChainByKeyAndHoldAtMostMaxCountRows) {
  Client q = open("quote");
  std::optional<std::string> key;
  size_t rows = 0, pages = 0;
  std::string last_time;
  do {
    futu_wire::Reply r = history(q, "HK.MHImain", key);
    ASSERT_EQ(r.ret, futu::RET_OK) << r.text;
    ASSERT_LE(r.table->row_count(), 500u);
    ASSERT_GT(r.table->row_count(), 0u);
    EXPECT_GT(r.table->iat(0, "time_key").as_text(), last_time);
    last_time = r.table->iat(r.table->row_count() - 1, "time_key").as_text();
    rows += r.table->row_count();
    key = r.page_req_key;
    ++pages;
  } while (key);
  // Five weekdays of 960 minutes and Monday's 00:00-03:00 and 09:15-10:00.
  EXPECT_EQ(rows, 5u * 960 + 180 + 45);
  EXPECT_EQ(pages, (rows + 499) / 500);
  EXPECT_NE(history(q, "HK.MHImain", std::string("500-00000000")).ret, futu::RET_OK);
  EXPECT_NE(history(q, "HK.MHImain", std::nullopt, 0).ret, futu::RET_OK);
}

TEST_F(BrokerTest, RequestLimitsRefuseWithATextAndCanBeSwitchedOff) {
  for (bool limits : {true, false}) {
    BrokerOptions o;
    o.rate_limits = limits;
    make(o);
    Client q = open("quote");
    std::optional<std::string> second_page_key;
    for (int i = 0; i < 60; ++i) {
      futu_wire::Reply r = history(q, "HK.00700", std::nullopt);
      ASSERT_EQ(r.ret, futu::RET_OK) << i;
      second_page_key = r.page_req_key;
    }
    // Later pages are not counted.
    EXPECT_EQ(history(q, "HK.00700", second_page_key).ret, futu::RET_OK);
    futu_wire::Reply over = history(q, "HK.00700", std::nullopt);
    Client t = open("sec_trade");
    std::vector<futu_wire::Reply> placements;
    for (int i = 0; i < 16; ++i) {
      placements.push_back(place(t, "HK.09988", 100, "SIMULATE", "NORMAL", 1.0));
    }
    std::vector<futu_wire::Reply> cancels;
    for (int i = 0; i < 21; ++i) {
      cancels.push_back(call(t, "modify_order",
                             {{"op", Cell("CANCEL")},
                              {"order_id", Cell(placements[i % 15].table->iat(0, "order_id"))},
                              {"qty", Cell(0)}, {"price", Cell(0)}, {"trd_env", Cell("SIMULATE")}}));
    }
    if (limits) {
      EXPECT_NE(over.ret, futu::RET_OK);
      EXPECT_NE(over.text.find("too frequent"), std::string::npos) << over.text;
      EXPECT_NE(placements[15].ret, futu::RET_OK);
      EXPECT_NE(placements[15].text.find("15 order placements"), std::string::npos);
      EXPECT_NE(cancels[20].text.find("20 cancellations"), std::string::npos);
      // Ten seconds on is still inside the window; thirty-one is not.
      now_.mono += std::chrono::seconds(10);
      EXPECT_NE(place(t, "HK.09988", 100, "SIMULATE", "NORMAL", 1.0).ret, futu::RET_OK);
      now_.mono += std::chrono::seconds(21);
      EXPECT_EQ(place(t, "HK.09988", 100, "SIMULATE", "NORMAL", 1.0).ret, futu::RET_OK);
    } else {
      EXPECT_EQ(over.ret, futu::RET_OK);
      EXPECT_EQ(placements[15].ret, futu::RET_OK);
      // The cancellations past the fifteenth meet orders already cancelled.
      EXPECT_NE(cancels[20].text.find("no longer open"), std::string::npos) << cancels[20].text;
    }
  }
}

TEST_F(BrokerTest, StepsPushQuotesAndBooksOnlyToSubscribers) {
  BrokerOptions o;
  o.stamp = true;
  make(o);
  Client q = open("quote"), idle = open("quote");
  futu_wire::Reply sub = call(q, "subscribe",
                              {{"code_list", std::vector<Cell>{Cell("HK.00700"), Cell("HK.MHI2406")}},
                               {"subtype_list", std::vector<Cell>{Cell("K_1M"), Cell("QUOTE"),
                                                                  Cell("ORDER_BOOK")}},
                               {"subscribe_push", Cell(true)}});
  ASSERT_EQ(sub.ret, futu::RET_OK) << sub.text;
  broker_->step(0.25, now_);
  auto frames = q.out->take();
  ASSERT_EQ(frames.size(), 4u);
  std::set<std::string> quoted;
  for (const Sent& f : frames) {
    if (f.is_push(futu::PushKind::QUOTE)) {
      futu::Table t = f.table();
      quoted.emplace(t.iat(0, "code").as_text());
      EXPECT_EQ(t.iat(0, "data_date").as_text(), "2024-06-03");
      EXPECT_TRUE(t.iat(0, "sim_send_ns").is_int());
      EXPECT_TRUE(t.iat(0, "last_price").is_real());
    } else {
      ASSERT_TRUE(f.is_push(futu::PushKind::ORDER_BOOK));
      auto [ret, book] = futu_wire::decode_order_book_push(f.payload);
      EXPECT_EQ(book.Bid.size(), 10u);
      EXPECT_EQ(book.Ask.size(), 10u);
      EXPECT_EQ(book.svr_recv_time_bid, "2024-06-03 10:00:00.000");
    }
  }
  EXPECT_EQ(quoted, (std::set<std::string>{"HK.00700", "HK.MHI2406"}));
  EXPECT_TRUE(idle.out->take().empty());
  EXPECT_EQ(frames[1].seq, frames[0].seq + 1);
}

// Keeps the steady clock of each post beside what is posted.
class ClockedRecorder : public Recorder {
 public:
  void post(std::string frames) override {
    posted_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    Recorder::post(std::move(frames));
  }
  std::vector<int64_t> posted_ns;
};

TEST_F(BrokerTest, EachStampedQuoteIsStampedAsItIsPostedAndCarriesTheUnstampedCells) {
  const std::vector<Cell> codes = {Cell("HK.00700"), Cell("HK.09988"), Cell("HK.MHI2406")};
  // The frames of one market step from a broker with or without stamps,
  // and into `posted_ns` the clock at each post.
  auto quotes_of_one_step = [&](bool stamp, std::vector<int64_t>* posted_ns) {
    BrokerOptions o;
    o.stamp = stamp;
    make(o);
    auto out = std::make_shared<ClockedRecorder>();
    Client q{*broker_->open_session("quote", "127.0.0.1:1", out), out};
    call(q, "subscribe", {{"code_list", codes},
                          {"subtype_list", std::vector<Cell>{Cell("QUOTE"), Cell("ORDER_BOOK")}},
                          {"subscribe_push", Cell(true)}});
    out->posted_ns.clear();
    broker_->step(0.25, now_);
    if (posted_ns) *posted_ns = out->posted_ns;
    return out->take();
  };
  std::vector<int64_t> posted_ns;
  const std::vector<Sent> stamped = quotes_of_one_step(true, &posted_ns);
  const std::vector<Sent> plain = quotes_of_one_step(false, nullptr);
  ASSERT_EQ(stamped.size(), 2 * codes.size());
  ASSERT_EQ(posted_ns.size(), stamped.size());  // each stamped push leaves on its own
  ASSERT_EQ(plain.size(), stamped.size());
  for (size_t i = 0; i < stamped.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(stamped[i].topic, plain[i].topic);
    if (!stamped[i].is_push(futu::PushKind::QUOTE)) {
      EXPECT_EQ(stamped[i].payload, plain[i].payload);
      continue;
    }
    const futu::Table with = stamped[i].table(), without = plain[i].table();
    ASSERT_EQ(with.column_count(), without.column_count() + 1);
    for (size_t c = 0; c < without.column_count(); ++c) {
      EXPECT_EQ(with.column_names()[c], without.column_names()[c]);
      EXPECT_TRUE(std::ranges::equal(with.column_at(c), without.column_at(c)));
    }
    // Stamped after everything posted before it, before it was posted.
    const int64_t stamp = with.iat(0, "sim_send_ns").as_int();
    if (i > 0) {
      EXPECT_GE(stamp, posted_ns[i - 1]);
    }
    EXPECT_LE(stamp, posted_ns[i]);
  }
}

TEST_F(BrokerTest, CurrentBarsNeedTheBarSubscriptionAndCapitalFlowIsForStocks) {
  Client q = open("quote");
  futu_wire::Arguments kline = {{"code", Cell("HK.00700")}, {"num", Cell(1)},
                                {"ktype", Cell("K_1M")}, {"autype", Cell("QFQ")}};
  EXPECT_NE(call(q, "get_cur_kline", kline).ret, futu::RET_OK);
  call(q, "subscribe", {{"code_list", std::vector<Cell>{Cell("HK.00700")}},
                        {"subtype_list", std::vector<Cell>{Cell("K_1M")}},
                        {"subscribe_push", Cell(true)}});
  futu_wire::Reply bar = call(q, "get_cur_kline", kline);
  ASSERT_EQ(bar.ret, futu::RET_OK) << bar.text;
  ASSERT_EQ(bar.table->row_count(), 1u);
  EXPECT_EQ(bar.table->iat(0, "time_key").as_text(), "2024-06-03 10:01:00");
  futu_wire::Reply flow = call(q, "get_capital_distribution", {{"code", Cell("HK.00700")}});
  ASSERT_EQ(flow.ret, futu::RET_OK);
  EXPECT_TRUE(flow.table->has_column("capital_out_small"));
  EXPECT_EQ(flow.table->iat(0, "update_time").as_text(), "2024-06-03 10:00:00");
  EXPECT_NE(call(q, "get_capital_distribution", {{"code", Cell("HK.MHImain")}}).ret,
            futu::RET_OK);
}

TEST_F(BrokerTest, BadRequestsAreRefusedAndTheSessionGoesOn) {
  Client q = open("quote"), t = open("crypto_trade");
  EXPECT_NE(call(q, "place_order", {}).ret, futu::RET_OK);  // a trade request on quote
  EXPECT_NE(call(t, "accinfo_query", {{"trd_env", Cell("SIMULATE")}}).ret, futu::RET_OK);
  EXPECT_NE(call(t, "accinfo_query", {{"trd_env", Cell("PAPER")}}).ret, futu::RET_OK);
  EXPECT_NE(call(t, "accinfo_query", {}).ret, futu::RET_OK);
  broker_->handle(t.id, 99, "\x05garbage", now_);
  auto frames = t.out->take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(futu_wire::decode_reply(frames[0].payload).ret, futu::RET_OK);
  futu_wire::Reply info = call(t, "accinfo_query", {{"trd_env", Cell("REAL")}});
  ASSERT_EQ(info.ret, futu::RET_OK);
  EXPECT_EQ(info.table->iat(0, "max_power_short"), Cell("N/A"));
  EXPECT_FALSE(broker_->open_session("bogus", "127.0.0.1:2", std::make_shared<Recorder>()));
}

}  // namespace
}  // namespace sim_broker
