// SPDX-License-Identifier: Apache-2.0
// The handler bases' parsing of the broker's push messages: each case
// builds a message with the generated classes, serializes it and parses it
// as the SDK hands it to a handler.
#include "futu/handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"

namespace futu {
namespace {

// Feeds serialized pushes to parse_table_push() and parse_order_book_push() and compares the whole
// result. Builders such as order_push() make a complete message and a matching expected row; each
// case then changes a field and the cells that depend on it. Refusals are checked together with
// the line they print, through parse_printing(). Messages are serialized with the partial calls,
// so that cases can leave out required fields.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every field the definitions require, as the broker sends them.
Qot_Common::BasicQot tencent() {
  // hpVolume and secStatus are left unset, so the expected row has the integer volume and the
  // "NORMAL" that stands for an absent status.
  Qot_Common::BasicQot q;
  q.mutable_security()->set_market(1);
  q.mutable_security()->set_code("00700");
  q.set_issuspended(false);
  q.set_listtime("2004-06-16");
  q.set_pricespread(0.2);
  q.set_updatetime("2024-06-27 10:00:01");
  q.set_highprice(322.0);
  q.set_openprice(318.0);
  q.set_lowprice(317.5);
  q.set_curprice(320.5);
  q.set_lastcloseprice(319.0);
  q.set_volume(1234500);
  q.set_turnover(3.95e8);
  q.set_turnoverrate(0.13);
  q.set_amplitude(1.41);
  return q;
}

// The cells follow kQuoteColumns, and the cases address them by index: 0 is the code, 8 the
// volume, 12 the suspension and 14 the status.
std::vector<Cell> tencent_row() {
  return {"HK.00700", "2024-06-27", "10:00:01", 320.5, 318.0,  322.0, 317.5,   319.0,
          int64_t{1234500}, 3.95e8, 0.13,       1.41,  false,  0.2,   "NORMAL"};
}

// Written out again instead of taken from the parser, so that renaming or moving a column there
// fails these tests.
const std::vector<std::string> kQuoteColumns = {
    "code",          "data_date", "data_time",  "last_price",   "open_price",
    "high_price",    "low_price", "prev_close_price", "volume", "turnover",
    "turnover_rate", "amplitude", "suspension", "price_spread", "sec_status"};

Table table_of(std::vector<std::string> columns, std::vector<std::vector<Cell>> rows) {
  Table t(std::move(columns));
  for (auto& row : rows) t.add_row(std::move(row));
  return t;
}

// s2c is created inside the loop, so an empty list would give a Response with no s2c at all, not
// one with an empty quote list.
std::string quote_push(std::vector<Qot_Common::BasicQot> quotes) {
  Qot_UpdateBasicQot::Response r;
  r.set_rettype(0);
  for (auto& q : quotes) *r.mutable_s2c()->add_basicqotlist() = std::move(q);
  // The partial form does not insist on required fields, which the refusal cases need.
  return r.SerializePartialAsString();
}

// Each call starts from a fresh tencent(), so one case's change cannot reach another.
Qot_Common::BasicQot changed(std::function<void(Qot_Common::BasicQot&)> change) {
  auto q = tencent();
  change(q);
  return q;
}

TEST(QuotePush, BecomesOneRowPerEntryWithTheBrokersValues) {
  struct Case {
    const char* name;
    std::vector<Qot_Common::BasicQot> quotes;
    Table expected;
  };
  // The usual expected row with one cell replaced, for changes that affect a single column.
  auto with = [](size_t column, Cell cell) {
    auto row = tencent_row();
    row[column] = std::move(cell);
    return row;
  };
  // The stamp adds a sixteenth column at the end, so both the expected names and the expected row
  // grow by one.
  auto stamped_columns = kQuoteColumns;
  stamped_columns.push_back("sim_send_ns");
  auto stamped_row = tencent_row();
  stamped_row.push_back(int64_t{987654321});
  // The stamp's case adds field 1001 as an unknown varint. Unknown fields are serialized with the
  // message and come back as unknown when parsed, which is where the parser looks for the stamp.
  const Case cases[] = {
      {"every required field", {tencent()}, table_of(kQuoteColumns, {tencent_row()})},
      {"a status by its name",
       {changed([](auto& q) { q.set_secstatus(8); })},
       table_of(kQuoteColumns, {with(14, "TO_BE_OPEN")})},
      {"a status the SDK has no name for",
       {changed([](auto& q) { q.set_secstatus(77); })},
       table_of(kQuoteColumns, {with(14, "77")})},
      {"suspended", {changed([](auto& q) { q.set_issuspended(true); })},
       table_of(kQuoteColumns, {with(12, true)})},
      {"a time without a date part",
       {changed([](auto& q) { q.set_updatetime("10:00:01"); })},
       [&] {
         // With no space to split at, the whole text lands in data_date and data_time is empty.
         auto row = tencent_row();
         row[1] = "10:00:01";
         row[2] = "";
         return table_of(kQuoteColumns, {row});
       }()},
      {"a stock's high-precision volume is preferred",
       {changed([](auto& q) { q.set_hpvolume(1234500.5); })},
       table_of(kQuoteColumns, {with(8, 1234500.5)})},
      {"crypto volumes are reals",
       {changed([](auto& q) {
         // Market 91 gives the prefix "CC". The integer volume 1234500 is still in the message, so
         // the expected 0.25 also shows that hpVolume wins over it.
         q.mutable_security()->set_market(91);
         q.mutable_security()->set_code("BTCUSD");
         q.set_hpvolume(0.25);
       })},
       [&] {
         auto row = with(8, 0.25);
         row[0] = "CC.BTCUSD";
         return table_of(kQuoteColumns, {row});
       }()},
      {"a market the SDK does not know keeps the bare code",
       {changed([](auto& q) { q.mutable_security()->set_market(41); })},
       table_of(kQuoteColumns, {with(0, "00700")})},
      {"the simulated broker's latency stamp",
       {changed([](auto& q) { q.mutable_unknown_fields()->AddVarint(1001, 987654321); })},
       table_of(stamped_columns, {stamped_row})},
      {"several securities, in order",
       {tencent(), changed([](auto& q) { q.mutable_security()->set_code("00005"); })},
       table_of(kQuoteColumns, {tencent_row(), with(0, "HK.00005")})},
  };
  // The case's name and the table actually built are added to a failure, since all cases share
  // these lines.
  for (const auto& c : cases) {
    auto [ret, table] = parse_table_push(PushKind::QUOTE, quote_push(c.quotes));
    EXPECT_EQ(ret, RET_OK) << c.name;
    EXPECT_EQ(table, c.expected) << c.name << "\n" << table.to_string();
  }
}

// The numbers are the broker's, not the SDK's: status 10 here reads as FILLED_PART, whose SDK
// member is 7.
Trd_UpdateOrder::Response order_push() {
  Trd_UpdateOrder::Response r;
  r.set_rettype(0);
  auto& header = *r.mutable_s2c()->mutable_header();
  header.set_trdenv(1);
  // Not shown in the table, yet required: the refusal cases clear it and expect the push to be
  // refused.
  header.set_accid(281756);
  header.set_trdmarket(1);
  auto& o = *r.mutable_s2c()->mutable_order();
  o.set_trdside(1);
  o.set_ordertype(1);
  o.set_orderstatus(10);
  o.set_orderid(5000002);
  o.set_orderidex("FT5000002");
  o.set_code("00700");
  o.set_name("TENCENT");
  o.set_qty(500);
  o.set_price(320.5);
  o.set_createtime("2024-06-27 10:00:00");
  o.set_updatetime("2024-06-27 10:00:02");
  o.set_fillqty(200);
  o.set_fillavgprice(320.4);
  // This gives the code its "HK." prefix; a case below clears it and gets the bare "00700".
  o.set_secmarket(1);
  return r;
}

const std::vector<std::string> kOrderColumns = {
    "trd_env",  "code", "stock_name", "trd_side",    "order_type",   "order_status", "order_id",
    "qty",      "price", "create_time", "updated_time", "dealt_qty", "dealt_avg_price"};

// Matches order_push() cell by cell. The order id is a text, while the quantities 500 and 200 are
// reals.
std::vector<Cell> order_row() {
  return {"REAL", "HK.00700", "TENCENT", "BUY", "NORMAL", "FILLED_PART", "5000002",
          500.0,  320.5,      "2024-06-27 10:00:00", "2024-06-27 10:00:02", 200.0, 320.4};
}

TEST(OrderPush, BecomesOneRowWithNamesTextsAndReals) {
  struct Case {
    const char* name;
    std::function<void(Trd_UpdateOrder::Response&)> change;
    // Pairs of column index and expected cell.
    std::vector<std::pair<size_t, Cell>> cells;  // what differs from order_row()
  };
  // The status cases cover three outcomes: 13 and 24 map to members, -1 maps to NONE, and 99 has
  // no member and stays as the text "99". The id case uses 2^64 - 1, the largest a 64-bit id can
  // hold.
  const Case cases[] = {
      {"as the broker sends it", [](auto&) {}, {}},
      {"simulated, selling at market",
       [](auto& r) {
         r.mutable_s2c()->mutable_header()->set_trdenv(0);
         r.mutable_s2c()->mutable_order()->set_trdside(2);
         r.mutable_s2c()->mutable_order()->set_ordertype(2);
       },
       {{0, "SIMULATE"}, {3, "SELL"}, {4, "MARKET"}}},
      {"the two statuses the broker added",
       [](auto& r) { r.mutable_s2c()->mutable_order()->set_orderstatus(13); },
       {{5, "CANCELLING_ALL"}}},
      {"fill-cancelled", [](auto& r) { r.mutable_s2c()->mutable_order()->set_orderstatus(24); },
       {{5, "FILL_CANCELLED"}}},
      {"unknown status is the SDK's NONE",
       [](auto& r) { r.mutable_s2c()->mutable_order()->set_orderstatus(-1); }, {{5, "NONE"}}},
      {"a status number the SDK has no member for",
       [](auto& r) { r.mutable_s2c()->mutable_order()->set_orderstatus(99); }, {{5, "99"}}},
      {"absent optionals",
       [](auto& r) {
         // These three must become "N/A"; protobuf's default of 0 would pass for a real price or
         // quantity.
         auto& o = *r.mutable_s2c()->mutable_order();
         o.clear_price();
         o.clear_fillqty();
         o.clear_fillavgprice();
       },
       {{8, "N/A"}, {11, "N/A"}, {12, "N/A"}}},
      {"no market: the bare code",
       [](auto& r) { r.mutable_s2c()->mutable_order()->clear_secmarket(); }, {{1, "00700"}}},
      {"a US order", [](auto& r) {
         r.mutable_s2c()->mutable_order()->set_secmarket(2);
         r.mutable_s2c()->mutable_order()->set_code("AAPL");
       },
       {{1, "US.AAPL"}}},
      {"an order id past 2^63",
       [](auto& r) { r.mutable_s2c()->mutable_order()->set_orderid(18446744073709551615u); },
       {{6, "18446744073709551615"}}},
  };
  for (const auto& c : cases) {
    // A new message and a new row for each case keep the changes from adding up.
    auto push = order_push();
    c.change(push);
    auto row = order_row();
    for (const auto& [column, cell] : c.cells) row[column] = cell;
    auto [ret, table] = parse_table_push(PushKind::ORDER, push.SerializePartialAsString());
    EXPECT_EQ(ret, RET_OK) << c.name;
    EXPECT_EQ(table, table_of(kOrderColumns, {row})) << c.name << "\n" << table.to_string();
  }
}

// Checks a complete fill first, then the same fill without its order id.
TEST(DealPush, BecomesOneRow) {
  Trd_UpdateOrderFill::Response r;
  r.set_rettype(0);
  auto& header = *r.mutable_s2c()->mutable_header();
  header.set_trdenv(1);
  header.set_accid(281756);
  header.set_trdmarket(2);
  auto& f = *r.mutable_s2c()->mutable_orderfill();
  f.set_trdside(2);
  f.set_fillid(77001);
  f.set_fillidex("F77001");
  f.set_orderid(5000002);
  f.set_code("AAPL");
  f.set_name("APPLE");
  // A fractional quantity shows that qty is kept as a real.
  f.set_qty(3.5);
  f.set_price(191.25);
  f.set_createtime("2024-06-27 22:00:00");
  f.set_secmarket(2);
  const std::vector<std::string> columns = {"trd_env", "code", "stock_name", "trd_side", "order_id",
                                            "deal_id", "qty",  "price",      "create_time"};
  auto [ret, table] = parse_table_push(PushKind::DEAL, r.SerializePartialAsString());
  EXPECT_EQ(ret, RET_OK);
  EXPECT_EQ(table, table_of(columns, {{"REAL", "US.AAPL", "APPLE", "SELL", "5000002", "77001", 3.5,
                                       191.25, "2024-06-27 22:00:00"}}));
  // `f` refers into `r`, so clearing the id here changes what the next line serializes. order_id
  // is the one cell looked at this time, found by its column name.
  f.clear_orderid();
  EXPECT_EQ(parse_table_push(PushKind::DEAL, r.SerializePartialAsString()).second.iat(0, "order_id"),
            Cell("N/A"));
}

// Builds two levels a side. Level 1 has a bid of 319.8 with volume 1001, hpVolume 1.5 and 2
// orders, and an ask of 320.4 with volume 2001 and 3 orders.
Qot_UpdateOrderBook::Response book_push(int32_t market) {
  Qot_UpdateOrderBook::Response r;
  r.set_rettype(0);
  auto& s = *r.mutable_s2c();
  s.mutable_security()->set_market(market);
  s.mutable_security()->set_code(market == 91 ? "BTCUSD" : "00700");
  // The ask side's time is left unset on purpose; the test expects it to come out as an empty
  // text.
  s.set_svrrecvtimebid("2024-06-27 10:00:00.123");
  for (int i = 0; i < 2; ++i) {
    auto& bid = *s.add_orderbookbidlist();
    bid.set_price(320.0 - i * 0.2);
    bid.set_volume(1000 + i);
    bid.set_oredercount(i + 1);
    // Only bids get hpVolume, so one book shows both the real and the integer form of a volume.
    bid.set_hpvolume(0.5 + i);
    auto& ask = *s.add_orderbookasklist();
    ask.set_price(320.2 + i * 0.2);
    ask.set_volume(2000 + i);
    ask.set_oredercount(i + 2);
  }
  return r;
}

TEST(OrderBookPush, LevelsInOrderAndTheSideTimes) {
  auto [ret, book] = parse_order_book_push(book_push(1).SerializePartialAsString());
  // An ASSERT, because going on after a failed parse would index into empty sides below.
  ASSERT_EQ(ret, RET_OK);
  EXPECT_EQ(book.code, "HK.00700");
  EXPECT_EQ(book.svr_recv_time_bid, "2024-06-27 10:00:00.123");
  EXPECT_EQ(book.svr_recv_time_ask, "");
  ASSERT_EQ(book.Bid.size(), 2u);
  ASSERT_EQ(book.Ask.size(), 2u);
  // Index 1 is the lower bid, 320.0 - 0.2, which shows that the levels keep the order they were
  // sent in.
  EXPECT_EQ(book.Bid[1].price, Cell(319.8));
  EXPECT_EQ(book.Bid[1].volume, Cell(1.5)) << "hpVolume, wherever it is given";
  EXPECT_EQ(book.Ask[1].volume, Cell(int64_t{2001}));
  EXPECT_EQ(book.Bid[1].order_count, Cell(int64_t{2}));
  EXPECT_EQ(book.Ask[0].price, Cell(320.2));
  EXPECT_EQ(book.Ask[0].order_count, Cell(int64_t{2}));

  // The same book for market 91 gives the same volumes: whether hpVolume is present decides the
  // form, not the market.
  auto [crypto_ret, crypto] = parse_order_book_push(book_push(91).SerializePartialAsString());
  ASSERT_EQ(crypto_ret, RET_OK);
  EXPECT_EQ(crypto.code, "CC.BTCUSD");
  EXPECT_EQ(crypto.Bid[1].volume, Cell(1.5));
  // Without hpVolume a level keeps its integer volume.
  EXPECT_EQ(crypto.Ask[1].volume, Cell(int64_t{2001}));
}

// What a push parses to and the line printed meanwhile.
struct Parsed {
  RetCode ret;
  // Whether the content equals that of a default-made table, or of a book with no code and no
  // levels.
  bool empty;
  std::string printed;
};

// Captures standard output around a single parse. Each capture has to be ended before the next
// begins, so both branches run on to the GetCapturedStdout() call instead of returning early.
Parsed parse_printing(PushKind kind, const std::string& body) {
  testing::internal::CaptureStdout();
  Parsed parsed{};
  // Order books need their own call, as parse_table_push() gives RET_ERROR for that kind without
  // reading the body, and no line would be printed.
  if (kind == PushKind::ORDER_BOOK) {
    auto [ret, book] = parse_order_book_push(body);
    parsed.ret = ret;
    parsed.empty = book.code.empty() && book.Bid.empty() && book.Ask.empty();
  } else {
    auto [ret, table] = parse_table_push(kind, body);
    parsed.ret = ret;
    parsed.empty = table == Table();
  }
  parsed.printed = testing::internal::GetCapturedStdout();
  return parsed;
}

// Each case expects three things: RET_ERROR, empty content and exactly one printed line naming the
// protocol and the reason.
TEST(Pushes, RefusedWithOneLineAndNoContent) {
  // Starts from a complete order, so the change made by the case is the only reason for the
  // refusal.
  auto order_with = [](std::function<void(Trd_UpdateOrder::Response&)> change) {
    auto r = order_push();
    change(r);
    return r.SerializePartialAsString();
  };
  auto book_with = [](std::function<void(Qot_UpdateOrderBook::Response&)> change) {
    auto r = book_push(1);
    change(r);
    return r.SerializePartialAsString();
  };
  struct Case {
    PushKind kind;
    std::string body;
    std::string line;
  };
  // Fields are named as the broker's definitions spell them, with the list index where there is
  // one. The empty body is a valid message with nothing in it, so the complaint is the missing
  // retType and not the format. The last case shows two missing fields reported in one line.
  const Case cases[] = {
      {PushKind::QUOTE, quote_push({changed([](auto& q) { q.set_curprice(kNaN); })}),
       "futu: refused a Qot_UpdateBasicQot push: curPrice is not a finite number (nan)\n"},
      {PushKind::QUOTE, quote_push({changed([](auto& q) { q.set_turnover(-kInf); })}),
       "futu: refused a Qot_UpdateBasicQot push: turnover is not a finite number (-inf)\n"},
      {PushKind::QUOTE, quote_push({changed([](auto& q) { q.clear_curprice(); })}),
       "futu: refused a Qot_UpdateBasicQot push: it lacks the required "
       "s2c.basicQotList[0].curPrice\n"},
      {PushKind::QUOTE, "\x0a\xff garbage",
       "futu: refused a Qot_UpdateBasicQot push: not a Qot_UpdateBasicQot.Response message\n"},
      {PushKind::QUOTE, "", "futu: refused a Qot_UpdateBasicQot push: it lacks the required retType\n"},
      {PushKind::ORDER, order_with([](auto& r) { r.clear_s2c(); }),
       "futu: refused a Trd_UpdateOrder push: it lacks the required s2c\n"},
      {PushKind::ORDER, order_with([](auto& r) { r.mutable_s2c()->mutable_order()->set_qty(kInf); }),
       "futu: refused a Trd_UpdateOrder push: qty is not a finite number (inf)\n"},
      {PushKind::ORDER,
       order_with([](auto& r) { r.mutable_s2c()->mutable_order()->set_fillavgprice(kNaN); }),
       "futu: refused a Trd_UpdateOrder push: fillAvgPrice is not a finite number (nan)\n"},
      {PushKind::ORDER,
       order_with([](auto& r) { r.mutable_s2c()->mutable_header()->clear_accid(); }),
       "futu: refused a Trd_UpdateOrder push: it lacks the required s2c.header.accID\n"},
      {PushKind::ORDER_BOOK,
       book_with([](auto& r) { r.mutable_s2c()->mutable_orderbookasklist(1)->set_price(kNaN); }),
       "futu: refused a Qot_UpdateOrderBook push: price is not a finite number (nan)\n"},
      {PushKind::ORDER_BOOK, book_with([](auto& r) { r.mutable_s2c()->clear_security(); }),
       "futu: refused a Qot_UpdateOrderBook push: it lacks the required s2c.security\n"},
      // A quote push handed to the order-book parser does not hold its
      // required fields.
      {PushKind::ORDER_BOOK, quote_push({tencent()}),
       "futu: refused a Qot_UpdateOrderBook push: it lacks the required s2c.security.market, "
       "s2c.security.code\n"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse_printing(c.kind, c.body);
    // The expected line doubles as the case's label.
    EXPECT_EQ(parsed.ret, RET_ERROR) << c.line;
    EXPECT_TRUE(parsed.empty) << c.line;
    // Comparing all of the output also catches a second line or a missing newline.
    EXPECT_EQ(parsed.printed, c.line);
  }
}

// A Response with a non-zero retType needs no s2c: read_response() returns the failure before it
// checks required fields. The broker's code must come through unchanged, not as RET_ERROR.
TEST(Pushes, AFailedPushGivesItsCodeQuietly) {
  Qot_UpdateBasicQot::Response quote;
  quote.set_rettype(-100);
  // The message text is not part of the result; parse_push() passes on just the code.
  quote.set_retmsg("quote server busy");
  Trd_UpdateOrder::Response order;
  order.set_rettype(-1);
  Qot_UpdateOrderBook::Response book;
  book.set_rettype(-400);
  EXPECT_EQ(parse_printing(PushKind::QUOTE, quote.SerializePartialAsString()).ret, -100);
  EXPECT_EQ(parse_printing(PushKind::ORDER, order.SerializePartialAsString()).ret, -1);
  const Parsed failed_book = parse_printing(PushKind::ORDER_BOOK, book.SerializePartialAsString());
  EXPECT_EQ(failed_book.ret, -400);
  EXPECT_TRUE(failed_book.empty);
  // Nothing is printed, since this is the broker's failure and not a refused message.
  EXPECT_EQ(failed_book.printed, "");
}

// Both pushes are of one kind and parsed on one thread, so they share the thread_local Response in
// parse_push().
TEST(Pushes, TheMessageObjectReusedForTheNextPushHoldsNothingOfTheLast) {
  // A push without the optional fields right after one with them.
  auto first = order_push();
  auto second = order_push();
  second.mutable_s2c()->mutable_order()->clear_fillqty();
  // The result is dropped; this call is here to leave a fillQty of 200 in the shared message.
  parse_table_push(PushKind::ORDER, first.SerializePartialAsString());
  auto [ret, table] = parse_table_push(PushKind::ORDER, second.SerializePartialAsString());
  EXPECT_EQ(ret, RET_OK);
  // A value left over from the first push would show as 200 here.
  EXPECT_EQ(table.iat(0, "dealt_qty"), Cell("N/A"));
}

}  // namespace
}  // namespace futu
