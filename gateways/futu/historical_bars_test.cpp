// SPDX-License-Identifier: Apache-2.0
// Historical bars: the checks made before asking, the window asked for, the
// paging, the join and trim, and the layers a variant may replace.
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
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
using ::testing::Not;
using testing::GatewayHarness;
using testing::make_futures;
using testing::make_stock;

// The tests queue replies at a scripted broker, ask a gateway for bars, then check the requests
// the broker received, the bars returned and the lines printed. Rows are numbered across pages and
// carry their number in time and prices, so a bar shows which row it came from and a wrong trim or
// join shifts every value. A test must queue its replies before it asks. The later tests call the
// middle and page layers directly, or replace one in a derived gateway and check that the public
// request still reaches it.
constexpr int64_t kMinute = 60'000'000;  // microseconds
const mt::DateTime kFirstBar = mt::DateTime::from_civil(2024, 6, 3, 9, 30, 0);

// The time of bar number `n` counted over all pages.
mt::DateTime bar_time(int n) {
  // Bar 0 is 09:30 and bar 120 is 11:30; the count runs on through breaks and midnight. `kMinute`
  // makes the product 64 bits wide: in plain int, 36 minutes of microseconds would already
  // overflow.
  return mt::DateTime::from_micros(kFirstBar.micros_since_epoch() + n * kMinute);
}

// `count` one-minute rows numbered from `first` over all pages; `open` holds
// the number. The code and turnover around the six show that only those
// are kept.
futu::Table minute_page(int first, int count) {
  std::vector<std::vector<futu::Cell>> rows;
  // Row 1119 has open 1119, high 1119.5, low 1118.5, close 1119.25 and volume 11190. Halves and
  // quarters are exact in binary, so tests can compare with equality. A `count` of 0 gives a table
  // with its columns but no rows.
  for (int n = first; n < first + count; ++n) {
    rows.push_back({"HK.MHI2406", bar_time(n).to_string(), double(n), n + 0.5,
                    n - 0.5, n + 0.25, int64_t{n * 10}, 1.0e6});
  }
  return scripted::make_table({"code", "time_key", "open", "high", "low",
                               "close", "volume", "turnover"},
                              std::move(rows));
}

// Formats the date as the request's `start` and `end` are expected to be written; 0 days gives the
// date of `now` itself.
std::string date_days_before(mt::DateTime now, int64_t days) {
  return now.minus_days(days).strftime("%Y-%m-%d");
}

// Each test gets a fresh harness and gateway, so replies, requests and printed lines do not carry
// over from one test to the next. Within a test they do add up.
class HistoricalBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway = harness.make_gateway({mhi_main});
    // Drops anything printed while the gateway was made, so that tests can compare the whole
    // output with the lines they expect.
    harness.output().clear();
  }

  // Queues one page. A `next_key` tells the gateway that another page follows, so a test that
  // gives one must queue a further reply; `std::nullopt` marks the last page.
  void reply_page(futu::Table page, std::optional<std::string> next_key) {
    harness.broker().reply("request_history_kline",
                           scripted::Reply::page(std::move(page), std::move(next_key)));
  }

  // Returns every history request since the test began. Tests that loop over cases therefore look
  // at the last one or subtract an earlier count.
  std::vector<scripted::ReceivedRequest> history_requests() {
    return harness.broker().requests("request_history_kline");
  }

  // Passes no trading sessions, which one-minute bars do not need.
  std::vector<mt::Bar> minute_bars(int64_t periods) {
    return gateway->req_historical_bars(mhi_main, periods, "1Min",
                                        mt::DateTime::now());
  }

  // Declared before `gateway`: members are destroyed in reverse order, so the gateway goes while
  // the harness it was made from still exists.
  GatewayHarness harness;
  mt::SecurityPtr mhi_main = make_futures("HK.MHImain", "20240627");
  std::unique_ptr<FutuGateway> gateway;
};

TEST_F(HistoricalBarsTest, TheWindowEndsTodayAndGrowsWithThePeriods) {
  struct Case {
    const char* freq;
    int64_t periods;
    // Days from the start date to the end date. In whole numbers the minute cases fit 5 + periods
    // / 300, so 299 gives 5, 300 gives 6 and 1000 gives 5 + 3 = 8. The daily cases fit 60 +
    // periods * 7 / 5, so 4 gives 65, 5 gives 67 and 100 gives 200.
    int64_t days;
    const char* ktype;
  };
  // "1Day" goes with an empty list of sessions, "1Min" with none at all.
  const Case cases[] = {
      {"1Min", 1, 5, "K_1M"},     {"1Min", 299, 5, "K_1M"},
      {"1Min", 300, 6, "K_1M"},   {"1Min", 1000, 8, "K_1M"},
      {"1Day", 4, 65, "K_DAY"},   {"1Day", 5, 67, "K_DAY"},
      {"1Day", 100, 200, "K_DAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.freq) + " " + std::to_string(c.periods));
    // Exactly as many rows as asked, since fewer would fail the request before the window could be
    // checked. The daily cases get rows a minute apart too; only their number matters here.
    reply_page(minute_page(0, static_cast<int>(c.periods)), std::nullopt);
    const std::optional<mt::TradingSessions> sessions =
        std::string(c.freq) == "1Day"
            ? std::optional<mt::TradingSessions>(mt::TradingSessions{})
            : std::nullopt;
    const mt::DateTime before = mt::DateTime::now();

    const auto bars = gateway->req_historical_bars(mhi_main, c.periods, c.freq,
                                                   before, sessions);

    const mt::DateTime after = mt::DateTime::now();
    EXPECT_EQ(bars.size(), static_cast<size_t>(c.periods));
    // Requests of the earlier cases are still in the list, so the one just sent is the last.
    const auto sent = history_requests().back();
    EXPECT_EQ(sent.arg("ktype"), futu::Cell(c.ktype));
    // The clock may pass midnight during the call.
    EXPECT_THAT(sent.arg("end").as_text(),
                ::testing::AnyOf(date_days_before(before, 0),
                                 date_days_before(after, 0)));
    EXPECT_THAT(sent.arg("start").as_text(),
                ::testing::AnyOf(date_days_before(before, c.days),
                                 date_days_before(after, c.days)));
  }
}

TEST_F(HistoricalBarsTest, TheFirstPageIsAskedWithTheDefaults) {
  reply_page(minute_page(0, 10), std::nullopt);

  minute_bars(10);

  const auto sent = history_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::QUOTE);
  // Matches the full list in order, so it also shows that a first request carries no
  // `page_req_key`.
  EXPECT_THAT(sent[0].arg_names(),
              ElementsAre("code", "start", "end", "ktype", "autype", "fields",
                          "max_count", "extended_time"));
  EXPECT_EQ(sent[0].arg("code"), futu::Cell("HK.MHImain"));
  EXPECT_EQ(sent[0].arg("autype"), futu::Cell("QFQ"));
  EXPECT_EQ(sent[0].list("fields"), std::vector<futu::Cell>{"ALL"});
  EXPECT_EQ(sent[0].arg("max_count"), futu::Cell(500));
  EXPECT_EQ(sent[0].arg("extended_time"), futu::Cell(false));
}

TEST_F(HistoricalBarsTest, PagesAreJoinedInOrderAndTheLastPeriodsKept) {
  reply_page(minute_page(0, 500), "page-2");
  reply_page(minute_page(500, 500), "page-3");
  reply_page(minute_page(1000, 120), std::nullopt);

  const auto bars = minute_bars(1000);

  // 1120 rows arrived; the first 120 of the first page are dropped.
  ASSERT_EQ(bars.size(), 1000u);
  for (size_t i = 0; i < bars.size(); ++i) {
    // 500 + 500 + 120 rows are numbered 0 to 1119. Keeping 1000 makes bar 0 row 120 of the first
    // page and bar 999 row 1119, the end of the third.
    const int n = static_cast<int>(i) + 120;
    ASSERT_EQ(bars[i].datetime, bar_time(n)) << i;
    ASSERT_EQ(bars[i].open, mt::Value(double(n))) << i;
    ASSERT_EQ(bars[i].security, mhi_main) << i;
  }
  EXPECT_EQ(bars.back().high, mt::Value(1119.5));
  EXPECT_EQ(bars.back().low, mt::Value(1118.5));
  EXPECT_EQ(bars.back().close, mt::Value(1119.25));
  EXPECT_EQ(bars.back().volume, mt::Value(11190));  // unconverted integer
  const auto sent = history_requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].has("page_req_key"));
  EXPECT_EQ(sent[1].arg("page_req_key"), futu::Cell("page-2"));
  EXPECT_EQ(sent[2].arg("page_req_key"), futu::Cell("page-3"));
  for (const auto& later : {sent[1], sent[2]}) {
    // The same request again, with the key last.
    EXPECT_THAT(later.arg_names(),
                ElementsAre("code", "start", "end", "ktype", "autype", "fields",
                            "max_count", "extended_time", "page_req_key"));
    // `fields` is not in this loop because it holds a list, which is read with `list()` instead of
    // `arg()`.
    for (const char* name : {"code", "start", "end", "ktype", "autype",
                             "max_count", "extended_time"}) {
      EXPECT_EQ(later.arg(name), sent[0].arg(name)) << name;
    }
  }
  // Paging that ends with a page without a key prints nothing; only a refusal or an early stop
  // does.
  EXPECT_THAT(harness.output().lines(), IsEmpty());
}

TEST_F(HistoricalBarsTest, ARefusedPageEndsThePagingWithWhatArrived) {
  reply_page(minute_page(0, 500), "page-2");
  harness.broker().reply("request_history_kline",
                         scripted::Reply::refuse("too many requests"));

  const auto bars = minute_bars(300);

  ASSERT_EQ(bars.size(), 300u);
  // 500 rows arrived and 300 were asked for, so rows 200 to 499 remain.
  EXPECT_EQ(bars.front().datetime, bar_time(200));
  EXPECT_EQ(bars.back().datetime, bar_time(499));
  // With enough rows in hand the refusal is printed and not thrown.
  EXPECT_THAT(harness.output().lines(), ElementsAre("error: too many requests"));
  // The refused page is not asked for again.
  EXPECT_EQ(history_requests().size(), 2u);
}

TEST_F(HistoricalBarsTest, TooFewRowsFailWithBothCounts) {
  struct Case {
    int rows;
    // When set, the first page carries a key and the second request is refused. The rows that
    // arrived are still counted, and the shortage is thrown just as after a normal end.
    bool refused_after;
    const char* message;
  };
  for (const Case& c :
       {Case{250, false, "Data received is not sufficient to requested (250 < 300)."},
        Case{120, true, "Data received is not sufficient to requested (120 < 300)."}}) {
    SCOPED_TRACE(c.rows);
    reply_page(minute_page(0, c.rows), c.refused_after
                                           ? std::optional<std::string>("next")
                                           : std::nullopt);
    if (c.refused_after) {
      harness.broker().reply("request_history_kline",
                             scripted::Reply::refuse("too many requests"));
    }
    try {
      minute_bars(300);
      // `FAIL()` records the failure and returns from the test; it throws nothing, so the handler
      // below cannot mistake it for the expected error.
      FAIL() << "no assertion failure";
    } catch (const mt::AssertionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(HistoricalBarsTest, ARefusedFirstPageGivesNoBars) {
  harness.broker().reply("request_history_kline",
                         scripted::Reply::refuse("unknown stock"));

  // Without any page the result is empty, not the "not sufficient" error that a short first page
  // leads to, although 0 is also less than 300.
  EXPECT_THAT(minute_bars(300), IsEmpty());
  EXPECT_THAT(harness.output().lines(), ElementsAre("error: unknown stock"));
  EXPECT_EQ(history_requests().size(), 1u);
}

// Only a missing key ends the paging, not a page without rows. Stopping at the empty page would
// leave 0 of the 300 rows.
TEST_F(HistoricalBarsTest, AnEmptyPageWithAKeyIsStillAPage) {
  reply_page(minute_page(0, 0), "page-2");
  reply_page(minute_page(0, 300), std::nullopt);

  EXPECT_EQ(minute_bars(300).size(), 300u);
  EXPECT_EQ(history_requests().size(), 2u);
}

// A broker that never stops giving page keys: the paging ends at a key it
// gave before, or at one page more than the window can fill, with one line
// saying which; what arrived is used as after a refused page.
TEST_F(HistoricalBarsTest, PagingEndsAtARepeatedKeyOrPastWhatTheWindowHolds) {
  const mt::DateTime now = mt::DateTime::now();
  // 300 minute bars ask for 7 days (6 back, today included): 10,080 bars at
  // most, 21 pages of 500, and one more for an empty last page.
  const std::string window =
      date_days_before(now, 6) + " to " + now.strftime("%Y-%m-%d");
  struct Case {
    const char* name;
    // The first row and the key of each page, pages counted from 1.
    std::function<int(int)> first_row;
    // The key sent along with the page of that number, which asks for the page after it.
    std::function<std::string(int)> key_after_page;
    size_t requests;
    std::string why;
    // "repeated" keeps pages 1 and 2, rows 0 to 299, so the first bar is 0; were page 3 kept as
    // well, rows 150 to 299 would come twice. "endless" keeps 22 * 150 = 3300 rows, numbered 0 to
    // 3299, and the last 300 begin at 3000.
    int first_bar;  // the first of the 300 bars returned
  };
  // Page 1 starts at row 0, page 2 at 150 and page 3 at 300, so the rows run on without gaps.
  const auto in_turn = [](int page) { return (page - 1) * 150; };
  const Case cases[] = {
      // Page 3 is page 2 again, key and rows: its rows are not kept twice.
      {"repeated", [&](int page) { return in_turn(page == 3 ? 2 : page); },
       [](int page) { return "k" + std::to_string(page == 3 ? 2 : page); }, 3,
       "the broker gave a page key it had given before, after 3 pages", 0},
      {"endless", in_turn, [](int page) { return "k" + std::to_string(page); }, 22,
       "the broker gave a key for page 23, more pages than " + window +
           " can fill",
       22 * 150 - 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness.output().clear();
    const size_t before = history_requests().size();
    // A new counter for each case, so its pages count from 1. The responder shares ownership, and
    // the counter lives as long as the responder does.
    auto served = std::make_shared<std::atomic<int>>(0);
    harness.broker().respond(
        "request_history_kline",
        [&c, served](const scripted::ReceivedRequest&) {
          const int page = ++*served;
          // A last page after all, so that a gateway without a bound ends.
          if (page > 5000) {
            return scripted::Reply::page(minute_page(0, 1), std::nullopt);
          }
          // 150 rows is well under the 500 asked for: a short page with a key must not be taken
          // for the last one.
          return scripted::Reply::page(minute_page(c.first_row(page), 150),
                                       c.key_after_page(page));
        });

    const auto bars = minute_bars(300);

    ASSERT_EQ(bars.size(), 300u);
    for (size_t i = 0; i < bars.size(); ++i) {
      ASSERT_EQ(bars[i].datetime, bar_time(c.first_bar + static_cast<int>(i))) << i;
    }
    // In the endless case the key that came with page 22 is never used: the paging stops before
    // request 23 is sent.
    EXPECT_EQ(history_requests().size() - before, c.requests);
    EXPECT_THAT(harness.output().lines(),
                ElementsAre("[_api_req_historical_bar](HK.MHImain) stopped: " +
                            c.why));
  }
}

// A class derived from the gateway goes through the layers, which a
// variant may replace; the library's own classes build the bars from each
// page as it arrives. Both give the same bars, errors and lines.
class LayeredGateway : public FutuGateway {
 public:
  using FutuGateway::FutuGateway;
};

TEST_F(HistoricalBarsTest, BarsFromEachPageAreTheJoinedRowsBars) {
  auto layered = harness.make_gateway<LayeredGateway>({mhi_main});
  // `high` is text in every row and `volume` in the odd ones, so both ways of building bars must
  // treat cells that are not numbers alike.
  const auto row = [](int n, futu::Cell time, futu::Cell volume) {
    return std::vector<futu::Cell>{"HK.MHI2406", std::move(time), double(n),
                                   futu::Cell("N/A"), n - 0.5, n + 0.25,
                                   std::move(volume), 1.0e6};
  };
  // Rows numbered from `first`, the row numbered `bad` with a time that
  // cannot be read.
  const auto page = [&](int first, int count, int bad = -1) {
    std::vector<std::vector<futu::Cell>> rows;
    for (int n = first; n < first + count; ++n) {
      // `bad` defaults to -1, which no row number equals, so by default every time can be read.
      rows.push_back(row(n, n == bad ? futu::Cell("not a time") : futu::Cell(bar_time(n).to_string()),
                         n % 2 ? futu::Cell("N/A") : futu::Cell(int64_t{n})));
    }
    return scripted::make_table({"code", "time_key", "open", "high", "low",
                                 "close", "volume", "turnover"},
                                std::move(rows));
  };
  struct Case {
    const char* name;
    int64_t periods;
    std::function<void()> replies;
  };
  const Case cases[] = {
      {"the last rows over pages of other sizes", 7,
       [&] {
         // Twelve rows arrive and rows 5 to 11 are kept: the last two of page "b" and the whole
         // third page.
         reply_page(page(0, 3), "a");
         reply_page(page(3, 4), "b");
         reply_page(page(7, 5), std::nullopt);
       }},
      {"exactly the rows asked", 6,
       [&] {
         // 3 + 3 rows for 6 periods: nothing is trimmed and nothing is short.
         reply_page(page(0, 3), "a");
         reply_page(page(3, 3), std::nullopt);
       }},
      {"a time that cannot be read, trimmed away", 4,
       [&] {
         // Row 1 cannot be read, but only rows 2 to 5 are kept. A gateway that reads each page as
         // it arrives must not fail on a row that later pages push out.
         reply_page(page(0, 3, 1), "a");
         reply_page(page(3, 3), std::nullopt);
       }},
      {"a time that cannot be read, kept", 4,
       [&] {
         // Rows 2 and 4 cannot be read and both are among the kept rows 2 to 5, one on each page.
         // The two gateways must fail with the same type and text.
         reply_page(page(0, 3, 2), "a");
         reply_page(page(3, 3, 4), std::nullopt);
       }},
      {"too few rows, one of them unreadable", 9,
       [&] { reply_page(page(0, 3, 0), std::nullopt); }},
      {"a refused page after enough", 2,
       [&] {
         // Three rows are enough for two periods, so bars come back together with the printed
         // refusal.
         reply_page(page(0, 3), "a");
         harness.broker().reply("request_history_kline",
                                scripted::Reply::refuse("too many requests"));
       }},
      {"a refused first page", 2,
       [&] {
         harness.broker().reply("request_history_kline",
                                scripted::Reply::refuse("unknown stock"));
       }},
  };
  // The bars' texts, or the error's type and text, and the lines printed.
  const auto outcome = [&](FutuGateway& gateway, const Case& c) {
    // Leaves only this run's lines to be collected below.
    harness.output().clear();
    // Queues the replies anew for each gateway, as each run uses up its own set.
    c.replies();
    std::vector<std::string> seen;
    try {
      for (const mt::Bar& bar : gateway.req_historical_bars(
               mhi_main, c.periods, "1Min", mt::DateTime::now())) {
        seen.push_back(bar.to_string());
        EXPECT_EQ(bar.security, mhi_main);
      }
    } catch (const std::exception& e) {
      // The type is part of the text, so two different error classes with the same message do not
      // compare as equal.
      seen.push_back(std::string(typeid(e).name()) + ": " + e.what());
    }
    for (const std::string& line : harness.output().lines()) seen.push_back(line);
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> direct = outcome(*gateway, c);
    EXPECT_EQ(direct, outcome(*layered, c));
    // Two empty outcomes would be equal as well; this makes sure that each case produced something
    // to compare.
    EXPECT_THAT(direct, Not(IsEmpty()));
  }
}

TEST_F(HistoricalBarsTest, BadRequestsFailBeforeTheBrokerIsAsked) {
  const mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  const mt::SecurityPtr bitcoin = testing::make_commodity("CC.BTCUSD");
  const mt::TradingSessions no_sessions;
  // Tells which of the two error classes a case must throw. The handlers check it, as the right
  // message in the wrong class must fail too.
  enum Kind { ASSERTION, VALUE };
  struct Case {
    mt::SecurityPtr security;
    int64_t periods;
    const char* freq;
    // None and an empty list differ: daily bars with none fail as missing the parameter, while an
    // empty list passes that check, so the -3 case gets as far as the error about periods.
    std::optional<mt::TradingSessions> sessions;
    Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {mhi_main, 300, "5Min", std::nullopt, ASSERTION,
       "Parameter freq=5Min is Not supported. Only ('1Day', '1Min') are allowed."},
      {mhi_main, 300, "1day", no_sessions, ASSERTION,
       "Parameter freq=1day is Not supported. Only ('1Day', '1Min') are allowed."},
      {mhi_main, 5, "1Day", std::nullopt, VALUE,
       "Parameters trading_sessions is mandatory if freq=1Day."},
      // A Stock is not an Equity to the history service.
      {tencent, 300, "1Min", std::nullopt, ASSERTION,
       "Asset type Stock_SEHK is not supported."},
      {bitcoin, 300, "1Min", std::nullopt, ASSERTION,
       "Asset type Commodity_CRYPTO is not supported."},
      {mhi_main, 0, "1Min", std::nullopt, VALUE,
       "Parameter periods=0 is not supported. Only a positive number of bars "
       "can be requested."},
      {mhi_main, -3, "1Day", no_sessions, VALUE,
       "Parameter periods=-3 is not supported. Only a positive number of bars "
       "can be requested."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      gateway->req_historical_bars(c.security, c.periods, c.freq,
                                   mt::DateTime::now(), c.sessions);
      FAIL() << "no error";
    } catch (const mt::AssertionError& e) {
      EXPECT_EQ(c.kind, ASSERTION);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const mt::ValueError& e) {
      EXPECT_EQ(c.kind, VALUE);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Checked once after the loop: not one of the cases may have sent a request.
  EXPECT_THAT(history_requests(), IsEmpty());
}

TEST_F(HistoricalBarsTest, AWindowBeyondTheCalendarNamesTheParameterAndItsRange) {
  // Multiplying this value even by 2 overflows, so the request must be refused by its range and
  // not by a window computed from it.
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  // The calendar's first day, 0001-01-01, is about 739,000 days back: some
  // 527,000 daily bars or 220 million minute bars.
  const struct {
    const char* freq;
    // A pattern, since the limit grows as today moves away from year 1. It accepts 520,000 to
    // 539,999 daily bars, and 210,000,000 to 229,999,999 minute bars.
    const char* most;
  } cases[] = {{"1Day", "5[23][0-9]{4}"}, {"1Min", "2[12][0-9]{7}"}};
  for (const auto& c : cases) {
    try {
      // Sessions are given for both frequencies, so that the daily case does not fail for want of
      // them instead.
      gateway->req_historical_bars(mhi_main, kMost, c.freq, mt::DateTime::now(),
                                   mt::TradingSessions{});
      FAIL() << "no error for " << c.freq;
    } catch (const mt::ValueError& e) {
      // The anchors make the pattern cover the whole message, and the backslashes make the
      // parentheses and the final dot literal.
      EXPECT_THAT(e.what(),
                  ::testing::ContainsRegex(
                      std::string("^Parameter periods=9223372036854775807 is out "
                                  "of range: from 1 to ") +
                      c.most +
                      " bars of this frequency can be requested \\(their "
                      "window must not reach back before the year 1\\)\\.$"));
    }
  }
  EXPECT_THAT(history_requests(), IsEmpty());
}

TEST_F(HistoricalBarsTest, TheMiddleLayerTakesItsOwnArguments) {
  reply_page(minute_page(0, 3), std::nullopt);
  reply_page(minute_page(0, 3), std::nullopt);

  // "Equity_SEHK" is accepted; no freq means one-minute bars; given dates go
  // through unchanged.
  const auto table = gateway->_api_get_historical_bar(
      "HK.00700", "Equity_SEHK", "2024-06-03", "2024-05-01", 2);
  // At this layer the frequency is a named setting, and daily bars need no trading sessions.
  const auto by_day = gateway->_api_get_historical_bar(
      "HK.00700", "Futures_HKFE", "2024-06-03", "2024-05-01", 3,
      {{"freq", "1Day"}});

  ASSERT_TRUE(table.has_value());
  // `code` and `turnover` came with the page but are not handed on.
  EXPECT_EQ(table->column_names(),
            (std::vector<std::string>{"time_key", "open", "high", "low",
                                      "close", "volume"}));
  EXPECT_EQ(table->row_count(), 2u);
  // Two of three rows are kept, so position 0 holds row 1, whose open is 1.0.
  EXPECT_EQ(table->iat(0, "open"), futu::Cell(1.0));
  ASSERT_TRUE(by_day.has_value());
  EXPECT_EQ(by_day->row_count(), 3u);
  const auto sent = history_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].arg("ktype"), futu::Cell("K_1M"));
  // The call names the end date before the start date; the request must not swap them.
  EXPECT_EQ(sent[0].arg("start"), futu::Cell("2024-05-01"));
  EXPECT_EQ(sent[0].arg("end"), futu::Cell("2024-06-03"));
  EXPECT_EQ(sent[1].arg("ktype"), futu::Cell("K_DAY"));
}

TEST_F(HistoricalBarsTest, TheMiddleLayerRefusesWhatItCannotAsk) {
  try {
    gateway->_api_get_historical_bar("HK.00700", "Equity_SEHK", "today",
                                     std::nullopt, 5, {{"freq", "5Min"}});
    FAIL() << "a 5Min frequency was accepted";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(), "Freq 5Min is not supported.");
  }
  // An end of "today" may come without a start date, which is how the public request calls this
  // layer. A given end date without a start is refused.
  EXPECT_THROW(gateway->_api_get_historical_bar("HK.00700", "Equity_SEHK",
                                                "2024-06-03", std::nullopt, 5),
               mt::TypeError);
  EXPECT_THAT(history_requests(), IsEmpty());
}

TEST_F(HistoricalBarsTest, PagesAreRequestedOnlyWhenPulled) {
  reply_page(minute_page(0, 2), std::nullopt);

  HistoryPages pages =
      gateway->_api_req_historical_bar("HK.00700", "2024-05-01", "2024-06-03");
  // Making the pages object sends nothing; the first `next()` does.
  EXPECT_THAT(history_requests(), IsEmpty());

  const auto first = pages.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->row_count(), 2u);
  const auto sent = history_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Without a frequency this layer asks for daily bars, whereas the middle layer defaults to
  // one-minute bars.
  EXPECT_EQ(sent[0].arg("ktype"), futu::Cell("K_DAY"));
  EXPECT_EQ(sent[0].arg("autype"), futu::Cell("QFQ"));
  EXPECT_EQ(sent[0].list("fields"), std::vector<futu::Cell>{"ALL"});
  EXPECT_EQ(sent[0].arg("max_count"), futu::Cell(500));
  EXPECT_EQ(sent[0].arg("extended_time"), futu::Cell(false));

  // No key after the page: ended, and it stays ended without asking again.
  EXPECT_FALSE(pages.next().has_value());
  EXPECT_FALSE(pages.next().has_value());
  EXPECT_EQ(history_requests().size(), 1u);
}

// A variant that replaces only the page layer: the middle layer must reach it.
class LocalPagesGateway : public FutuGateway {
 public:
  using FutuGateway::FutuGateway;

  HistoryPages _api_req_historical_bar(const std::string& code,
                                       const std::string&, const std::string&,
                                       futu::KLType ktype,
                                       futu::AuType, std::vector<futu::KL_FIELD>,
                                       int, bool) override {
    // Set when the pages object is made, before any page is pulled.
    asked = code + " " + std::string(futu::name(ktype));
    // Held by pointer, so that copies of the function share one count and its const call can still
    // raise it.
    auto served = std::make_shared<int>(0);
    return HistoryPages({}, [served](const futu::HistoryKlineArgs&) {
      futu::HistoryReply reply;
      reply.ret = futu::RET_OK;
      reply.data = minute_page(*served * 4, 4);
      // The first call gives rows 0 to 3 and raises the count to 1, so a key follows. The second
      // gives rows 4 to 7 and raises it to 2, so none does and the paging ends.
      if (++*served < 2) reply.page_req_key = "local";
      return reply;
    });
  }

  std::string asked;
};

// A variant that replaces only the middle layer: the framework's request must
// reach it.
class LocalTableGateway : public FutuGateway {
 public:
  using FutuGateway::FutuGateway;

  // `periods` is only recorded: the table has two rows whatever was asked for, so a caller must
  // ask for no more than two. It also keeps `code` and `turnover`, so the bars must be read by
  // column name.
  std::optional<futu::Table> _api_get_historical_bar(
      const std::string& instrument, const std::string& asset_type,
      const std::string& end_date, const std::optional<std::string>& start_date,
      int64_t periods, const mt::NamedSettings& kwargs) override {
    // Records every argument in one text, so that a single comparison shows exactly what the
    // public request hands down.
    asked = instrument + " " + asset_type + " " + end_date + " " +
            (start_date ? *start_date : "none") + " " + std::to_string(periods) +
            " " + kwargs.repr();
    // Joined pages repeat their labels; rows are still read in position.
    return futu::Table::concat({minute_page(0, 1), minute_page(1, 1)});
  }

  std::string asked;
};

TEST_F(HistoricalBarsTest, AVariantCanReplaceOneLayer) {
  auto pages_variant = harness.make_gateway<LocalPagesGateway>({mhi_main});
  auto table_variant = harness.make_gateway<LocalTableGateway>({mhi_main});

  const auto from_pages = pages_variant->req_historical_bars(
      mhi_main, 6, "1Min", mt::DateTime::now());
  const auto from_table = table_variant->req_historical_bars(
      mhi_main, 2, "1Min", mt::DateTime::now());

  EXPECT_EQ(pages_variant->asked, "HK.MHImain K_1M");
  ASSERT_EQ(from_pages.size(), 6u);
  // Two local pages give rows 0 to 7. The middle layer still trims them to the six asked for, rows
  // 2 to 7.
  EXPECT_EQ(from_pages.front().datetime, bar_time(2));
  EXPECT_EQ(from_pages.back().datetime, bar_time(7));
  EXPECT_EQ(table_variant->asked, "HK.MHImain Futures_HKFE today none 2 {'freq': '1Min'}");
  ASSERT_EQ(from_table.size(), 2u);
  EXPECT_EQ(from_table[0].datetime, bar_time(0));
  EXPECT_EQ(from_table[1].datetime, bar_time(1));
  // Neither variant fell back to the gateway's own paging, so the broker saw no request.
  EXPECT_THAT(history_requests(), IsEmpty());
}

}  // namespace
}  // namespace quayside
