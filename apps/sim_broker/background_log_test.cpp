// SPDX-License-Identifier: Apache-2.0
#include "background_log.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace sim_broker {
namespace {

// A reader that stops draining blocks only the writer: posting goes on,
// past the bound by dropping, and the count of what was dropped follows
// the lines queued before it.
TEST(BackgroundLogTest, AStuckReaderDropsLinesInsteadOfBlockingAndSaysHowMany) {
  constexpr size_t kMaxLines = 8;
  std::promise<void> first_written;
  std::promise<void> reader_back;
  std::shared_future<void> unblocked = reader_back.get_future().share();
  std::vector<std::string> written;
  {
    BackgroundLog log(
        [&](std::string_view line) {
          if (written.empty()) {
            first_written.set_value();
            unblocked.wait();
          }
          written.emplace_back(line);
        },
        kMaxLines);
    log.post("line 0");
    first_written.get_future().wait();
    for (size_t i = 1; i <= kMaxLines + 5; ++i) log.post("line " + std::to_string(i));
    reader_back.set_value();
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i <= kMaxLines; ++i) expected.push_back("line " + std::to_string(i));
  expected.push_back("log: dropped 5 lines while the output was not being read");
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace sim_broker
