// SPDX-License-Identifier: Apache-2.0
// Hong Kong market rules that order entry and the order pushes share.
#pragma once

#include <string_view>

#include "merrow_trader/security.h"

namespace quayside {

// Marks a Hong Kong code anywhere in it.
inline constexpr std::string_view kHongKongMarker = "HK.";
// Marks a futures code naming the main contract.
inline constexpr std::string_view kMainContractMarker = "main";

// A Stock whose code contains "HK.": the framework counts it in board lots,
// the broker in shares. Pure.
bool is_hk_stock(const merrow_trader::Security& security);

// The shares in one board lot of a Hong Kong stock. Throws ValueError "Lot
// size <n> of <code> is not supported: ..." when it is not positive, since
// neither shares nor board lots can then be worked out. Pure.
int board_lot_shares(const merrow_trader::Security& security);

// A Futures whose code contains both "HK." and "main": sent under the code
// of its contract month. Pure.
bool is_hk_main_futures(const merrow_trader::Security& security);

}  // namespace quayside
