// SPDX-License-Identifier: Apache-2.0
#include "accounts.h"

#include <cstdlib>

#include "decoding.h"
#include "futu_opend/codes.h"

namespace futu::detail {
namespace {

// Trd_Common.TrdMarket numbers.
constexpr int32_t kHK = 1;
constexpr int32_t kUS = 2;
constexpr int32_t kCN = 3;
constexpr int32_t kFutures = 5;
constexpr int32_t kCrypto = 7;
constexpr int32_t kFirstSimulatedFutures = 10;
constexpr int32_t kLastSimulatedFutures = 13;

// QotMarket numbers.
constexpr int32_t kQotHK = 1;
constexpr int32_t kQotUS = 11;
constexpr int32_t kQotSH = 21;
constexpr int32_t kQotSZ = 22;
constexpr int32_t kQotCrypto = 91;

constexpr std::string_view kRealSetting = "FUTU_SDK_ACC_ID_REAL";
constexpr std::string_view kSimulateSetting = "FUTU_SDK_ACC_ID_SIMULATE";

// Whether an account market right lets a request of this category and
// environment trade a security of `qot_market`.
bool fits(TradeCategory category, TrdEnv env, int32_t qot_market, int32_t trd_market) {
  switch (category) {
    case TradeCategory::SECURITIES:
      return (qot_market == kQotHK && trd_market == kHK) ||
             (qot_market == kQotUS && trd_market == kUS) ||
             ((qot_market == kQotSH || qot_market == kQotSZ) && trd_market == kCN);
    case TradeCategory::FUTURES:
      // Futures ignore qot_market: a real request fits right 5 alone, a simulated one any right
      // from 10 to 13.
      if (env == TrdEnv::REAL) return trd_market == kFutures;
      return trd_market >= kFirstSimulatedFutures && trd_market <= kLastSimulatedFutures;
    case TradeCategory::CRYPTO:
      return qot_market == kQotCrypto && trd_market == kCrypto;
  }
  return false;
}

// The market of `account` a request needs: the first right that fits, or
// the first right at all for a request without a code.
std::optional<int32_t> market_for(const Account& account, TradeCategory category, TrdEnv env,
                                  std::optional<int32_t> qot_market) {
  // With no code there is nothing to hold a right against, so fits is skipped and category and env
  // play no part: rights {1, 2, 3} give 1. An account without rights yields no value, which also
  // keeps front() off an empty vector.
  if (!qot_market) {
    if (account.markets.empty()) return std::nullopt;
    return account.markets.front();
  }
  // The account's own order decides, not the smallest number: for simulated futures, rights {1,
  // 12, 10} pass over 1 as out of range and return 12.
  for (int32_t market : account.markets) {
    if (fits(category, env, *qot_market, market)) return market;
  }
  return std::nullopt;
}

std::string for_market(std::optional<int32_t> qot_market) {
  if (!qot_market) return "";
  // A market without a known prefix still shows up in the refusal, as its bare number.
  const auto prefix = opend::market_prefix(*qot_market);
  return " for market " + (prefix ? std::string(*prefix) : std::to_string(*qot_market));
}

}  // namespace

std::optional<uint64_t> parse_account_id(std::string_view name, const char* text,
                                         std::string& error) {
  // A null or empty text counts as no setting and leaves `error` untouched. The null test has to
  // come first, as the code below builds strings from `text`.
  if (!text || !*text) return std::nullopt;
  const std::optional<uint64_t> id = decimal_id(text);
  if (!id) error = std::string(name) + " is not an account id: '" + text + "'";
  return id;
}

NamedAccounts named_accounts_from_environment() {
  NamedAccounts named;
  // data() can serve as a C string here because both setting names view whole literals, which end
  // in a null.
  named.real = parse_account_id(kRealSetting, std::getenv(kRealSetting.data()), named.real_error);
  named.simulate = parse_account_id(kSimulateSetting, std::getenv(kSimulateSetting.data()),
                                    named.simulate_error);
  return named;
}

std::variant<AccountChoice, std::string> choose_account(TradeCategory category,
                                                        const std::vector<Account>& accounts,
                                                        const NamedAccounts& named, TrdEnv env,
                                                        std::optional<int32_t> qot_market) {
  const bool real = env == TrdEnv::REAL;
  const std::string& setting_error = real ? named.real_error : named.simulate_error;
  // A malformed setting refuses before any account is looked at, instead of falling back to the
  // first fitting one; a bad setting of the other environment has no effect.
  if (!setting_error.empty()) return setting_error;
  const std::optional<uint64_t> wanted = real ? named.real : named.simulate;
  const std::string env_name(name(env));
  for (const Account& account : accounts) {
    if (account.env != env || (wanted && account.id != *wanted)) continue;
    if (auto market = market_for(account, category, env, qot_market)) {
      return AccountChoice{account.id, *market};
    }
    // A named account that lacks the right ends the search here; without a setting the loop moves
    // on to the next account.
    if (wanted) {
      return "account " + std::to_string(*wanted) + " named by " +
             std::string(real ? kRealSetting : kSimulateSetting) + " has no right to trade" +
             for_market(qot_market);
    }
  }
  // Reached with a setting only when no account of this environment has the wanted id, even if one
  // of the other environment does.
  if (wanted) {
    return "account " + std::to_string(*wanted) + " named by " +
           std::string(real ? kRealSetting : kSimulateSetting) + " is not a " + env_name +
           " account of this trade context";
  }
  return "no " + env_name + " account of this trade context" + for_market(qot_market);
}

}  // namespace futu::detail
