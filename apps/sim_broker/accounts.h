// SPDX-License-Identifier: Apache-2.0
// The accounts the broker lists: each account of the trading engine with
// the id, trade category, market rights and account type that the account
// list shows, and the trade market (TrdMarket) an order of each instrument
// kind goes to. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "futu/enums.h"
#include "trading.h"
#include "universe.h"

namespace sim_broker {

struct AccountEntry {
  uint64_t id = 0;
  AccountKey key;
  int32_t category = 0;              // Trd_Common.TrdCategory
  std::vector<int32_t> markets;      // Trd_Common.TrdMarket, the account's rights
  int32_t acc_type = 0;              // Trd_Common.TrdAccType
};

// Every account, the real ones of a category before its simulated one.
std::span<const AccountEntry> account_entries();

// The account with `id`; null for none.
const AccountEntry* account_by_id(uint64_t id);
// The entry of an account of the engine (every one has an entry).
const AccountEntry& account_entry(AccountKey key);

// The TrdMarket that orders for an instrument of `kind` name in `env`.
int32_t trd_market_of(InstrumentKind kind, futu::TrdEnv env);

// The TrdSecMarket of an instrument's code ("HK.00700" -> 1); 0 for a code
// without a known market.
int32_t trd_sec_market_of(const std::string& code);

}  // namespace sim_broker
