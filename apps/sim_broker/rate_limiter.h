// SPDX-License-Identifier: Apache-2.0
// A sliding-window request limit: at most `limit` requests in any `window`.
// Not thread-safe; the broker serialises every access.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace sim_broker {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Counts a request made at `now` and returns true, or returns false
  // without counting it when `limit` requests already fell within the
  // window before `now`.
  bool try_acquire(Clock::time_point now);

 private:
  size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> granted_;
};

}  // namespace sim_broker
