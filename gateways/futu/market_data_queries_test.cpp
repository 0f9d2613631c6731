// SPDX-License-Identifier: Apache-2.0
// Recent bar, capital distribution, recent data, quote and order book: what
// the broker is asked, the records built, and the failures.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/errors.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::GatewayHarness;
using testing::make_stock;

// kline_row lists its cells in this same order, so the two must change together; the code under
// test finds a cell by its label and not by its position.
const std::vector<std::string> kKlineColumns = {
    "code", "time_key", "open", "high", "low", "close", "volume", "turnover"};

// The four prices differ from one another, so a bar field filled from the wrong column fails its
// comparison. The time is the caller's text, which lets a test hand in one that does not parse.
std::vector<futu::Cell> kline_row(const std::string& time_key,
                                  double open = 318.0) {
  // Volume is an integer cell among doubles, which lets a test see that the number reaches the bar
  // without conversion.
  return {"HK.00700", time_key, open, 321.5, 317.2, 320.4,
          int64_t{125000}, 4.0e7};
}

// Takes any number of rows, because the row count is itself under test: recent_bar accepts exactly
// one.
scripted::Reply kline_reply(std::vector<std::vector<futu::Cell>> rows) {
  return scripted::Reply::ok(
      scripted::make_table(kKlineColumns, std::move(rows)));
}

// Six different amounts, so that two swapped columns cannot go unnoticed. The update_time names
// the same instant as kBarTime, which serves as the expected time for both kinds of record.
scripted::Reply capdist_reply() {
  return scripted::Reply::ok(scripted::make_table(
      {"capital_in_big", "capital_in_mid", "capital_in_small",
       "capital_out_big", "capital_out_mid", "capital_out_small",
       "update_time"},
      {{1.5e8, 2.5e7, 3.0e6, 1.2e8, 2.0e7, 4.5e6, "2024-06-03 10:15:00"}}));
}

// What "2024-06-03 10:15:00" must parse to under the broker's "%Y-%m-%d %H:%M:%S" format.
const mt::DateTime kBarTime = mt::DateTime::from_civil(2024, 6, 3, 10, 15, 0);

class MarketDataQueriesTest : public ::testing::Test {
 protected:
  // Constructing the gateway already talks to the broker, and the output is cleared afterwards so
  // that a test sees just the lines its own queries print.
  void SetUp() override {
    gateway = harness.make_gateway({tencent});
    harness.output().clear();
  }

  // Counts by operation name, so the requests made during construction do not disturb a test that
  // expects none of a given kind.
  size_t quote_requests(std::string_view operation) {
    return harness.broker().requests(operation).size();
  }

  // Declared before the gateway and therefore destroyed after it: the scripted broker outlives the
  // gateway that uses it.
  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  std::unique_ptr<FutuGateway> gateway;
};

TEST_F(MarketDataQueriesTest, RecentBarAsksForOneAdjustedBarOfTheSubscribedType) {
  harness.broker().reply("get_cur_kline",
                         kline_reply({kline_row("2024-06-03 10:15:00")}));

  const auto bar = gateway->get_recent_bar(tencent);

  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->datetime, kBarTime);  // exactly the time_key, no step added
  EXPECT_EQ(bar->security, tencent);   // the caller's own object
  EXPECT_EQ(bar->open, mt::Value(318.0));
  EXPECT_EQ(bar->high, mt::Value(321.5));
  EXPECT_EQ(bar->low, mt::Value(317.2));
  EXPECT_EQ(bar->close, mt::Value(320.4));
  EXPECT_EQ(bar->volume, mt::Value(125000));  // unconverted: still an integer
  // The request is checked as the broker received it. ElementsAre also fixes the order of the
  // arguments, and "K_1M" is derived from the module's time step, not passed by the caller.
  const auto sent = harness.broker().requests("get_cur_kline");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::QUOTE);
  EXPECT_THAT(sent[0].arg_names(), ElementsAre("code", "num", "ktype", "autype"));
  EXPECT_EQ(sent[0].arg("code"), futu::Cell("HK.00700"));
  EXPECT_EQ(sent[0].arg("num"), futu::Cell(1));
  EXPECT_EQ(sent[0].arg("ktype"), futu::Cell("K_1M"));
  EXPECT_EQ(sent[0].arg("autype"), futu::Cell("QFQ"));
}

// The step in milliseconds is floored to seconds before a bar type is chosen: 300999 / 1000 gives
// 300 seconds, hence K_5M, and 86400000 gives 86400 seconds, hence K_DAY.
TEST_F(MarketDataQueriesTest, RecentBarTypeFollowsTheModulesTimeStepRoundedDown) {
  struct Case {
    int64_t time_step;
    const char* ktype;
  };
  for (const Case& c : {Case{60000, "K_1M"}, Case{300999, "K_5M"},
                        Case{86400000, "K_DAY"}}) {
    SCOPED_TRACE(c.time_step);
    // The one gateway serves all cases, because the time step is read again on each query and not
    // kept from construction.
    harness.set_time_step(c.time_step);
    harness.broker().reply("get_cur_kline",
                           kline_reply({kline_row("2024-06-03 10:15:00")}));
    ASSERT_TRUE(gateway->get_recent_bar(tencent).has_value());
    // Requests pile up over the loop, so the latest one belongs to this case.
    EXPECT_EQ(harness.broker().requests("get_cur_kline").back().arg("ktype"),
              futu::Cell(c.ktype));
  }
  // One millisecond short of two seconds is one second, for which the broker
  // has no bar type: nothing is asked.
  harness.set_time_step(1999);
  // The bar type is worked out while the arguments of get_cur_kline are being built, so the
  // exception leaves before the call is made. Only the start of the message is compared.
  try {
    gateway->get_recent_bar(tencent);
    FAIL() << "a one-second bar was asked for";
  } catch (const mt::ValueError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("No broker bar type for 1 seconds;"));
  }
  // One request for each case of the loop, and none for the 1999 step.
  EXPECT_EQ(quote_requests("get_cur_kline"), 3u);
}

// An accepted reply with the wrong number of rows is an error, unlike a refusal, which gives an
// empty optional. With no rows the loop in recent_bar builds no bars, and the count of 0 fails the
// same check as 2.
TEST_F(MarketDataQueriesTest, RecentBarWantsExactlyOneRow) {
  struct Case {
    size_t rows;
    const char* message;
  };
  for (const Case& c : {Case{2, "We only get 1 kline, but received 2 rows."},
                        Case{0, "We only get 1 kline, but received 0 rows."}}) {
    SCOPED_TRACE(c.rows);
    std::vector<std::vector<futu::Cell>> rows;
    // The rows are identical on purpose: they are counted, not merged. They must also be readable,
    // since recent_bar converts every row before it counts and a bad time would throw first.
    for (size_t i = 0; i < c.rows; ++i) rows.push_back(kline_row("2024-06-03 10:15:00"));
    harness.broker().reply("get_cur_kline", kline_reply(rows));
    try {
      gateway->get_recent_bar(tencent);
      FAIL() << "no assertion failure";
    } catch (const mt::AssertionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The "T" between date and time does not match the space in the expected format. The parse error
// goes through to the caller and is not turned into an empty answer.
TEST_F(MarketDataQueriesTest, RecentBarWithAnUnreadableTimeFailsWithTheParse) {
  harness.broker().reply("get_cur_kline",
                         kline_reply({kline_row("2024-06-03T10:15:00")}));

  EXPECT_THROW(gateway->get_recent_bar(tencent), mt::ValueError);
}

TEST_F(MarketDataQueriesTest, RefusedQueriesPrintOneLineAndAnswerNothing) {
  harness.broker().reply("get_cur_kline", scripted::Reply::refuse("no quota"));
  harness.broker().reply("get_capital_distribution",
                         scripted::Reply::refuse("not subscribed"));

  // The order of these two calls sets the order of the printed lines expected below.
  EXPECT_FALSE(gateway->get_recent_bar(tencent).has_value());
  EXPECT_FALSE(gateway->get_recent_capital_distribution(tencent).has_value());

  // ElementsAre compares the whole output, so a second line for either refusal would fail too.
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[get_recent_bar](HK.00700) failed: no quota",
                          "[get_recent_capital_distribution](HK.00700) "
                          "failed: not subscribed"));
}

TEST_F(MarketDataQueriesTest, CapitalDistributionTakesEachFigureFromItsColumn) {
  harness.broker().reply("get_capital_distribution", capdist_reply());

  const auto dist = gateway->get_recent_capital_distribution(tencent);

  ASSERT_TRUE(dist.has_value());
  EXPECT_EQ(dist->datetime, kBarTime);
  EXPECT_EQ(dist->security, tencent);
  EXPECT_EQ(dist->capital_in_big, mt::Value(1.5e8));
  EXPECT_EQ(dist->capital_in_mid, mt::Value(2.5e7));
  EXPECT_EQ(dist->capital_in_small, mt::Value(3.0e6));
  EXPECT_EQ(dist->capital_out_big, mt::Value(1.2e8));
  EXPECT_EQ(dist->capital_out_mid, mt::Value(2.0e7));
  EXPECT_EQ(dist->capital_out_small, mt::Value(4.5e6));
  const auto sent = harness.broker().requests("get_capital_distribution");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::QUOTE);
  EXPECT_THAT(sent[0].arg_names(), ElementsAre("code"));
  EXPECT_EQ(sent[0].arg("code"), futu::Cell("HK.00700"));
}

// What one recent-data entry holds.
enum class Held { BAR, CAPDIST, NOTHING };

// Reduces an entry to its kind, so that a whole table can be compared with ==. The last case is
// std::monostate, which recent_value stores for a refused query.
Held held(const mt::RecentValue& value) {
  if (std::holds_alternative<mt::Bar>(value)) return Held::BAR;
  if (std::holds_alternative<mt::CapitalDistribution>(value)) {
    return Held::CAPDIST;
  }
  return Held::NOTHING;
}

// With no named settings the kinds come from DATA_PATH. The number of names requested, not of
// results found, decides the shape: {"kline", "orderbook"} yields one entry but still comes back
// as a table, while {"kline"} yields the bar alone.
TEST_F(MarketDataQueriesTest, RecentDataServesTheModulesDataPath) {
  struct Case {
    std::vector<std::string> data_path;
    // Empty with `alone`: the single result itself is wanted.
    std::vector<std::pair<std::string, Held>> table;
    bool alone = false;
  };
  const Case cases[] = {
      {{"kline", "capdist"}, {{"kline", Held::BAR}, {"capdist", Held::CAPDIST}}},
      {{"capdist", "kline"}, {{"capdist", Held::CAPDIST}, {"kline", Held::BAR}}},
      {{"kline"}, {}, true},
      {{"kline", "orderbook"}, {{"kline", Held::BAR}}},
      {{"Kline", "capdist"}, {{"capdist", Held::CAPDIST}}},  // case counts
      // Asked twice, kept once.
      {{"kline", "kline"}, {{"kline", Held::BAR}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data_path));
    harness.set_data_path(c.data_path);
    // A responder builds a new reply for each request. The {"kline", "kline"} case needs that,
    // because the broker is asked twice although the table keeps one entry.
    harness.broker().respond("get_cur_kline", [](const auto&) {
      return kline_reply({kline_row("2024-06-03 10:15:00")});
    });
    harness.broker().respond("get_capital_distribution",
                             [](const auto&) { return capdist_reply(); });

    const mt::RecentData data = gateway->get_recent_data(tencent);

    if (c.alone) {
      // The alternative is asserted first, since std::get throws on the wrong one and would hide
      // which case failed.
      ASSERT_TRUE(std::holds_alternative<mt::RecentValue>(data));
      EXPECT_EQ(held(std::get<mt::RecentValue>(data)), Held::BAR);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<mt::RecentTable>(data));
    std::vector<std::pair<std::string, Held>> got;
    for (const auto& [name, value] : std::get<mt::RecentTable>(data)) {
      got.emplace_back(name, held(value));
    }
    // Both sides are vectors, so the order of the entries counts: results must stand in the order
    // of the data path.
    EXPECT_EQ(got, c.table);
  }
}

TEST_F(MarketDataQueriesTest, RecentDataWithDfieldGivesThatResultAlone) {
  harness.broker().reply("get_cur_kline",
                         kline_reply({kline_row("2024-06-03 10:15:00")}));
  harness.broker().reply("get_capital_distribution",
                         scripted::Reply::refuse("not subscribed"));

  const mt::RecentData bar =
      gateway->get_recent_data(tencent, {{"dfield", "kline"}});
  // Other settings beside dfield are ignored.
  const mt::RecentData refused =
      gateway->get_recent_data(tencent, {{"dfield", "capdist"}, {"foo", 1}});

  // A single dfield gives a lone value even when the query was refused: the refusal is stored as
  // an empty entry, so the lookup by name finds it and no KeyError is thrown.
  ASSERT_TRUE(std::holds_alternative<mt::RecentValue>(bar));
  const auto& value = std::get<mt::RecentValue>(bar);
  ASSERT_EQ(held(value), Held::BAR);
  EXPECT_EQ(std::get<mt::Bar>(value).datetime, kBarTime);
  ASSERT_TRUE(std::holds_alternative<mt::RecentValue>(refused));
  EXPECT_EQ(held(std::get<mt::RecentValue>(refused)), Held::NOTHING);
  // Shows that the empty value came from a query that was made and refused, not from a name passed
  // over.
  EXPECT_EQ(harness.output().count_containing("[get_recent_capital_distribution]"),
            1u);
}

// Settings without dfield fail in requested_kinds with an AssertionError. A single name that is
// not understood leaves the results empty, so the final lookup throws a KeyError whose text is the
// quoted name.
TEST_F(MarketDataQueriesTest, RecentDataRefusesBeforeAskingTheBroker) {
  struct Case {
    mt::NamedSettings kwargs;
    std::vector<std::string> data_path;
    const char* message;
    bool key_error;
  };
  const Case cases[] = {
      {{{"foo", 1}}, {}, "`dfield` should be passed in as kwargs, but kwargs={'foo': 1}", false},
      {{{"foo", 1}, {"bar", "x"}}, {},
       "`dfield` should be passed in as kwargs, but kwargs={'foo': 1, 'bar': 'x'}", false},
      {{{"dfield", "orderbook"}}, {}, "'orderbook'", true},
      {{}, {"orderbook"}, "'orderbook'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Read only by the last case, whose settings are empty; the others never fall back to the data
    // path.
    harness.set_data_path(c.data_path);
    try {
      gateway->get_recent_data(tencent, c.kwargs);
      FAIL() << "no error";
    } catch (const mt::KeyError& e) {
      // The flag ties each case to its exception type, so the right message in the wrong type
      // still fails.
      EXPECT_TRUE(c.key_error);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const mt::AssertionError& e) {
      EXPECT_FALSE(c.key_error);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(quote_requests("get_cur_kline"), 0u);
  EXPECT_EQ(quote_requests("get_capital_distribution"), 0u);
}

TEST_F(MarketDataQueriesTest, QuoteAndOrderBookAreWhatThePushesLeft) {
  EXPECT_EQ(gateway->get_quote(tencent), nullptr);
  EXPECT_EQ(gateway->get_orderbook(tencent), nullptr);

  harness.broker().push(scripted::QUOTE,
                        scripted::Push::table(futu::PushKind::QUOTE,
                                              testing::quote_push("HK.00700")));
  // The push need not have been stored by the time push() returns, so the record is polled for.
  ASSERT_TRUE(testing::wait_until(
      [&] { return gateway->get_quote(tencent) != nullptr; }));

  // An equal security given as another object reads the same record.
  const auto quote = gateway->get_quote(make_stock("HK.00700", 100));
  ASSERT_NE(quote, nullptr);
  EXPECT_EQ(quote->last_price, mt::Value(320.5));
  // Counts requests of every operation: reading a quote sent nothing to the broker.
  EXPECT_EQ(harness.broker().requests().size(), 2u);  // subscribe and unlock
}

}  // namespace
}  // namespace quayside
