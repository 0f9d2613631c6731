// SPDX-License-Identifier: Apache-2.0
#include "market_state.h"

#include "civil_time.h"
#include "history.h"

namespace sim_broker {

// Splits the local time into a day and a minute, then walks the kind's sessions in order until one
// holds the minute or a gap is found.
int32_t market_state(InstrumentKind kind, int64_t local_seconds) {
  const int64_t day = floor_div(local_seconds, kSecondsPerDay);
  const int minute = static_cast<int>((local_seconds - day * kSecondsPerDay) / 60);
  Instrument probe;
  probe.kind = kind;
  if (!is_trading_day(probe, day)) return kStateClosed;
  bool earlier = false;
  for (const Session& s : sessions_of(kind)) {
    if (minute >= s.begin && minute < s.end) {
      if (s.begin >= 6 * 60 && s.begin < 12 * 60) return kStateMorning;
      if (s.begin >= 12 * 60 && s.begin < 17 * 60) return kStateAfternoon;
      return kStateNightOpen;
    }
    if (minute >= s.end) earlier = true;
    // Needs an ended session before it; a minute ahead of the day's first session is Closed, not
    // Rest.
    if (minute < s.begin && earlier) return kStateRest;
  }
  return kStateClosed;
}

}  // namespace sim_broker
