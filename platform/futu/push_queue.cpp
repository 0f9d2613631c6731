// SPDX-License-Identifier: Apache-2.0
#include "push_queue.h"

#include <utility>

#include "invariant.h"

namespace futu::detail {

// Queues pushes in arrival order, with bytes_ following the total size of the bodies kept: keep
// adds to it, take subtracts. As bytes_ never passes max_bytes_, the subtraction in the bound
// check cannot wrap; with 40 of 50 bytes used, a body of 10 still fits.
void PushQueue::keep(PushKind kind, std::string_view body) {
  if (kept_.size() >= max_pushes_ || body.size() > max_bytes_ - bytes_) {
    ++dropped_;
    return;
  }
  kept_.push_back({kind, std::string(body)});
  bytes_ += body.size();
}

PushQueue::Push PushQueue::take() {
  check_invariant(!kept_.empty(), "a kept push taken from an empty queue");
  Push push = std::move(kept_.front());
  kept_.pop_front();
  check_invariant(push.body.size() <= bytes_, "kept pushes' bytes miscounted");
  bytes_ -= push.body.size();
  check_invariant(!kept_.empty() || bytes_ == 0, "kept pushes' bytes miscounted");
  return push;
}

size_t PushQueue::take_dropped() { return std::exchange(dropped_, 0); }

}  // namespace futu::detail
