// SPDX-License-Identifier: Apache-2.0
// When a connection sends its KeepAlive: every interval its InitConnect
// reply asked for, from the moment the session opened. A KeepAlive that
// finds the stream in use by a request's send is tried again shortly.
//
// Receiving thread only (the opening thread before it exists).
#pragma once

#include <chrono>

namespace futu::detail {

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRetry{100};

  // A session opened at `now` asking for a KeepAlive every `interval`;
  // none when it is not positive.
  void begin(std::chrono::seconds interval, Clock::time_point now);
  // When the next KeepAlive is due; Clock::time_point::max() for none.
  Clock::time_point due() const { return due_; }
  // A KeepAlive went out at `now`, or could not and is tried again soon.
  void sent(Clock::time_point now) { due_ = now + interval_; }
  void postponed(Clock::time_point now) { due_ = now + kRetry; }

 private:
  std::chrono::seconds interval_{0};
  Clock::time_point due_ = Clock::time_point::max();
};

}  // namespace futu::detail
