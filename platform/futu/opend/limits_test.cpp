// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/limits.h"

#include <gtest/gtest.h>

namespace opend {
namespace {

TEST(SlidingWindow, AllowsTheLimitInAnyWindowAndCountsNoRefusal) {
  using namespace std::chrono_literals;
  SlidingWindow limiter(3, 30s);
  auto t0 = SlidingWindow::Clock::time_point{} + 1000s;
  EXPECT_TRUE(limiter.try_acquire(t0));
  EXPECT_TRUE(limiter.try_acquire(t0 + 10s));
  EXPECT_TRUE(limiter.try_acquire(t0 + 20s));
  EXPECT_FALSE(limiter.try_acquire(t0 + 29s));
  // The first and the fourth must be more than the window apart.
  EXPECT_FALSE(limiter.try_acquire(t0 + 30s));
  EXPECT_TRUE(limiter.try_acquire(t0 + 30s + 1ms));  // the first has left the window
  EXPECT_FALSE(limiter.try_acquire(t0 + 39s));  // the refusals did not count
  EXPECT_TRUE(limiter.try_acquire(t0 + 40s + 1ms));
  EXPECT_EQ(limiter.next_allowed(t0 + 41s), t0 + 50s + 1ns) << "the third, at 20 s, must leave";
  EXPECT_EQ(SlidingWindow(3, 30s).next_allowed(t0), t0);
  EXPECT_EQ(wait_text(4200ms), "4.2 s");
  EXPECT_EQ(wait_text(30s + 1ns), "30.0 s");
}

}  // namespace
}  // namespace opend
