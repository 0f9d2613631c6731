// SPDX-License-Identifier: Apache-2.0
// Keep-alive and liveness of a connection. It sends its KeepAlive every
// interval its InitConnect reply asked for, from the moment the session
// opened; a KeepAlive that finds the stream in use by a request's send is
// tried again shortly. OpenD answers every KeepAlive, so a live OpenD
// sends some byte every interval: a link from which no byte at all came
// for kSilentIntervals intervals is dead, even with its socket open (a
// frozen OpenD, a cable pulled without a reset).
//
// Receiving thread only (the opening thread before it exists), except
// last_received().
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace futu::detail {

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRetry{100};
  static constexpr int kSilentIntervals = 3;

  // A session opened at `now` asking for a KeepAlive every `interval`;
  // none when it is not positive.
  void begin(std::chrono::seconds interval, Clock::time_point now);
  // When the next KeepAlive is due; Clock::time_point::max() for none.
  Clock::time_point due() const { return due_; }
  // A KeepAlive went out at `now`, or could not and is tried again soon.
  void sent(Clock::time_point now) { due_ = now + interval_; }
  void postponed(Clock::time_point now) { due_ = now + kRetry; }

  // Bytes came at `now`.
  void received(Clock::time_point now) {
    last_ns_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // When the link is dead unless a byte comes first; Clock::time_point::max()
  // without KeepAlive.
  Clock::time_point silent_limit() const;
  // How long the link may stay silent.
  std::chrono::seconds silent_span() const { return interval_ * kSilentIntervals; }
  // When the last byte came; none before the first session. Any thread.
  std::optional<Clock::time_point> last_received() const;

 private:
  std::chrono::seconds interval_{0};
  Clock::time_point due_ = Clock::time_point::max();
  std::atomic<Clock::rep> last_ns_{0};  // 0: nothing received yet
};

}  // namespace futu::detail
