// SPDX-License-Identifier: Apache-2.0
#include "backoff.h"

#include <gtest/gtest.h>

namespace sim_broker {
namespace {

using std::chrono::seconds;

TEST(BackoffTest, WaitsDoubleAfterTheFreeFailuresUpToTheLongestAndASuccessForgetsThem) {
  // An hour past the clock's zero, where a new Backoff's first allowed time lies, so nothing has
  // to wait before the first failure.
  const Backoff::Clock::time_point t0 = Backoff::Clock::time_point{} + std::chrono::hours(1);
  Backoff b(2, seconds(1), seconds(5));
  // Failure count -> the wait right after it.
  const std::pair<unsigned, seconds> expected[] = {
      {1, seconds(0)}, {2, seconds(0)}, {3, seconds(1)}, {4, seconds(2)},
      {5, seconds(4)}, {6, seconds(5)}, {7, seconds(5)}};
  for (const auto& [failures, wait] : expected) {
    b.failed(t0);
    ASSERT_EQ(b.failures(), failures);
    EXPECT_EQ(b.wait_at(t0), wait) << failures;
  }
  // The seventh failure at t0 set a 5 s wait: after 2 s there are 3 s left, and after 9 s zero,
  // not a negative time.
  EXPECT_EQ(b.wait_at(t0 + seconds(2)), seconds(3));
  EXPECT_EQ(b.wait_at(t0 + seconds(9)), seconds(0));
  b.succeeded();
  EXPECT_EQ(b.failures(), 0u);
  EXPECT_EQ(b.wait_at(t0), seconds(0));
  // The free failures are granted anew after a success.
  b.failed(t0);
  EXPECT_EQ(b.wait_at(t0), seconds(0));
}

TEST(BackoffTest, ManyFailuresStayAtTheLongestWait) {
  const Backoff::Clock::time_point t0 = Backoff::Clock::time_point{} + std::chrono::hours(1);
  Backoff b(0, seconds(1), seconds(30));
  // Doubling 10000 times would overflow the duration if it did not stop at the longest wait.
  for (int i = 0; i < 10000; ++i) b.failed(t0);
  EXPECT_EQ(b.wait_at(t0), seconds(30));
}

}  // namespace
}  // namespace sim_broker
