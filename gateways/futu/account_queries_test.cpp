// SPDX-License-Identifier: Apache-2.0
// Balance and position queries: what the broker is asked, how its tables
// become framework records, and what a refusal prints.
#include <memory>
#include <string>
#include <vector>

#include <cmath>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using testing::GatewayHarness;
using testing::make_futures;
using testing::make_stock;

const std::vector<std::string> kBalanceColumns = {
    "power",         "available_funds", "maintenance_margin", "unrealized_pl",
    "max_power_short", "net_cash_power", "cash"};

const std::vector<std::string> kPositionColumns = {
    "code", "stock_name", "position_side", "cost_price", "qty"};

futu::Table positions_table(std::vector<std::vector<futu::Cell>> rows) {
  return scripted::make_table(kPositionColumns, std::move(rows));
}

class AccountQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway = harness.make_gateway(
        {tencent, mhi_main, six_letters_main, cut_after_month});
    gateway->set_trade_mode(mt::TradeMode::SIMULATE);
    harness.output().clear();
  }

  // The broker's balance table with these two values and fixed others.
  void reply_balance(futu::Cell max_power_short, futu::Cell net_cash_power) {
    harness.broker().reply(
        "accinfo_query",
        scripted::Reply::ok(scripted::make_table(
            kBalanceColumns, {{1000.5, 800.25, 120.0, -15.75,
                               std::move(max_power_short),
                               std::move(net_cash_power), 99.0}})));
  }

  void reply_positions(std::vector<std::vector<futu::Cell>> rows) {
    harness.broker().reply("position_list_query",
                           scripted::Reply::ok(positions_table(std::move(rows))));
  }

  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  mt::SecurityPtr mhi_main = make_futures("HK.MHImain", "20240627");
  // What a six-letter contract code would become if it were rewritten.
  mt::SecurityPtr six_letters_main = make_futures("HK.ABCDEFmain", "20240627");
  // HK.MHI2406Q with its last four characters replaced.
  mt::SecurityPtr cut_after_month = make_futures("HK.MHI2main", "20240627");
  std::unique_ptr<FutuGateway> gateway;
};

TEST_F(AccountQueriesTest, BalanceTakesItsSixFieldsFromTheirColumns) {
  reply_balance(2500.5, 640.125);

  const auto balance = gateway->get_broker_balance();

  ASSERT_TRUE(balance.has_value());
  EXPECT_EQ(balance->cash, mt::Value(1000.5));  // power, not the cash column
  EXPECT_EQ(balance->available_cash, mt::Value(800.25));
  EXPECT_EQ(balance->maintenance_margin, mt::Value(120.0));
  EXPECT_EQ(balance->unrealized_pnl, mt::Value(-15.75));
  EXPECT_EQ(balance->max_power_short, mt::Value(2500.5));
  EXPECT_EQ(balance->net_cash_power, mt::Value(640.125));
  const auto sent = harness.broker().requests("accinfo_query");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::SEC_TRADE);
  EXPECT_THAT(sent[0].arg_names(), ElementsAre("trd_env"));
  EXPECT_EQ(sent[0].arg("trd_env"), futu::Cell("SIMULATE"));
}

// The broker's Funds carry both powers as optional reals: a power it leaves
// out reaches the gateway as "N/A".
TEST_F(AccountQueriesTest, PowersTheBrokerLeavesOutBecomeMinusOneIndependently) {
  struct Case {
    futu::Cell max_power_short;
    futu::Cell net_cash_power;
    mt::Value want_max_power_short;
    mt::Value want_net_cash_power;
  };
  const Case cases[] = {
      {"N/A", 640.5, mt::Value(-1), mt::Value(640.5)},
      {2500.5, "N/A", mt::Value(2500.5), mt::Value(-1)},
      {nullptr, nullptr, mt::Value(-1), mt::Value(-1)},
      // A whole number sent as a real is still a real.
      {3000.0, 0.0, mt::Value(3000.0), mt::Value(0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_power_short.to_string() + " / " +
                 c.net_cash_power.to_string());
    reply_balance(c.max_power_short, c.net_cash_power);
    const auto balance = gateway->get_broker_balance();
    ASSERT_TRUE(balance.has_value());
    // Value equality tells the integer -1 from the real -1.0.
    EXPECT_EQ(balance->max_power_short, c.want_max_power_short);
    EXPECT_EQ(balance->net_cash_power, c.want_net_cash_power);
    // The other four are never tested.
    EXPECT_EQ(balance->cash, mt::Value(1000.5));
  }
}

TEST_F(AccountQueriesTest, RefusedQueriesPrintOneLineAndAnswerNothing) {
  harness.broker().reply("accinfo_query",
                         scripted::Reply::refuse("account not ready"));
  harness.broker().reply("position_list_query",
                         scripted::Reply::refuse("positions unavailable"));
  harness.broker().reply("position_list_query",
                         scripted::Reply::refuse("positions unavailable"));

  EXPECT_FALSE(gateway->get_broker_balance().has_value());
  EXPECT_FALSE(gateway->get_all_broker_positions().has_value());
  EXPECT_FALSE(
      gateway->get_broker_position(tencent, mt::Direction::LONG).has_value());

  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[get_broker_balanc] failed: account not ready",
                          "[get_all_broker_positions] failed: positions "
                          "unavailable",
                          "[get_all_broker_positions] failed: positions "
                          "unavailable"));
}

TEST_F(AccountQueriesTest, ContractMonthCodesAreMatchedToTheirMainContract) {
  struct Case {
    const char* code;
    mt::SecurityPtr configured;  // nullptr: reported under its own code
  };
  const Case cases[] = {
      {"HK.MHI2406", mhi_main},
      // Only the start must match, and the last four characters give way
      // whatever they are.
      {"HK.MHI2406Q", cut_after_month},
      {"HK.HSI2406", nullptr},  // no HK.HSImain configured
      {"HK.00700", tencent},    // no letters after "HK."
      {"HK.ABCDEF2406", nullptr},  // six letters: never HK.ABCDEFmain
      {"HK.MH2406", nullptr},
      {"HK.MHI246", nullptr},
      {"HK.mhi2406", nullptr},
      {"US.MHI2406", nullptr},
  };
  std::vector<std::vector<futu::Cell>> rows;
  for (const Case& c : cases) {
    rows.push_back({c.code, std::string("name of ") + c.code, "LONG", 1.5, 2});
  }
  reply_positions(rows);

  const auto positions = gateway->get_all_broker_positions();

  ASSERT_TRUE(positions.has_value());
  ASSERT_EQ(positions->size(), std::size(cases));
  for (size_t i = 0; i < positions->size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.code);
    const mt::SecurityPtr& security = (*positions)[i].security;
    ASSERT_NE(security, nullptr);
    if (c.configured) {
      EXPECT_EQ(security, c.configured);  // the configured object itself
      continue;
    }
    EXPECT_EQ(security->kind_name(), "Security");
    EXPECT_EQ(security->code(), c.code);  // the broker's code, unchanged
    EXPECT_EQ(security->security_name(), std::string("name of ") + c.code);
  }
}

TEST_F(AccountQueriesTest, PositionRecordsKeepTheBrokersFigures) {
  // Besides Long 0 and Short 1 the broker may say Unknown -1, or a number
  // no SDK knows yet: anything but LONG is short.
  reply_positions({{"HK.00700", "Tencent", "LONG", 318.2, 300},
                   {"HK.00700", "Tencent", "SHORT", 320.0, 100},
                   {"HK.00700", "Tencent", int64_t{-1}, 1.0, 1},
                   {"HK.00700", "Tencent", int64_t{7}, 1.0, 1}});
  const mt::DateTime before = mt::DateTime::now();

  const auto positions = gateway->get_all_broker_positions();

  const mt::DateTime after = mt::DateTime::now();
  ASSERT_TRUE(positions.has_value());
  ASSERT_EQ(positions->size(), 4u);
  const mt::PositionData& first = (*positions)[0];
  EXPECT_EQ(first.direction, mt::Direction::LONG);
  EXPECT_EQ(first.holding_price, mt::Value(318.2));
  // Shares, not board lots, and a real as the broker's qty is.
  EXPECT_EQ(first.quantity, mt::Value(300.0));
  EXPECT_EQ((*positions)[1].direction, mt::Direction::SHORT);
  EXPECT_EQ((*positions)[1].quantity, mt::Value(100.0));
  for (size_t i = 2; i < positions->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*positions)[i].direction, mt::Direction::SHORT);
  }
  for (const mt::PositionData& position : *positions) {
    EXPECT_LE(before, position.update_time);
    EXPECT_LE(position.update_time, after);
  }
  const auto sent = harness.broker().requests("position_list_query");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].context, scripted::SEC_TRADE);
  EXPECT_THAT(sent[0].arg_names(), ElementsAre("trd_env"));
  EXPECT_EQ(sent[0].arg("trd_env"), futu::Cell("SIMULATE"));
}

TEST_F(AccountQueriesTest, AnAccountWithoutPositionsGivesAnEmptyList) {
  reply_positions({});
  // A broker may also answer with no table at all.
  harness.broker().reply("position_list_query", scripted::Reply::message(""));

  for (int answer = 0; answer < 2; ++answer) {
    SCOPED_TRACE(answer);
    const auto positions = gateway->get_all_broker_positions();
    ASSERT_TRUE(positions.has_value());
    EXPECT_TRUE(positions->empty());
  }
}

TEST_F(AccountQueriesTest, AFigureThatIsNoFiniteNumberFailsTheWholeQueryWithOneLine) {
  reply_positions({{"HK.00700", "Tencent", "LONG", 318.2, 300},
                   {"HK.00700", "Tencent", "SHORT", 320.0, std::nan("")}});

  EXPECT_FALSE(gateway->get_all_broker_positions().has_value());
  EXPECT_THAT(harness.output().lines(),
              ElementsAre("[get_all_broker_positions] failed: Trd_GetPositionList reply "
                          "refused: qty is not a finite number (nan)"));
}

TEST_F(AccountQueriesTest, BrokerPositionTellsDirectionsApartAndAsksEveryTime) {
  const std::vector<std::vector<futu::Cell>> rows = {
      {"HK.MHI2406", "MHI Jun24", "SHORT", 18000.0, 2},
      {"HK.00700", "Tencent", "SHORT", 320.0, 100},
      {"HK.00700", "Tencent", "LONG", 318.2, 300}};
  for (int call = 0; call < 4; ++call) reply_positions(rows);

  const auto short_one = gateway->get_broker_position(tencent, mt::Direction::SHORT);
  const auto long_one = gateway->get_broker_position(tencent, mt::Direction::LONG);
  // Found through the main contract it was matched to.
  const auto mhi = gateway->get_broker_position(mhi_main, mt::Direction::SHORT);
  const auto none = gateway->get_broker_position(mhi_main, mt::Direction::LONG);

  ASSERT_TRUE(short_one.has_value());
  EXPECT_EQ(short_one->quantity, mt::Value(100.0));
  ASSERT_TRUE(long_one.has_value());
  EXPECT_EQ(long_one->quantity, mt::Value(300.0));
  ASSERT_TRUE(mhi.has_value());
  EXPECT_EQ(mhi->quantity, mt::Value(2.0));
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(harness.broker().requests("position_list_query").size(), 4u);
}

TEST_F(AccountQueriesTest, BrokerPositionComparesSecuritiesByContent) {
  reply_positions({{"HK.HSI2406", "HSI Jun24", "LONG", 18000.0, 1}});
  // Not configured: the position carries a new Security equal to this one.
  const auto unconfigured = std::make_shared<mt::Security>(
      mt::Security::Fields{.code = "HK.HSI2406", .security_name = "HSI Jun24"});

  const auto position =
      gateway->get_broker_position(unconfigured, mt::Direction::LONG);

  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(position->quantity, mt::Value(1.0));
}

}  // namespace
}  // namespace quayside
