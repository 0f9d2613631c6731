// SPDX-License-Identifier: Apache-2.0
// Which of a trade context's accounts a request goes to
// (docs/opend-protocol.md, "The account rule"): the first account of the
// request's environment whose market rights hold the market the request
// needs, or the account a setting names for that environment. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "futu/enums.h"

namespace futu::detail {

// Trd_Common.TrdCategory of each kind of trade context.
enum class TradeCategory : int32_t { SECURITIES = 1, FUTURES = 2, CRYPTO = 3 };

// One entry of Trd_GetAccList's list.
struct Account {
  TrdEnv env;
  uint64_t id;
  std::vector<int32_t> markets;  // Trd_Common.TrdMarket numbers
};

// Where a request goes: the TrdHeader's account and market.
struct AccountChoice {
  uint64_t id;
  int32_t trd_market;
};

// The account ids the settings FUTU_SDK_ACC_ID_REAL and
// FUTU_SDK_ACC_ID_SIMULATE name, read once when a context starts.
struct NamedAccounts {
  std::optional<uint64_t> real;
  std::optional<uint64_t> simulate;
  // A setting that is not an account id, as the text every request of
  // that environment then answers; empty when both are fine.
  std::string real_error;
  std::string simulate_error;
};

// Reads the two settings from the environment.
NamedAccounts named_accounts_from_environment();
// Reads one setting's text (`name` for the error text); no id for an
// absent or empty text.
std::optional<uint64_t> parse_account_id(std::string_view name, const char* text,
                                         std::string& error);

// The account and market of a request in `env` about a security of
// QotMarket `qot_market` (no value for a request without a code), or the
// refusal text: "no REAL account of this trade context for market HK".
std::variant<AccountChoice, std::string> choose_account(TradeCategory category,
                                                        const std::vector<Account>& accounts,
                                                        const NamedAccounts& named, TrdEnv env,
                                                        std::optional<int32_t> qot_market);

}  // namespace futu::detail
