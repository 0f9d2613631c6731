// SPDX-License-Identifier: Apache-2.0
// The broker's documented request limits and the sliding window that keeps
// one: "at most n in 30 s" means the first and the (n+1)-th request must
// be more than 30 s apart. The SDK waits by them before the broker would
// refuse; the simulated broker refuses by them.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace opend {

struct RequestLimit {
  std::string_view what;  // "placement": for the texts that name the limit
  size_t count;
  std::chrono::seconds window;
  bool per_account;  // counted per account, else per user (the whole OpenD)
};

inline constexpr RequestLimit kPlacementLimit{"placement", 15, std::chrono::seconds(30), true};
inline constexpr RequestLimit kModifyLimit{"modify-or-cancel", 20, std::chrono::seconds(30), true};
inline constexpr RequestLimit kUnlockLimit{"unlock", 10, std::chrono::seconds(30), false};
// Only a history request's first page (no nextReqKey) counts.
inline constexpr RequestLimit kHistoryFirstPageLimit{"history first page", 60,
                                                     std::chrono::seconds(30), false};

// At most `count` requests in any `window`. Not thread-safe: its owner
// serialises every access.
class SlidingWindow {
 public:
  using Clock = std::chrono::steady_clock;

  SlidingWindow(size_t count, Clock::duration window) : count_(count), window_(window) {}
  explicit SlidingWindow(const RequestLimit& limit) : SlidingWindow(limit.count, limit.window) {}

  // The first time from `now` on at which a request would be allowed:
  // `now` itself while the window has room.
  Clock::time_point next_allowed(Clock::time_point now);

  // Counts a request made at `now` and returns true, or returns false
  // without counting it while the window is full.
  bool try_acquire(Clock::time_point now);

 private:
  size_t count_;
  Clock::duration window_;
  std::deque<Clock::time_point> granted_;
};

// "4.2 s": a wait as the texts about limits give it, in tenths of a second.
std::string wait_text(SlidingWindow::Clock::duration wait);

}  // namespace opend
