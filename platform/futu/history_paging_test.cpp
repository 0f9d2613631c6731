// SPDX-License-Identifier: Apache-2.0
//
// The paging on its own: what it asks next and what it reports of each page.
#include "futu/history_paging.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace futu {
namespace {

struct Reported {
  size_t pages;
  size_t bars;
  bool window_end;
  std::optional<std::string> asked_key;
  bool operator==(const Reported&) const = default;
};

// Pages answered in turn with (key, rows); a page's key is given to the
// next request.
std::vector<Reported> page_through(
    const std::vector<std::pair<std::optional<std::string>, size_t>>& pages,
    std::string* stopped = nullptr) {
  std::vector<Reported> reported;
  std::optional<std::string> asked;
  HistoryKlineArgs window;
  window.start = "2024-06-01";
  window.end = "2024-06-02";
  window.ktype = KLType::K_1M;
  HistoryPaging paging(window,
                       [&](const HistoryProgress& p) {
                         reported.push_back({p.pages, p.bars, p.window_end, asked});
                       });
  for (const auto& [key, rows] : pages) {
    const HistoryKlineArgs* args = paging.next_request();
    if (!args) break;
    asked = args->page_req_key;
    paging.take_answer(RET_OK, key, rows);
  }
  EXPECT_EQ(paging.next_request(), nullptr);
  if (stopped) *stopped = paging.stopped();
  return reported;
}

TEST(HistoryPagingTest, EachPageKeptIsReportedWithWhatCameSoFar) {
  EXPECT_EQ(page_through({{"a", 500}, {"b", 0}, {std::nullopt, 120}}),
            (std::vector<Reported>{{1, 500, false, std::nullopt},
                                   {2, 500, false, "a"},
                                   {3, 620, true, "b"}}));
  // A page whose key was given before is neither kept nor reported.
  std::string stopped;
  EXPECT_EQ(page_through({{"a", 500}, {"b", 500}, {"a", 500}, {std::nullopt, 1}}, &stopped),
            (std::vector<Reported>{{1, 500, false, std::nullopt}, {2, 1000, false, "a"}}));
  EXPECT_EQ(stopped, "the broker gave a page key it had given before, after 3 pages");
}

TEST(HistoryPagingTest, ARefusalOrAnUnansweredRequestEndsThePaging) {
  HistoryPaging refused({});
  ASSERT_NE(refused.next_request(), nullptr);
  EXPECT_FALSE(refused.take_answer(RET_ERROR, "a", 0));
  EXPECT_EQ(refused.next_request(), nullptr);
  EXPECT_EQ(refused.stopped(), "");

  HistoryPaging unanswered({});
  ASSERT_NE(unanswered.next_request(), nullptr);
  EXPECT_EQ(unanswered.next_request(), nullptr);
  EXPECT_FALSE(unanswered.take_answer(RET_OK, "a", 10));
}

}  // namespace
}  // namespace futu
