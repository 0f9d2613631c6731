// SPDX-License-Identifier: Apache-2.0
// EarlyPushes on its own: keeping, replaying in arrival order, the bound,
// and what runs outside its lock.
#include "early_pushes.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quayside {
namespace {

using ::testing::ElementsAre;
using ::testing::Le;
using Kind = EarlyPushKind;
using namespace std::chrono_literals;

futu::Table tagged(const std::string& orderid, int tag,
                   const std::string& padding = "") {
  return scripted::make_table({"order_id", "tag", "padding"},
                              {{orderid, tag, padding}});
}

// Tags of the pushes replayed, in replay order.
std::vector<int64_t> release(EarlyPushes& early, const std::string& orderid) {
  std::vector<int64_t> replayed;
  early.release(orderid, [] {}, [&](const EarlyPush& push) {
    replayed.push_back(push.content.iat(0, "tag").as_int());
  });
  return replayed;
}

bool never_found() { return false; }

TEST(EarlyPushesTest, KeepsUnknownIdsAndReplaysThemInArrivalOrder) {
  EarlyPushes early;
  EXPECT_FALSE(early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found));
  EXPECT_FALSE(early.find_or_keep("b", Kind::DEAL, tagged("b", 2), never_found));
  EXPECT_FALSE(early.find_or_keep("a", Kind::DEAL, tagged("a", 3), never_found));
  EXPECT_TRUE(early.find_or_keep("c", Kind::ORDER, tagged("c", 4),
                                 [] { return true; }));
  EXPECT_EQ(early.kept_pushes(), 3u);

  EXPECT_THAT(release(early, "a"), ElementsAre(1, 3));
  EXPECT_EQ(early.kept_pushes(), 1u);
  EXPECT_EQ(early.kept_bytes(), EarlyPushes::bytes_of("b", tagged("b", 2)));
  EXPECT_TRUE(release(early, "a").empty());
  EXPECT_TRUE(release(early, "never-pushed").empty());
}

// The replay runs outside the lock: a push for the same order that arrives
// meanwhile on a push thread neither waits for the replay nor overtakes it.
// It is kept and replayed after the kept pushes, before release returns.
TEST(EarlyPushesTest, APushArrivingDuringTheReplayQueuesBehindIt) {
  EarlyPushes early;
  early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found);
  bool registered = false;
  std::vector<int64_t> replayed;
  early.release(
      "a", [&] { registered = true; },
      [&](const EarlyPush& push) {
        EXPECT_TRUE(registered);
        replayed.push_back(push.content.iat(0, "tag").as_int());
        if (replayed.size() > 1) return;
        auto late = std::async(std::launch::async, [&] {
          return early.find_or_keep("a", Kind::ORDER, tagged("a", 2),
                                    [] { return true; });
        });
        ASSERT_EQ(late.wait_for(5s), std::future_status::ready)
            << "the push thread waited for the replay";
        EXPECT_FALSE(late.get());
      });
  EXPECT_THAT(replayed, ElementsAre(1, 2));
  // Replayed and done: from now on the order is found.
  EXPECT_TRUE(early.find_or_keep("a", Kind::ORDER, tagged("a", 3),
                                 [&] { return registered; }));
  EXPECT_EQ(early.kept_pushes(), 0u);
}

TEST(EarlyPushesTest, OneBoundInBytesDropsTheOldestWithOneLineEach) {
  testing::StdoutCapture output;
  const size_t one = EarlyPushes::bytes_of("a", tagged("a", 1));
  EarlyPushes early(3 * one);
  early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found);
  early.find_or_keep("b", Kind::DEAL, tagged("b", 2), never_found);
  early.find_or_keep("a", Kind::ORDER, tagged("a", 3), never_found);
  early.find_or_keep("c", Kind::ORDER, tagged("c", 4), never_found);  // drops 1
  // Bigger than the whole bound: dropped at once, keeping what was there.
  early.find_or_keep("d", Kind::DEAL,
                     tagged("d", 5, std::string(3 * one, 'x')), never_found);

  EXPECT_THAT(
      output.lines(),
      ElementsAre(
          "[process_order](a) dropped: the order id is not registered with "
          "this gateway",
          "[process_deal](d) dropped: the order id is not registered with "
          "this gateway"));
  EXPECT_EQ(early.kept_bytes(), 3 * one);
  EXPECT_THAT(release(early, "a"), ElementsAre(3));
  EXPECT_THAT(release(early, "b"), ElementsAre(2));
  EXPECT_THAT(release(early, "c"), ElementsAre(4));
  EXPECT_TRUE(release(early, "d").empty());
}

TEST(EarlyPushesTest, WhatIsKeptNeverExceedsTheBound) {
  testing::StdoutCapture output;
  constexpr size_t kBound = 64 << 10;
  EarlyPushes early(kBound);
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "id-" + std::to_string(i % 700);
    // Texts of every length up to a few kilobytes, inline and on the heap.
    early.find_or_keep(id, i % 2 ? Kind::ORDER : Kind::DEAL,
                       tagged(id, i, std::string((i * 37) % 4000, 'p')),
                       never_found);
    ASSERT_THAT(early.kept_bytes(), Le(kBound));
  }
  EXPECT_GT(output.count_containing(") dropped: "), 0u);
}

// Standard output into a pipe that nobody reads and that is already full,
// so that the next line written blocks until drain().
class StalledStdout {
 public:
  StalledStdout() {
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end_ = fds[0];
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'f');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    // A pipe takes a write of up to 4096 bytes whole or not at all: the last
    // bytes of room are filled one by one.
    while (write(fds[1], "f", 1) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
  }
  ~StalledStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    if (drainer_.joinable()) drainer_.join();
    close(read_end_);
  }

  // Reads the pipe until standard output is restored.
  void drain() {
    drainer_ = std::thread([this] {
      char buffer[4096];
      while (read(read_end_, buffer, sizeof buffer) > 0) {
      }
    });
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread drainer_;
};

// A line about a dropped push is printed after the lock is released: a
// slow standard output must not hold up the push threads of other orders.
TEST(EarlyPushesTest, AStalledStandardOutputDoesNotHoldTheLock) {
  EarlyPushes early(EarlyPushes::bytes_of("a", tagged("a", 1)));
  early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found);
  std::future<bool> other;
  {
    StalledStdout stalled;
    // Drops "a" and blocks printing the line about it.
    std::thread dropping([&] {
      early.find_or_keep("b", Kind::ORDER, tagged("b", 2), never_found);
    });
    std::this_thread::sleep_for(50ms);
    other = std::async(std::launch::async, [&] {
      return early.find_or_keep("c", Kind::ORDER, tagged("c", 3),
                                [] { return true; });
    });
    const bool other_went_on = other.wait_for(5s) == std::future_status::ready;
    stalled.drain();
    dropping.join();
    EXPECT_TRUE(other_went_on) << "a push thread waited for standard output";
  }
  EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace quayside
