// SPDX-License-Identifier: Apache-2.0
#include "backoff.h"

#include <algorithm>

namespace sim_broker {

Backoff::Backoff(unsigned free_failures, Clock::duration first, Clock::duration longest)
    : free_failures_(free_failures), first_(first), longest_(longest) {}

Backoff::Clock::duration Backoff::wait_at(Clock::time_point now) const {
  return std::max(Clock::duration::zero(), not_before_ - now);
}

void Backoff::failed(Clock::time_point now) {
  ++failures_;
  if (failures_ <= free_failures_) return;
  Clock::duration wait = first_;
  // With 2 free failures, 1 s and 5 s, the fifth failure doubles twice to 4 s; the sixth reaches 8
  // s and is cut to 5 s. Stopping at the longest wait keeps a long run of failures from
  // overflowing.
  for (unsigned i = free_failures_ + 1; i < failures_ && wait < longest_; ++i) wait *= 2;
  not_before_ = now + std::min(wait, longest_);
}

void Backoff::succeeded() {
  failures_ = 0;
  not_before_ = {};
}

}  // namespace sim_broker
