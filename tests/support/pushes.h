// SPDX-License-Identifier: Apache-2.0
// Order and deal pushes addressed to one connection's account. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "scripted_broker.h"

namespace scripted::detail {

// The secMarket of the order or fill an order or deal push carries; none
// for another push, one that failed or one that does not parse.
std::optional<int32_t> sec_market_of(const Push& push);

// `push`'s body with the account header naming `account` and `market`
// (an order or deal push that carries its content); other pushes as they
// are.
std::string addressed(const Push& push, const Account& account, int32_t market);

}  // namespace scripted::detail
