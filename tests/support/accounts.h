// SPDX-License-Identifier: Apache-2.0
// The trade categories, and which of an account's markets fit a security:
// OpenD's side of docs/opend-protocol.md's account rule, written apart from
// the SDK's so that each checks the other. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "scripted_broker.h"

namespace scripted::detail {

// Trd_Common.TrdCategory of a trade context kind: 1 securities, 2
// futures, 3 crypto; 0 for a kind that is not a trade context.
int32_t category_of(std::string_view context);

// The first of `account`'s markets that may trade a security of
// TrdSecMarket `sec_market` from a `context` connection (any market when
// there is no security); none when no market fits.
std::optional<int32_t> market_for(std::string_view context, const Account& account,
                                  std::optional<int32_t> sec_market);

}  // namespace scripted::detail
