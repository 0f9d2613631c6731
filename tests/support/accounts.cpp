// SPDX-License-Identifier: Apache-2.0
#include "accounts.h"

#include <algorithm>

namespace scripted {
namespace detail {
namespace {

constexpr int32_t kSecurities = 1;
constexpr int32_t kFutures = 2;
constexpr int32_t kCrypto = 3;

// TrdMarket numbers.
constexpr int32_t kHK = 1;
constexpr int32_t kUS = 2;
constexpr int32_t kCN = 3;
constexpr int32_t kFuturesMarket = 5;
constexpr int32_t kCryptoMarket = 7;
constexpr int32_t kFirstSimulatedFutures = 10;
constexpr int32_t kLastSimulatedFutures = 13;

// TrdSecMarket numbers.
constexpr int32_t kSecHK = 1;
constexpr int32_t kSecUS = 2;
constexpr int32_t kSecSH = 31;
constexpr int32_t kSecSZ = 32;

// Shanghai and Shenzhen share one market: 31 and 32 both fit market 3, and neither fits market 1.
bool securities_market_fits(int32_t market, int32_t sec_market) {
  switch (sec_market) {
    case kSecHK: return market == kHK;
    case kSecUS: return market == kUS;
    case kSecSH:
    case kSecSZ: return market == kCN;
    default: return false;
  }
}

// A futures account trades every contract on its one market.
bool fits(std::string_view context, int32_t market, std::optional<int32_t> sec_market) {
  switch (category_of(context)) {
    // Without a security, whatever market the account lists first is accepted.
    case kSecurities: return !sec_market || securities_market_fits(market, *sec_market);
    case kFutures:
      return market == kFuturesMarket ||
             (market >= kFirstSimulatedFutures && market <= kLastSimulatedFutures);
    case kCrypto: return market == kCryptoMarket;
    default: return false;
  }
}

}  // namespace

int32_t category_of(std::string_view context) {
  if (context == SEC_TRADE) return kSecurities;
  if (context == FUTURE_TRADE) return kFutures;
  if (context == CRYPTO_TRADE) return kCrypto;
  return 0;
}

std::optional<int32_t> market_for(std::string_view context, const Account& account,
                                  std::optional<int32_t> sec_market) {
  // The listed order decides. For markets {1, 2, 3}, sec_market 32 passes over 1 and 2 and returns
  // 3, while no sec_market returns 1.
  const auto found = std::find_if(account.markets.begin(), account.markets.end(),
                                  [&](int32_t m) { return fits(context, m, sec_market); });
  if (found == account.markets.end()) return std::nullopt;
  return *found;
}

}  // namespace detail

// Ids past 2^53, so that an id kept in a double anywhere shows.
std::vector<Account> default_accounts(std::string_view context) {
  using futu::TrdEnv;
  switch (detail::category_of(context)) {
    case detail::kSecurities:
      // Only the real account holds several markets. A US security, sec_market 2, therefore finds
      // a market in just one of the three simulated accounts.
      return {{TrdEnv::REAL, 9007199254740993, {detail::kHK, detail::kUS, detail::kCN}},
              {TrdEnv::SIMULATE, 9007199254740995, {detail::kHK}},
              {TrdEnv::SIMULATE, 9007199254740997, {detail::kUS}},
              {TrdEnv::SIMULATE, 9007199254740999, {detail::kCN}}};
    case detail::kFutures:
      // 10 to 13 is the whole simulated range that fits accepts; market_for returns 10 for the
      // second account.
      return {{TrdEnv::REAL, 9007199254741001, {detail::kFuturesMarket}},
              {TrdEnv::SIMULATE, 9007199254741003, {10, 11, 12, 13}}};
    case detail::kCrypto:
      return {{TrdEnv::REAL, 9007199254741005, {detail::kCryptoMarket}},
              {TrdEnv::SIMULATE, 9007199254741007, {detail::kCryptoMarket}}};
    default: return {};
  }
}

}  // namespace scripted
