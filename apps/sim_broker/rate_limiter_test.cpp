// SPDX-License-Identifier: Apache-2.0
#include "rate_limiter.h"

#include <gtest/gtest.h>

namespace sim_broker {
namespace {

TEST(RateLimiterTest, AllowsTheLimitInAnyWindowAndCountsNoRefusal) {
  using namespace std::chrono_literals;
  RateLimiter limiter(3, 30s);
  auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  EXPECT_TRUE(limiter.try_acquire(t0));
  EXPECT_TRUE(limiter.try_acquire(t0 + 10s));
  EXPECT_TRUE(limiter.try_acquire(t0 + 20s));
  EXPECT_FALSE(limiter.try_acquire(t0 + 29s));
  EXPECT_TRUE(limiter.try_acquire(t0 + 30s));   // the first has left the window
  EXPECT_FALSE(limiter.try_acquire(t0 + 39s));  // the refusal at 29 s did not count
  EXPECT_TRUE(limiter.try_acquire(t0 + 40s));
}

}  // namespace
}  // namespace sim_broker
