// SPDX-License-Identifier: Apache-2.0
#include "accounts.h"

#include <algorithm>

#include "futu_opend/codes.h"

namespace sim_broker {
namespace {

// Trd_Common numbers.
constexpr int32_t kSecurities = 1, kFutures = 2, kCrypto = 3;            // TrdCategory
// The numbers an order's header names. Futures have two, one for the real account and one for
// simulated Hong Kong futures.
constexpr int32_t kHK = 1, kUS = 2, kFuturesMarket = 5, kCryptoMarket = 7,
                  kSimulatedHKFutures = 10;                               // TrdMarket
constexpr int32_t kCash = 1, kMargin = 2;                                 // TrdAccType

// Built on first use, which C++ makes safe across threads, and never changed after. The span,
// pointers and references handed out below therefore stay valid while the program runs.
const std::vector<AccountEntry>& entries() {
  using futu::TrdEnv;
  // The order is the one clients see in the account list. Crypto has a real account only.
  static const std::vector<AccountEntry> kEntries = {
      {2001000001, {AccountMarket::SECURITIES, TrdEnv::REAL}, kSecurities, {kHK, kUS}, kMargin},
      {2001000002, {AccountMarket::SECURITIES, TrdEnv::SIMULATE}, kSecurities, {kHK, kUS}, kMargin},
      {2002000001, {AccountMarket::FUTURES, TrdEnv::REAL}, kFutures, {kFuturesMarket}, kMargin},
      {2002000002, {AccountMarket::FUTURES, TrdEnv::SIMULATE}, kFutures, {kSimulatedHKFutures},
       kMargin},
      {2003000001, {AccountMarket::CRYPTO, TrdEnv::REAL}, kCrypto, {kCryptoMarket}, kCash},
  };
  return kEntries;
}

}  // namespace

std::span<const AccountEntry> account_entries() { return entries(); }

// Ids come from clients, so an unknown one is an expected case and gives null.
const AccountEntry* account_by_id(uint64_t id) {
  auto it = std::find_if(entries().begin(), entries().end(),
                         [id](const AccountEntry& e) { return e.id == id; });
  return it == entries().end() ? nullptr : &*it;
}

const AccountEntry& account_entry(AccountKey key) {
  auto it = std::find_if(entries().begin(), entries().end(),
                         [key](const AccountEntry& e) { return e.key == key; });
  return *it;
}

// Only futures depend on `env`: 5 for the real account, 10 for the simulated one.
int32_t trd_market_of(InstrumentKind kind, futu::TrdEnv env) {
  switch (kind) {
    case InstrumentKind::HK_STOCK: return kHK;
    case InstrumentKind::US_STOCK: return kUS;
    case InstrumentKind::HK_FUTURE:
      return env == futu::TrdEnv::REAL ? kFuturesMarket : kSimulatedHKFutures;
    case InstrumentKind::CRYPTO: return kCryptoMarket;
  }
  return 0;
}

int32_t trd_sec_market_of(const std::string& code) {
  std::optional<opend::QotSecurity> security = opend::split_code(code);
  // Zero has two causes: the code does not split into market and symbol, or its market has no
  // trading counterpart.
  if (!security) return 0;
  return opend::trd_sec_market(security->market).value_or(0);
}

}  // namespace sim_broker
