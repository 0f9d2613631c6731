// SPDX-License-Identifier: Apache-2.0
// Lines printed from several threads at once stay whole.
#include "print_line.h"

#include <string>
#include <thread>
#include <vector>

#include "gateway_test_support.h"
#include "gtest/gtest.h"

namespace quayside {
namespace {

// Eight threads print 300 lines each through print_line while standard output is captured, and
// every caught line is then compared with the text its thread writes. The writers join when the
// inner block ends, so all 2400 lines are out before lines() reads them.
TEST(PrintLineTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const auto line_of = [](int thread) {
    return "[place_order](thread " + std::to_string(thread) + ") " +
           std::string(200, static_cast<char>('a' + thread)) + " end";
  };
  testing::StdoutCapture output;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) print_line(line_of(t));
      });
    }
  }
  const auto lines = output.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> per_thread(kThreads);
  for (const std::string& line : lines) {
    // The prefix "[place_order](thread " is 21 characters long, so index 21 holds the thread
    // number. It is read as one digit, which limits kThreads to 10.
    const int t = line[21] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(line, line_of(t));
    ++per_thread[t];
  }
  for (int count : per_thread) EXPECT_EQ(count, kLines);
}

}  // namespace
}  // namespace quayside
