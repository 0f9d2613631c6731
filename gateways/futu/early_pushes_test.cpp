// EarlyPushes on its own: keeping, replaying in arrival order, bounds.
#include "quayside/early_pushes.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quayside {
namespace {

using ::testing::ElementsAre;
using Kind = EarlyPushes::Kind;

futu::Table tagged(const std::string& orderid, int tag) {
  return scripted::make_table({"order_id", "tag"}, {{orderid, tag}});
}

// Tags of the pushes replayed, in replay order.
std::vector<int64_t> release(EarlyPushes& early, const std::string& orderid) {
  std::vector<int64_t> replayed;
  early.release(orderid, [] {}, [&](const EarlyPushes::Push& push) {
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
  EXPECT_EQ(early.kept_orders(), 2u);

  EXPECT_THAT(release(early, "a"), ElementsAre(1, 3));
  EXPECT_EQ(early.kept_orders(), 1u);
  EXPECT_TRUE(release(early, "a").empty());
  EXPECT_TRUE(release(early, "never-pushed").empty());
}

TEST(EarlyPushesTest, RegistersBeforeReplayingAndUnderTheSameLock) {
  EarlyPushes early;
  early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found);
  bool registered = false;
  early.release(
      "a", [&] { registered = true; },
      [&](const EarlyPushes::Push&) {
        EXPECT_TRUE(registered);
        // The replay runs the ordinary push path, which finds the order now.
        EXPECT_TRUE(early.find_or_keep("a", Kind::ORDER, tagged("a", 1),
                                       [&] { return registered; }));
      });
}

TEST(EarlyPushesTest, APushArrivingDuringTheReplayWaitsBehindIt) {
  EarlyPushes early;
  early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found);
  std::atomic<bool> registered{false};
  std::atomic<bool> replaying{false};
  std::vector<int> applied;  // written under the lock only
  std::thread late;
  early.release(
      "a", [&] { registered = true; },
      [&](const EarlyPushes::Push&) {
        replaying = true;
        late = std::thread([&] {
          early.find_or_keep("a", Kind::ORDER, tagged("a", 2),
                             [&] {
                               applied.push_back(2);
                               return registered.load();
                             });
        });
        // Give the late push every chance to overtake; it must not.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        applied.push_back(1);
      });
  late.join();
  EXPECT_THAT(applied, ElementsAre(1, 2));
}

TEST(EarlyPushesTest, BoundsDropTheOldestWithOneLineEach) {
  testing::StdoutCapture output;
  EarlyPushes early(/*max_orders=*/2, /*max_pushes_per_order=*/2);
  early.find_or_keep("a", Kind::ORDER, tagged("a", 1), never_found);
  early.find_or_keep("a", Kind::DEAL, tagged("a", 2), never_found);
  early.find_or_keep("a", Kind::ORDER, tagged("a", 3), never_found);  // drops 1
  early.find_or_keep("b", Kind::ORDER, tagged("b", 4), never_found);
  early.find_or_keep("c", Kind::DEAL, tagged("c", 5), never_found);  // drops a

  EXPECT_THAT(
      output.lines(),
      ElementsAre(
          "[process_order](a) dropped: the order id is not registered with "
          "this gateway",
          "[process_deal](a) dropped: the order id is not registered with "
          "this gateway",
          "[process_order](a) dropped: the order id is not registered with "
          "this gateway"));
  EXPECT_EQ(early.kept_orders(), 2u);
  EXPECT_TRUE(release(early, "a").empty());
  EXPECT_THAT(release(early, "b"), ElementsAre(4));
  EXPECT_THAT(release(early, "c"), ElementsAre(5));
}

}  // namespace
}  // namespace quayside
