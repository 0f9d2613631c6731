// SPDX-License-Identifier: Apache-2.0
// The SDK's replies from the broker's Response messages: each case builds a
// reply with the generated classes, serializes it and converts it.
#include "replies_from_broker.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "InitConnect.pb.h"
#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_GetKL.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_Sub.pb.h"
#include "Trd_GetAccList.pb.h"
#include "Trd_GetFunds.pb.h"
#include "Trd_GetPositionList.pb.h"
#include "Trd_ModifyOrder.pb.h"
#include "Trd_PlaceOrder.pb.h"
#include "Trd_UnlockTrade.pb.h"

namespace futu::detail {
namespace {

// Checks the converters from bytes to finished reply. The bar, position and header helpers fill
// messages, kline_body and succeeded turn them into bodies, and table_of makes the table to
// compare with. Successful replies are compared as whole tables, so a swapped column or a cell of
// another type shows; failures are compared by code and exact text. The bars-only reading of
// history has no expected values of its own: it is held against the table made from the same body.
// History cases run on one thread and so parse into the same kept message again and again.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds the expected table row by row through add_row, not through the TableBuilder the
// converters use, so the two ways check each other.
Table table_of(std::vector<std::string> columns, std::vector<std::vector<Cell>> rows) {
  Table t(std::move(columns));
  for (auto& row : rows) t.add_row(std::move(row));
  return t;
}

// Response cannot be deduced from a lambda, so callers name it. `fill` runs after the retType is
// set and is called without a check, so it must not be empty. The partial form of serializing is
// needed because several cases leave out required fields on purpose, and SerializeAsString expects
// them all to be set.
template <class Response>
std::string succeeded(std::function<void(Response&)> fill) {
  Response r;
  r.set_rettype(0);
  fill(r);
  return r.SerializePartialAsString();
}

// Only `env` shows in the tables; the account and market are there to make the header complete.
void header(Trd_Common::TrdHeader& h, int32_t env) {
  h.set_trdenv(env);
  h.set_accid(281756);
  h.set_trdmarket(1);
}

// All prices follow from `close`, and each differs from the others so that mixed-up columns show:
// 320 gives open 319, high 321, low 318, last close 319.5 and turnover 320000. A NaN close
// therefore makes the other prices NaN too.
Qot_Common::KLine bar(const char* time, double close) {
  Qot_Common::KLine k;
  k.set_time(time);
  k.set_isblank(false);
  k.set_openprice(close - 1);
  k.set_closeprice(close);
  k.set_highprice(close + 1);
  k.set_lowprice(close - 2);
  k.set_volume(1000);
  k.set_turnover(close * 1000);
  k.set_changerate(0.5);
  k.set_lastcloseprice(close - 0.5);
  return k;
}

// A blank bar: its time and nothing else.
Qot_Common::KLine blank_bar(const char* time) {
  Qot_Common::KLine k;
  k.set_time(time);
  // The converters do not read this flag; the "N/A" cells come from the fields being absent.
  k.set_isblank(true);
  return k;
}

// A bar that carries a high-precision volume too.
Qot_Common::KLine hp_bar(const char* time, double close, double hp_volume) {
  // Keeps the plain volume of 1000 from bar(), so a case that expects `hp_volume` also shows which
  // of the two wins.
  Qot_Common::KLine k = bar(time, close);
  k.set_hpvolume(hp_volume);
  return k;
}

// Market 91 gets a crypto code and any other market the stock code, which the expected tables show
// as "CC.BTCUSD" and "HK.00700". `more` runs last, after the bars are in, and may be left out.
template <class Response>
std::string kline_body(int32_t market, std::vector<Qot_Common::KLine> bars,
                       std::function<void(Response&)> more = {}) {
  return succeeded<Response>([&](Response& r) {
    r.mutable_s2c()->mutable_security()->set_market(market);
    r.mutable_s2c()->mutable_security()->set_code(market == 91 ? "BTCUSD" : "00700");
    for (auto& b : bars) *r.mutable_s2c()->add_kllist() = b;
    if (more) more(r);
  });
}

const std::vector<std::string> kBarColumns = {"code", "time_key", "open",   "close",
                                              "high", "low",      "volume", "turnover"};

TEST(Replies, RecentBars) {
  const Qot_Common::KLine sparse = blank_bar("2024-06-27 09:31:00");
  const Qot_Common::KLine crypto = hp_bar("2024-06-27 09:32:00", 60000.0, 0.125);
  // A stock with the same kind of volume as the crypto bar: the high-precision value is taken by
  // its presence, not by the market.
  const Qot_Common::KLine stock_hp = hp_bar("2024-06-27 09:32:00", 320.0, 2.5);
  struct Case {
    const char* name;
    std::string body;
    Table expected;
  };
  // The type of a volume cell counts as well: a plain volume is expected as int64_t, a
  // high-precision one as a double. A reply without bars is still a success and keeps its column
  // names.
  const Case cases[] = {
      {"two bars in order",
       kline_body<Qot_GetKL::Response>(1, {bar("2024-06-27 09:30:00", 320.0),
                                           bar("2024-06-27 09:31:00", 321.0)}),
       table_of(kBarColumns,
                {{"HK.00700", "2024-06-27 09:30:00", 319.0, 320.0, 321.0, 318.0, int64_t{1000},
                  320000.0},
                 {"HK.00700", "2024-06-27 09:31:00", 320.0, 321.0, 322.0, 319.0, int64_t{1000},
                  321000.0}})},
      {"a blank bar's absent fields",
       kline_body<Qot_GetKL::Response>(1, {sparse}),
       table_of(kBarColumns, {{"HK.00700", "2024-06-27 09:31:00", "N/A", "N/A", "N/A", "N/A",
                               "N/A", "N/A"}})},
      {"a stock's high-precision volume", kline_body<Qot_GetKL::Response>(1, {stock_hp}),
       table_of(kBarColumns, {{"HK.00700", "2024-06-27 09:32:00", 319.0, 320.0, 321.0, 318.0,
                               2.5, 320000.0}})},
      {"crypto volume", kline_body<Qot_GetKL::Response>(91, {crypto}),
       table_of(kBarColumns, {{"CC.BTCUSD", "2024-06-27 09:32:00", 59999.0, 60000.0, 60001.0,
                               59998.0, 0.125, 6.0e7}})},
      {"no bars", kline_body<Qot_GetKL::Response>(1, {}), Table(kBarColumns)},
  };
  for (const auto& c : cases) {
    TableReply reply = kline_reply(c.body);
    // EXPECT and not ASSERT, so one failing case does not hide those after it; the name tells
    // which one it was.
    EXPECT_EQ(reply.ret, RET_OK) << c.name << ": " << reply.error;
    EXPECT_EQ(reply.data, c.expected) << c.name << "\n" << reply.data.to_string();
  }
}

TEST(Replies, HistoryPagesCarryTheirKeyAsTheSameBytes) {
  // The length is given because the key begins with a zero byte: made from the literal alone, the
  // string would end there and be empty. The seven bytes also include one that is no valid UTF-8
  // text, so the key has to travel as raw bytes.
  const std::string key("\x00\x01page\xff", 7);
  HistoryReply page = history_reply(kline_body<Qot_RequestHistoryKL::Response>(
      1, {bar("2024-06-27", 320.0)},
      [&](auto& r) { r.mutable_s2c()->set_nextreqkey(key); }));
  // The code is asserted before the table and the key are looked at, since a refused page has
  // neither.
  ASSERT_EQ(page.ret, RET_OK) << page.error;
  auto columns = kBarColumns;
  columns.push_back("change_rate");
  columns.push_back("last_close");
  EXPECT_EQ(page.data, table_of(columns, {{"HK.00700", "2024-06-27", 319.0, 320.0, 321.0, 318.0,
                                           int64_t{1000}, 320000.0, 0.5, 319.5}}));
  EXPECT_EQ(page.page_req_key, key);
  // Parsed on the same thread, into the message that just held a key. That the key is now absent
  // shows that nothing of the earlier page stays behind.
  HistoryReply last =
      history_reply(kline_body<Qot_RequestHistoryKL::Response>(1, {bar("2024-06-28", 1.0)}));
  EXPECT_EQ(last.page_req_key, std::nullopt);
}

// A page read as bars only holds, row by row, what its table holds in the
// bar columns, and is refused exactly when the table is, with the same text
// (a field outside the bar columns included).
TEST(Replies, HistoryBarsAreTheTablesBarColumns) {
  const Qot_Common::KLine sparse = blank_bar("2024-06-27 09:31:00");
  const Qot_Common::KLine crypto = hp_bar("2024-06-27 09:32:00", 60000.0, 0.125);
  // Turnover is not among the kept columns. The bar comes second in its page, after a good one, so
  // the buffer already holds a row when the refusal comes and has to be emptied again.
  Qot_Common::KLine bad_turnover = bar("2024-06-27 09:33:00", 1.0);
  bad_turnover.set_turnover(kNaN);
  // The last field read of a bar, and not kept either: a reader that stopped checking after the
  // volume would accept this page.
  Qot_Common::KLine bad_last_close = bar("2024-06-27 09:34:00", 1.0);
  bad_last_close.set_lastcloseprice(kNaN);
  // A time of unusual length and form, which both readings have to carry over as it is.
  Qot_Common::KLine long_time = bar("2024-06-27 09:35:00.000000 and more", 2.0);
  const Qot_Common::KLine blank = blank_bar("");
  // Each page made here carries a next key, so the comparison of page_req_key below has something
  // to find on success and can notice a key left in a refused reply.
  const auto page = [](int32_t market, std::vector<Qot_Common::KLine> bars) {
    return kline_body<Qot_RequestHistoryKL::Response>(
        market, std::move(bars), [](auto& r) { r.mutable_s2c()->set_nextreqkey("k"); });
  };
  // The pages of 1000 blank bars would be 10000 cells as a table. The bars-only reading keeps
  // fewer columns, but has to count the same 10000 to refuse with the same text.
  const std::pair<const char*, std::string> cases[] = {
      {"bars in order", page(1, {bar("2024-06-27 09:30:00", 320.0), long_time})},
      {"absent fields", page(1, {sparse})},
      {"crypto volume", page(91, {crypto})},
      {"no bars", page(1, {})},
      {"a turnover that is not finite", page(1, {bar("2024-06-27", 1.0), bad_turnover})},
      {"a last close that is not finite", page(1, {bad_last_close})},
      {"far more cells than bytes", page(1, std::vector<Qot_Common::KLine>(1000, blank))},
      {"no s2c", succeeded<Qot_RequestHistoryKL::Response>([](auto&) {})},
  };
  // What an earlier page left in the buffer never shows.
  std::vector<HistoryBar> bars(3);
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    // The table comes first and serves as the expectation. It must own its cells, as the next call
    // parses over the message it was made from.
    const HistoryReply table = history_reply(body);
    const HistoryBarsReply reply = history_bars_reply(body, bars);
    EXPECT_EQ(reply.ret, table.ret);
    EXPECT_EQ(reply.error, table.error);
    EXPECT_EQ(reply.page_req_key, table.page_req_key);
    // Asserted, because the loop below uses these rows as indexes into the table. For a refused
    // page the expected size is 0.
    ASSERT_EQ(bars.size(), table.ret == RET_OK ? table.data.row_count() : 0);
    for (size_t row = 0; row < bars.size(); ++row) {
      // The pointers here and the column names below run in step, so both lists have to keep the
      // same order.
      const Cell* cells[] = {&bars[row].time_key, &bars[row].open, &bars[row].high,
                             &bars[row].low,      &bars[row].close, &bars[row].volume};
      size_t at = 0;
      for (const char* column : {"time_key", "open", "high", "low", "close", "volume"}) {
        EXPECT_EQ(*cells[at++], table.data.iat(row, column)) << row << " " << column;
      }
    }
  }
}

TEST(Replies, TablesOfOneRow) {
  struct Case {
    const char* name;
    // Each case wraps its own call, as the converters differ in their arguments; nothing is
    // converted before the loop at the end.
    std::function<TableReply()> convert;
    Table expected;
  };
  // An integer quantity and a price with a fraction: the row has to give back both with the types
  // they were asked with. The lambdas hold this by reference, so it is declared before the cases.
  PlaceOrderArgs order{320.5, int64_t{300}, "HK.00700", TrdSide::BUY, OrderType::NORMAL,
                       TrdEnv::SIMULATE};
  const Case cases[] = {
      {"capital distribution",
       [] {
         return capital_distribution_reply(succeeded<Qot_GetCapitalDistribution::Response>(
             [](auto& r) {
               auto& s = *r.mutable_s2c();
               s.set_capitalinbig(1);
               s.set_capitalinmid(2);
               s.set_capitalinsmall(3);
               s.set_capitaloutbig(4);
               s.set_capitaloutmid(5);
               s.set_capitaloutsmall(6);
               // Has a value but no column: the expected row ends its amounts at 6.0, so a 9 that
               // slipped in would show.
               s.set_capitalinsuper(9);
               s.set_updatetime("2024-06-27 10:00:00");
             }));
       },
       table_of({"capital_in_big", "capital_in_mid", "capital_in_small", "capital_out_big",
                 "capital_out_mid", "capital_out_small", "update_time"},
                {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, "2024-06-27 10:00:00"}})},
      {"placed order: as asked, with the broker's id",
       [&] {
         return place_order_reply(succeeded<Trd_PlaceOrder::Response>([](auto& r) {
                                    header(*r.mutable_s2c()->mutable_header(), 0);
                                    // Sent as a number and expected as the text "5000002", since
                                    // order ids are text in the tables.
                                    r.mutable_s2c()->set_orderid(5000002);
                                  }),
                                  order);
       },
       table_of({"trd_env", "order_id", "code", "trd_side", "order_type", "qty", "price"},
                {{"SIMULATE", "5000002", "HK.00700", "BUY", "NORMAL", int64_t{300}, 320.5}})},
      {"placed order named by orderIDEx alone",
       [&] {
         return place_order_reply(succeeded<Trd_PlaceOrder::Response>([](auto& r) {
                                    header(*r.mutable_s2c()->mutable_header(), 0);
                                    // With orderID absent the text id is used as it stands.
                                    r.mutable_s2c()->set_orderidex("FT5000003");
                                  }),
                                  order);
       },
       table_of({"trd_env", "order_id", "code", "trd_side", "order_type", "qty", "price"},
                {{"SIMULATE", "FT5000003", "HK.00700", "BUY", "NORMAL", int64_t{300}, 320.5}})},
      {"modified order",
       [] {
         return modify_order_reply(succeeded<Trd_ModifyOrder::Response>([](auto& r) {
           // Environment 1 here, against 0 in the placed orders, so that REAL and SIMULATE are
           // both seen. For a modified order the cell comes from this header, not from a request.
           header(*r.mutable_s2c()->mutable_header(), 1);
           r.mutable_s2c()->set_orderid(5000002);
         }));
       },
       table_of({"trd_env", "order_id"}, {{"REAL", "5000002"}})},
      {"funds, a securities account's",
       [] {
         return funds_reply(succeeded<Trd_GetFunds::Response>([](auto& r) {
           header(*r.mutable_s2c()->mutable_header(), 1);
           auto& f = *r.mutable_s2c()->mutable_funds();
           f.set_power(1e6);
           f.set_totalassets(2e6);
           f.set_cash(5e5);
           f.set_marketval(1.5e6);
           // These next three have no column in the table. The last three columns are expected as
           // "N/A" because their fields are never set.
           f.set_frozencash(0);
           f.set_debtcash(0);
           f.set_avlwithdrawalcash(5e5);
           f.set_maxpowershort(8e5);
           f.set_netcashpower(4e5);
         }));
       },
       table_of({"trd_env", "power", "max_power_short", "net_cash_power", "total_assets", "cash",
                 "market_val", "available_funds", "maintenance_margin", "unrealized_pl"},
                {{"REAL", 1e6, 8e5, 4e5, 2e6, 5e5, 1.5e6, "N/A", "N/A", "N/A"}})},
  };
  for (const auto& c : cases) {
    TableReply reply = c.convert();
    // Logs the reply's own error text, which tells why a conversion was refused.
    EXPECT_EQ(reply.ret, RET_OK) << c.name << ": " << reply.error;
    EXPECT_EQ(reply.data, c.expected) << c.name << "\n" << reply.data.to_string();
  }
}

// The value agrees with quantity and price, 500 * 320.5 = 160250. Market 1 is what puts "HK."
// before the code.
Trd_Common::Position position(const char* code, int32_t side) {
  Trd_Common::Position p;
  p.set_positionid(1);
  p.set_positionside(side);
  p.set_code(code);
  p.set_name("TENCENT");
  p.set_qty(500);
  p.set_cansellqty(500);
  p.set_price(320.5);
  p.set_val(160250);
  p.set_plval(250);
  p.set_secmarket(1);
  return p;
}

TEST(Replies, PositionsOneRowEach) {
  // Three positions for the three ways to a cost price: with both fields costPrice wins, 320 over
  // 310; with the average alone it is 61; with neither it is "N/A".
  auto cost = position("00700", 0);
  cost.set_costprice(320.0);
  cost.set_averagecostprice(310.0);
  auto average = position("00005", 1);
  average.set_averagecostprice(61.0);
  auto neither = position("09988", 0);
  // Also loses its market, so its code is expected bare.
  neither.clear_secmarket();
  const std::string body = succeeded<Trd_GetPositionList::Response>([&](auto& r) {
    header(*r.mutable_s2c()->mutable_header(), 1);
    *r.mutable_s2c()->add_positionlist() = cost;
    *r.mutable_s2c()->add_positionlist() = average;
    *r.mutable_s2c()->add_positionlist() = neither;
  });
  TableReply reply = positions_reply(body);
  ASSERT_EQ(reply.ret, RET_OK) << reply.error;
  EXPECT_EQ(reply.data,
            table_of({"code", "stock_name", "position_side", "qty", "cost_price", "nominal_price",
                      "market_val", "pl_val"},
                     {{"HK.00700", "TENCENT", "LONG", 500.0, 320.0, 320.5, 160250.0, 250.0},
                      {"HK.00005", "TENCENT", "SHORT", 500.0, 61.0, 320.5, 160250.0, 250.0},
                      {"09988", "TENCENT", "LONG", 500.0, "N/A", 320.5, 160250.0, 250.0}}));
}

TEST(Replies, MessagesAreTheBrokersText) {
  // No s2c is set, and the reply is still a success: these protocols need only the retType. The
  // empty message shows as two quotes.
  EXPECT_EQ(subscribe_reply(succeeded<Qot_Sub::Response>([](auto&) {})).to_string(), "(0, '')");
  EXPECT_EQ(unlock_reply(succeeded<Trd_UnlockTrade::Response>([](auto& r) {
              r.set_retmsg("unlock success");
            })).to_string(),
            "(0, 'unlock success')");
}

// Brings a table reply to the code and text that the failure cases compare, leaving out its data.
std::pair<RetCode, std::string> table(const TableReply& r) { return {r.ret, r.error}; }

TEST(Replies, FailuresAndRefusals) {
  // Neither refusal has an s2c, which shows that the broker's failure is taken before the payload
  // is asked for.
  Trd_UnlockTrade::Response wrong;
  wrong.set_rettype(-1);
  wrong.set_retmsg("wrong password");
  // Without a text the message is made from the protocol's name and the code, so the caller never
  // gets a failure that says nothing.
  Trd_PlaceOrder::Response silent;
  silent.set_rettype(-400);
  struct Case {
    const char* name;
    std::function<std::pair<RetCode, std::string>()> convert;
    RetCode ret;
    std::string text;
  };
  const PlaceOrderArgs order{1.0, 100, "HK.00700", TrdSide::BUY};
  const Case cases[] = {
      {"the broker's refusal",
       [&] {
         // MessageReply keeps its text in `message`, so it cannot go through table() and makes its
         // pair here.
         auto r = unlock_reply(wrong.SerializePartialAsString());
         return std::make_pair(r.ret, r.message);
       },
       -1, "wrong password"},
      {"a refusal without a text",
       [&] { return table(place_order_reply(silent.SerializePartialAsString(), order)); }, -400,
       "Trd_PlaceOrder failed with retType -400 and no message"},
      {"no s2c", [] { return table(kline_reply(succeeded<Qot_GetKL::Response>([](auto&) {}))); },
       RET_ERROR, "Qot_GetKL reply refused: it lacks the required s2c"},
      {"a bar without its time",
       [] {
         // An empty time would still be present and be accepted, so the field itself is cleared.
         // The bar is second in the list and the text counts from zero, hence klList[1].
         Qot_Common::KLine timeless = bar("", 1.0);
         timeless.clear_time();
         return table(kline_reply(kline_body<Qot_GetKL::Response>(1, {bar("x", 1), timeless})));
       },
       RET_ERROR, "Qot_GetKL reply refused: it lacks the required s2c.klList[1].time"},
      {"a price that is not finite",
       [] {
         // The NaN is in all the prices of the bar. The text names openPrice because the fields
         // are read in column order and open comes first.
         return table(
             kline_reply(kline_body<Qot_GetKL::Response>(1, {bar("2024-06-27", kNaN)})));
       },
       RET_ERROR, "Qot_GetKL reply refused: openPrice is not a finite number (nan)"},
      {"bytes that are no message",
       [] { return table(funds_reply(std::string("\x0a\x05\x01", 3))); }, RET_ERROR,
       "Trd_GetFunds reply refused: not a Trd_GetFunds.Response message"},
      {"funds without funds",
       [] {
         // The header is filled so that the s2c is complete and only the funds are missing. That
         // gets the reply past the general check and into the one funds_reply makes itself.
         return table(funds_reply(succeeded<Trd_GetFunds::Response>(
             [](auto& r) { header(*r.mutable_s2c()->mutable_header(), 1); })));
       },
       RET_ERROR, "Trd_GetFunds reply refused: it carries no funds"},
      {"a placed order without an id",
       [&] {
         return table(place_order_reply(succeeded<Trd_PlaceOrder::Response>([](auto& r) {
                                          header(*r.mutable_s2c()->mutable_header(), 1);
                                        }),
                                        order));
       },
       RET_ERROR, "Trd_PlaceOrder reply refused: it carries neither orderID nor orderIDEx"},
  };
  for (const auto& c : cases) {
    auto [ret, text] = c.convert();
    EXPECT_EQ(ret, c.ret) << c.name;
    // The texts are compared whole, so a change of wording in the decoding helpers has to be
    // repeated here.
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(Replies, FarMoreCellsThanBytesAreRefused) {
  // Blank bars of an empty time are 6 bytes each, and would be 8 cells.
  const Qot_Common::KLine blank = blank_bar("");
  // Each blank bar is two bytes of empty time, two of flag, and two for its own tag and length. So
  // 1000 of them are some 6000 bytes, fewer than the 8000 cells they would become.
  const std::string body =
      kline_body<Qot_GetKL::Response>(1, std::vector<Qot_Common::KLine>(1000, blank));
  TableReply reply = kline_reply(body);
  EXPECT_EQ(reply.ret, RET_ERROR);
  // The size is taken from the body itself, so the test does not depend on the few bytes around
  // the bars.
  EXPECT_EQ(reply.error, "Qot_GetKL reply refused: 8000 cells from a message of " +
                             std::to_string(body.size()) + " bytes is more than it can hold");
}

TEST(Replies, AccountsOfTheKnownEnvironments) {
  const std::string body = succeeded<Trd_GetAccList::Response>([](auto& r) {
    auto add = [&](int32_t env, uint64_t id, std::vector<int32_t> markets) {
      auto& acc = *r.mutable_s2c()->add_acclist();
      acc.set_trdenv(env);
      acc.set_accid(id);
      for (int32_t m : markets) acc.add_trdmarketauthlist(m);
    };
    add(1, 281756, {1, 2, 3});
    add(5, 999, {1});  // no environment the SDK knows
    add(0, 7001, {10, 11});
    add(1, 281757, {1});
    // Index 3 is the account added on the line before; putting another add() above would shift it,
    // and the 4 below as well.
    r.mutable_s2c()->mutable_acclist(3)->set_accstatus(1);  // disabled: takes no orders
    add(1, 281758, {2});
    r.mutable_s2c()->mutable_acclist(4)->set_accstatus(0);  // active
  });
  const auto accounts = std::get<std::vector<Account>>(accounts_reply(body));
  // Five accounts go in and three come out, in the order they were sent: 999 falls to its
  // environment and 281757 to its status. The first and third carry no status and are kept.
  // Asserted, since the lines below index into the result.
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].env, TrdEnv::REAL);
  EXPECT_EQ(accounts[0].id, 281756u);
  EXPECT_EQ(accounts[0].markets, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(accounts[1].env, TrdEnv::SIMULATE);
  EXPECT_EQ(accounts[1].markets, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(accounts[2].id, 281758u);

  // A refusal comes back as the string alternative; std::get would throw if the accounts were
  // there instead.
  Trd_GetAccList::Response refused;
  refused.set_rettype(-1);
  refused.set_retmsg("not logged in");
  EXPECT_EQ(std::get<std::string>(accounts_reply(refused.SerializePartialAsString())),
            "not logged in");
}

TEST(Replies, InitConnectGivesTheSession) {
  // One message goes through three stages, each changing what the last one left, so the order of
  // the steps matters.
  InitConnect::Response r;
  r.set_rettype(0);
  auto& s = *r.mutable_s2c();
  s.set_serverver(904);
  s.set_loginuserid(1);
  s.set_connid(7700001);
  s.set_connaeskey("0123456789abcdef");
  s.set_keepaliveinterval(10);
  const auto session = std::get<Session>(init_connect_reply(r.SerializePartialAsString()));
  EXPECT_EQ(session.conn_id, 7700001u);
  EXPECT_EQ(session.keep_alive_seconds, 10);
  // The retType still says success, but a required field is gone: that is a throw, not a
  // BrokerFailure.
  s.clear_connid();
  EXPECT_THROW(init_connect_reply(r.SerializePartialAsString()), Refused);
  // connID is still missing here, yet the result is the broker's refusal and no throw: a failing
  // retType is honoured before the payload is checked for completeness.
  r.set_rettype(-1);
  r.set_retmsg("too many connections");
  EXPECT_EQ(std::get<BrokerFailure>(init_connect_reply(r.SerializePartialAsString())).text,
            "too many connections");
}

}  // namespace
}  // namespace futu::detail
