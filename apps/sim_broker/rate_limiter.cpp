// SPDX-License-Identifier: Apache-2.0
#include "rate_limiter.h"

namespace sim_broker {

// Drops grants `window_` old or older, then counts the rest; this needs `now` never to go back.
bool RateLimiter::try_acquire(Clock::time_point now) {
  while (!granted_.empty() && now - granted_.front() >= window_) granted_.pop_front();
  if (granted_.size() >= limit_) return false;
  granted_.push_back(now);
  return true;
}

}  // namespace sim_broker
