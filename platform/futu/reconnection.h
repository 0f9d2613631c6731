// SPDX-License-Identifier: Apache-2.0
// How a context waits between attempts to reach OpenD again after its
// connection was lost, and how much it says about the attempts that fail.
//
// The wait before each attempt grows from kFirstStep, doubling, to
// kLongestStep, each wait drawn between 80 % and 100 % of its step so that
// the contexts of many programs do not all knock at once. A connection
// that was restored and then stayed up for kSettled starts again from
// kFirstStep when it is lost; one that was lost sooner (an OpenD going up
// and down) goes on from the step it had reached.
//
// Receiving thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <map>
#include <string>

namespace futu::detail {

// Whether a context reconnects after losing its connection: yes unless the
// setting FUTU_SDK_RECONNECT is "0". Read when the context is opened.
bool reconnect_from_environment();

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstStep{500};
  static constexpr std::chrono::milliseconds kLongestStep{30000};
  static constexpr std::chrono::seconds kSettled{30};

  explicit Backoff(uint64_t seed);

  // The connection was lost at `now`: the step starts over if it had
  // settled since it was restored.
  void lost(Clock::time_point now);
  // The wait before the next attempt; the step after it doubles.
  std::chrono::milliseconds next_wait();
  // The step in force: what the next wait is drawn below.
  std::chrono::milliseconds step() const { return step_; }
  // The connection was restored at `now`.
  void restored(Clock::time_point now) { restored_at_ = now; }

 private:
  std::chrono::milliseconds step_ = kFirstStep;
  std::optional<Clock::time_point> restored_at_;
  uint64_t state_;
};

// Which failed attempts of one outage get a line: the first for each
// distinct reason, and then one a minute for that reason, however the
// reasons alternate. It remembers at most kReasons reasons, starting over
// when there are more (each then gets its line again).
class AttemptLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRepeatAfter{60};
  static constexpr size_t kReasons = 16;

  // Whether the attempt that failed at `now` for `reason` is printed.
  bool print(const std::string& reason, Clock::time_point now);

 private:
  std::map<std::string, Clock::time_point> printed_;  // reason -> its last line
};

}  // namespace futu::detail
