// SPDX-License-Identifier: Apache-2.0
// Slows down an attempt that keeps failing (a guessed password): after each
// failure past the first `free_failures`, the next attempt is accepted only
// after a wait that doubles from `first` up to `longest`. A success forgets
// the failures.
//
// Not thread-safe; the broker serialises every access.
#pragma once

#include <chrono>

namespace sim_broker {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  Backoff(unsigned free_failures, Clock::duration first, Clock::duration longest);

  // How long an attempt at `now` still has to wait; zero when it may go on.
  Clock::duration wait_at(Clock::time_point now) const;
  // Counts a failed attempt made at `now`.
  void failed(Clock::time_point now);
  void succeeded();

  // Failures since the last success.
  unsigned failures() const { return failures_; }

 private:
  unsigned free_failures_;
  Clock::duration first_;
  Clock::duration longest_;
  unsigned failures_ = 0;
  Clock::time_point not_before_{};
};

}  // namespace sim_broker
