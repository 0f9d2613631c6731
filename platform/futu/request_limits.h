// SPDX-License-Identifier: Apache-2.0
// The broker's documented request limits (futu_opend/limits.h), kept on
// the SDK's side so that a request waits for its window rather than being
// refused by OpenD: placements and modifications per account, unlocks and
// history first pages per user. One set of windows serves the whole
// process, as the broker counts per account or per user, never per
// connection.
//
// A request that would break a limit waits until its window allows it,
// within the request time limit, with one line when it waits longer than
// 100 ms; past the time limit it fails with a text naming the limit
// ("placement limit of 15 in 30 s for account N: next allowed in 4.2 s").
// The setting FUTU_SDK_REQUEST_LIMITS=off turns this off (the broker still
// refuses what breaks its limits).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "futu_opend/limits.h"

namespace futu::detail {

class RequestLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // The clock read and the sleep; tests give their own.
  RequestLimiter(std::function<Clock::time_point()> now,
                 std::function<void(Clock::time_point)> sleep_until);

  // Waits until a request under `limit` (for `account` where the limit
  // counts per account) fits its window, at most until `deadline`, and
  // counts it: none. Else the failure text, the request not counted. Any
  // thread.
  std::optional<std::string> admit(const opend::RequestLimit& limit, uint64_t account,
                                   Clock::time_point deadline);

 private:
  const std::function<Clock::time_point()> now_;
  const std::function<void(Clock::time_point)> sleep_until_;
  std::mutex mu_;
  std::map<std::pair<const opend::RequestLimit*, uint64_t>, opend::SlidingWindow> windows_;
};

// Admits a request under `limit` through the process's limiter, within
// request_timeout() from now, unless the setting turns the limits off.
// Throws Refused with the failure text. Any thread.
void admit_request(const opend::RequestLimit& limit, uint64_t account = 0);

// Admits a request under `limit` as admit_request() does, but only if its
// window has room now: none when it is counted (or the limits are off),
// else the failure text. Never waits: for the receiving thread.
std::optional<std::string> admit_request_now(const opend::RequestLimit& limit,
                                             uint64_t account = 0);

}  // namespace futu::detail
