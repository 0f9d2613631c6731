// SPDX-License-Identifier: Apache-2.0
// Framework utilities used by gateways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "merrow_trader/datetime.h"

namespace merrow_trader {

// Reads a broker date-time text: "%Y-%m-%d %H:%M:%S" with optional
// fractional seconds (up to six digits), or a bare "%Y-%m-%d". Throws
// ValueError "Unable to parse datetime '<text>'" for anything else.
// Pure; thread-safe.
DateTime try_parsing_datetime(std::string_view text);

// The name of the broker SDK's bar subscription type for bars of `seconds`
// whole seconds: 60 "K_1M", 180 "K_3M", 300 "K_5M", 900 "K_15M",
// 1800 "K_30M", 3600 "K_60M", 86400 "K_DAY", 604800 "K_WEEK". The broker has
// no other bar length, so any other number throws ValueError
// "No broker bar type for <seconds> seconds; there are bar types for 60,
// 180, ... seconds (a TIME_STEP of 60000, ... milliseconds)".
std::string get_kline_dfield_from_seconds(int64_t seconds);

}  // namespace merrow_trader
