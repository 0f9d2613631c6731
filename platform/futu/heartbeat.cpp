// SPDX-License-Identifier: Apache-2.0
#include "heartbeat.h"

namespace futu::detail {

// Schedules the first KeepAlive one interval after the session opens and counts the opening itself
// as a received byte, so a new link gets the full silent span, 90 seconds for an interval of 30,
// before silent_limit().
void Heartbeat::begin(std::chrono::seconds interval, Clock::time_point now) {
  interval_ = interval;
  due_ = interval.count() > 0 ? now + interval : Clock::time_point::max();
  received(now);
}

Heartbeat::Clock::time_point Heartbeat::silent_limit() const {
  if (interval_.count() <= 0) return Clock::time_point::max();
  return Clock::time_point(Clock::duration(last_ns_.load(std::memory_order_relaxed))) +
         silent_span();
}

std::optional<Heartbeat::Clock::time_point> Heartbeat::last_received() const {
  const Clock::rep ns = last_ns_.load(std::memory_order_relaxed);
  if (ns == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(ns));
}

}  // namespace futu::detail
