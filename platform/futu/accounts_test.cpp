// SPDX-License-Identifier: Apache-2.0
// The account rule: which account and market each request of a trade
// context goes to, and the refusal when none fits.
#include "accounts.h"

#include <gtest/gtest.h>

namespace futu::detail {
namespace {

// Drives choose_account through tables of cases and compares each answer as text, so a chosen
// account and a refusal fit in one expected column. The first test passes no settings, leaving the
// account lists alone to decide; the second feeds setting texts through parse_account_id and hands
// the result on, without touching the process environment. These constants are QotMarket numbers
// for the requests, whereas the lists below hold TrdMarket numbers: US is 11 here and 2 there.
constexpr int32_t kHK = 1, kUS = 11, kSH = 21, kSZ = 22, kCC = 91;

// The order carries the cases: REAL 1001 holds only 2, so a US request stops there while an HK one
// has to go on to 1002.
const std::vector<Account> kSecurities = {
    {TrdEnv::SIMULATE, 9001, {1}},   {TrdEnv::REAL, 1001, {2}},  {TrdEnv::REAL, 1002, {1, 2, 3}},
    {TrdEnv::SIMULATE, 9002, {2}},   {TrdEnv::SIMULATE, 9003, {3}}};
// The leading 1 is no simulated futures market and 12 stands before 10, so the expected 12 shows
// that unfit rights are skipped and that list order wins over the lower number.
const std::vector<Account> kFutures = {{TrdEnv::REAL, 2001, {5}},
                                       {TrdEnv::SIMULATE, 8001, {1, 12, 10}}};
const std::vector<Account> kCrypto = {{TrdEnv::REAL, 3001, {7}}};
const std::vector<Account> kNone;

// A chosen account becomes "id/market", such as "1002/1"; a refusal is returned as it stands.
std::string chosen(const std::variant<AccountChoice, std::string>& choice) {
  if (const auto* refusal = std::get_if<std::string>(&choice)) return *refusal;
  const auto& account = std::get<AccountChoice>(choice);
  return std::to_string(account.id) + "/" + std::to_string(account.trd_market);
}

TEST(Accounts, FirstAccountOfTheEnvironmentThatMayTradeTheMarket) {
  struct Case {
    TradeCategory category;
    const std::vector<Account>& accounts;
    TrdEnv env;
    std::optional<int32_t> market;
    std::string expected;
  };
  const Case cases[] = {
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::REAL, kHK, "1002/1"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::REAL, kUS, "1001/2"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::REAL, kSH, "1002/3"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::REAL, kSZ, "1002/3"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::SIMULATE, kHK, "9001/1"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::SIMULATE, kUS, "9002/2"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::SIMULATE, kSZ, "9003/3"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::REAL, kCC,
       "no REAL account of this trade context for market CC"},
      // Without a code: the first account of the environment, its first
      // market.
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::REAL, std::nullopt, "1001/2"},
      {TradeCategory::SECURITIES, kSecurities, TrdEnv::SIMULATE, std::nullopt, "9001/1"},
      {TradeCategory::FUTURES, kFutures, TrdEnv::REAL, kHK, "2001/5"},
      {TradeCategory::FUTURES, kFutures, TrdEnv::REAL, kUS, "2001/5"},
      // Simulated futures: the first simulated futures market it holds.
      {TradeCategory::FUTURES, kFutures, TrdEnv::SIMULATE, kHK, "8001/12"},
      {TradeCategory::CRYPTO, kCrypto, TrdEnv::REAL, kCC, "3001/7"},
      {TradeCategory::CRYPTO, kCrypto, TrdEnv::REAL, kHK,
       "no REAL account of this trade context for market HK"},
      {TradeCategory::CRYPTO, kCrypto, TrdEnv::SIMULATE, kCC,
       "no SIMULATE account of this trade context for market CC"},
      {TradeCategory::CRYPTO, kNone, TrdEnv::REAL, std::nullopt,
       "no REAL account of this trade context"},
  };
  for (const auto& c : cases) {
    // The {} is a NamedAccounts with no ids and empty error texts, so no setting narrows the
    // search.
    EXPECT_EQ(chosen(choose_account(c.category, c.accounts, {}, c.env, c.market)), c.expected)
        << name(c.env) << " " << (c.market ? *c.market : -1);
  }
}

TEST(Accounts, TheSettingNamesTheAccountOfItsEnvironment) {
  struct Case {
    // Null stands for an unset variable, as getenv reports it, and "" for one set to nothing; both
    // leave the choice to the account list.
    const char* real;
    const char* simulate;
    TrdEnv env;
    std::optional<int32_t> market;
    std::string expected;
  };
  // 9001 is in the list, but as a SIMULATE account, so naming it for REAL is refused. '10O1' has a
  // letter O among its digits and fails before the list is searched.
  const Case cases[] = {
      {"1001", nullptr, TrdEnv::REAL, kUS, "1001/2"},
      {"1002", nullptr, TrdEnv::REAL, std::nullopt, "1002/1"},
      {"1001", nullptr, TrdEnv::REAL, kHK,
       "account 1001 named by FUTU_SDK_ACC_ID_REAL has no right to trade for market HK"},
      {"9001", nullptr, TrdEnv::REAL, kHK,
       "account 9001 named by FUTU_SDK_ACC_ID_REAL is not a REAL account of this trade context"},
      // The other environment's setting does not apply.
      {"1001", nullptr, TrdEnv::SIMULATE, kHK, "9001/1"},
      {nullptr, "9003", TrdEnv::SIMULATE, kSH, "9003/3"},
      {"", nullptr, TrdEnv::REAL, kHK, "1002/1"},
      {"10O1", nullptr, TrdEnv::REAL, kHK, "FUTU_SDK_ACC_ID_REAL is not an account id: '10O1'"},
      {nullptr, "-5", TrdEnv::SIMULATE, kHK,
       "FUTU_SDK_ACC_ID_SIMULATE is not an account id: '-5'"},
  };
  for (const auto& c : cases) {
    // Made anew for each case because parse_account_id never clears an error text: one left from
    // an earlier case would refuse the later ones.
    NamedAccounts named;
    named.real = parse_account_id("FUTU_SDK_ACC_ID_REAL", c.real, named.real_error);
    named.simulate =
        parse_account_id("FUTU_SDK_ACC_ID_SIMULATE", c.simulate, named.simulate_error);
    EXPECT_EQ(chosen(choose_account(TradeCategory::SECURITIES, kSecurities, named, c.env, c.market)),
              c.expected)
        << (c.real ? c.real : "-") << " " << (c.simulate ? c.simulate : "-");
  }
}

}  // namespace
}  // namespace futu::detail
