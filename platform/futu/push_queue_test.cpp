// SPDX-License-Identifier: Apache-2.0
// The kept pushes' two bounds: a push that would pass either is dropped and
// counted, the ones kept come back whole and in order, and room taken back
// by take() is room again.
#include "push_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace futu::detail {
namespace {

std::vector<std::string> drain(PushQueue& queue) {
  std::vector<std::string> bodies;
  while (!queue.empty()) bodies.push_back(queue.take().body);
  return bodies;
}

TEST(PushQueueTest, KeepsInOrderWithinBothBoundsAndCountsWhatItDrops) {
  struct Case {
    const char* name;
    size_t max_pushes, max_bytes;
    std::vector<size_t> sizes;
    std::vector<size_t> kept;  // indexes into sizes
    size_t dropped;
  };
  const Case cases[] = {
      {"within both", 4, 100, {10, 20, 30}, {0, 1, 2}, 0},
      {"by count", 2, 100, {1, 1, 1, 1}, {0, 1}, 2},
      {"by bytes: a big push does not crowd out a small one", 10, 50, {40, 20, 10}, {0, 2}, 1},
      {"exactly the byte bound fits", 10, 50, {50, 0}, {0, 1}, 0},
      {"one push over the whole bound", 10, 50, {51, 5}, {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushQueue queue(c.max_pushes, c.max_bytes);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      queue.keep(PushKind::ORDER, std::string(c.sizes[i], static_cast<char>('a' + i)));
    }
    std::vector<std::string> expected;
    for (size_t i : c.kept) expected.push_back(std::string(c.sizes[i], static_cast<char>('a' + i)));
    EXPECT_EQ(queue.take_dropped(), c.dropped);
    EXPECT_EQ(queue.take_dropped(), 0u);
    EXPECT_EQ(drain(queue), expected);
  }
}

TEST(PushQueueTest, RoomTakenBackIsRoomAgain) {
  PushQueue queue(2, 10);
  queue.keep(PushKind::QUOTE, std::string(9, 'x'));
  queue.keep(PushKind::QUOTE, "y");
  queue.keep(PushKind::QUOTE, "w");
  EXPECT_EQ(queue.take_dropped(), 1u);
  EXPECT_EQ(queue.take().body, std::string(9, 'x'));
  queue.keep(PushKind::DEAL, std::string(9, 'z'));
  EXPECT_EQ(queue.take_dropped(), 0u);
  EXPECT_EQ(queue.take().body, "y");
  EXPECT_EQ(queue.take().body, std::string(9, 'z'));
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace futu::detail
