// SPDX-License-Identifier: Apache-2.0
// The state of a market at a moment of the local clock, as the broker's
// global state reports it (Qot_Common.QotMarketState), from the trading
// sessions the history and the market keep. Pure; any thread.
#pragma once

#include <cstdint>

#include "universe.h"

namespace sim_broker {

// Qot_Common.QotMarketState numbers.
inline constexpr int32_t kStateNone = 0;
inline constexpr int32_t kStateMorning = 3;
inline constexpr int32_t kStateRest = 4;
inline constexpr int32_t kStateAfternoon = 5;
inline constexpr int32_t kStateClosed = 6;
inline constexpr int32_t kStateNightOpen = 13;

// In a session: Morning for one that starts from 06:00 to before 12:00,
// Afternoon for one that starts from 12:00 to before 17:00, NightOpen for
// the others; between two sessions of a trading day Rest, otherwise Closed.
int32_t market_state(InstrumentKind kind, int64_t local_seconds);

}  // namespace sim_broker
