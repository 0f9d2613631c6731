// SPDX-License-Identifier: Apache-2.0
// The SDK's side of the broker's request limits on a clock of the test's
// own: a request waits for its window within its deadline, fails with a
// text naming the limit past it, and accounts count apart where the
// broker counts them apart.
#include "request_limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace futu::detail {
namespace {

using namespace std::chrono_literals;
using Clock = RequestLimiter::Clock;

class RequestLimiterTest : public ::testing::Test {
 protected:
  Clock::time_point now = Clock::time_point{} + 1000s;
  std::vector<Clock::duration> slept;
  RequestLimiter limiter{[this] { return now; },
                         [this](Clock::time_point until) {
                           slept.push_back(until - now);
                           now = until;
                         }};
};

TEST_F(RequestLimiterTest, ARequestWaitsForItsWindowWithinItsDeadlineAndFailsPastIt) {
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(limiter.admit(opend::kPlacementLimit, 7, now + 10s), std::nullopt) << i;
    now += 1s;
  }
  EXPECT_TRUE(slept.empty());
  // The first went at 1000 s; the sixteenth may go just after 1030 s.
  testing::internal::CaptureStdout();
  EXPECT_EQ(limiter.admit(opend::kPlacementLimit, 7, now + 20s), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "futu: placement limit of 15 in 30 s for account 7: waiting 15.0 s\n");
  ASSERT_EQ(slept.size(), 1u);
  EXPECT_EQ(slept[0], 15s + 1ns);
  // Another account counts on its own; the unlock limit is the user's.
  EXPECT_EQ(limiter.admit(opend::kPlacementLimit, 8, now), std::nullopt);
  const auto waited = slept.size();
  EXPECT_EQ(limiter.admit(opend::kPlacementLimit, 7, now + 100ms),
            "placement limit of 15 in 30 s for account 7: next allowed in 1.0 s");
  EXPECT_EQ(slept.size(), waited) << "no wait that cannot end in time";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(limiter.admit(opend::kUnlockLimit, i, now), std::nullopt);
  EXPECT_EQ(limiter.admit(opend::kUnlockLimit, 99, now + 1s),
            "unlock limit of 10 in 30 s: next allowed in 30.0 s");
}

TEST_F(RequestLimiterTest, AShortWaitIsQuiet) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(limiter.admit(opend::kModifyLimit, 1, now), std::nullopt);
  now += 30s - 50ms;
  testing::internal::CaptureStdout();
  EXPECT_EQ(limiter.admit(opend::kModifyLimit, 1, now + 1s), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(slept.size(), 1u);
}

}  // namespace
}  // namespace futu::detail
