// SPDX-License-Identifier: Apache-2.0
// The wait between attempts: jittered below a step that doubles to its
// cap, starting over only once a restored connection has settled; and the
// lines for failed attempts.
#include "reconnection.h"

#include <gtest/gtest.h>

namespace futu::detail {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectionTest, WaitsGrowToTheCapWithJitterAndStartOverOnlyAfterASettledConnection) {
  Backoff backoff(12345);
  const auto t0 = Backoff::Clock::time_point{} + 1h;
  backoff.lost(t0);
  const std::chrono::milliseconds steps[] = {500ms, 1000ms, 2000ms, 4000ms, 8000ms,
                                             16000ms, 30000ms, 30000ms};
  for (const auto step : steps) {
    EXPECT_EQ(backoff.step(), step);
    const auto wait = backoff.next_wait();
    EXPECT_LE(wait, step);
    EXPECT_GE(wait, step * 4 / 5);
  }
  // Restored and lost again soon: an OpenD going up and down is not
  // knocked on every half second.
  backoff.restored(t0 + 60s);
  backoff.lost(t0 + 61s);
  EXPECT_EQ(backoff.step(), 30000ms);
  backoff.restored(t0 + 100s);
  backoff.lost(t0 + 100s + Backoff::kSettled);
  EXPECT_EQ(backoff.step(), 500ms);
}

TEST(ReconnectionTest, AFailedAttemptGetsALineForEachNewReasonThenOneAMinute) {
  AttemptLines lines;
  const auto t0 = AttemptLines::Clock::time_point{} + 1h;
  EXPECT_TRUE(lines.print("refused", t0));
  EXPECT_FALSE(lines.print("refused", t0 + 1s));
  EXPECT_TRUE(lines.print("timed out", t0 + 2s));
  // Reasons that alternate do not each get a line every time.
  EXPECT_FALSE(lines.print("refused", t0 + 3s));
  EXPECT_FALSE(lines.print("timed out", t0 + 4s));
  EXPECT_TRUE(lines.print("refused", t0 + 60s));
  EXPECT_FALSE(lines.print("refused", t0 + 61s));
  EXPECT_TRUE(lines.print("timed out", t0 + 62s));
}

}  // namespace
}  // namespace futu::detail
