// SPDX-License-Identifier: Apache-2.0
// last_rows gives what concat, tail and select give, pages without a column
// and trimming across page boundaries included, and frees the pages it has
// read.
#include "history_join.h"

#include <string>
#include <vector>

#include "futu/errors.h"
#include "gtest/gtest.h"

namespace quayside {
namespace {

// A page of `rows` rows with these columns; every cell names its page, row
// and column, and the labels start at `first_label`.
futu::Table page(int number, std::vector<std::string> columns, int rows,
                 int64_t first_label = 0) {
  std::vector<int64_t> labels;
  for (int r = 0; r < rows; ++r) labels.push_back(first_label + r);
  std::vector<futu::Cell> cells;
  for (const std::string& name : columns) {
    for (int r = 0; r < rows; ++r) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
      // about the same text made with operator+.
      std::string text = "p";
      text.append(std::to_string(number)).append("r").append(std::to_string(r));
      text.append(name).append("-a-text-longer-than-fifteen");
      cells.emplace_back(std::move(text));
    }
  }
  return futu::Table(std::move(columns), std::move(labels), std::move(cells));
}

TEST(HistoryJoinTest, GivesWhatConcatTailAndSelectGive) {
  struct Case {
    const char* what;
    std::vector<futu::Table> pages;
    size_t n;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"all rows of two pages", {page(0, {"a", "b"}, 3), page(1, {"a", "b"}, 2)}, 5, {"b", "a"}},
      {"trimmed inside the first page", {page(0, {"a", "b"}, 3), page(1, {"a", "b"}, 2)}, 4, {"a"}},
      {"trimmed to the last page only", {page(0, {"a"}, 3), page(1, {"a"}, 2)}, 2, {"a"}},
      {"more asked than there are", {page(0, {"a"}, 2)}, 10, {"a"}},
      {"a page without a column", {page(0, {"a", "b"}, 2), page(1, {"a"}, 2), page(2, {"b", "a"}, 1)}, 4, {"a", "b"}},
      {"labels kept", {page(0, {"a"}, 2, 40), page(1, {"a"}, 2, 7)}, 3, {"a"}},
      {"an empty page between", {page(0, {"a"}, 2), page(1, {"a"}, 0), page(2, {"a"}, 2)}, 3, {"a"}},
      {"nothing asked", {page(0, {"a"}, 2)}, 0, {"a"}},
      {"a column only a later page has", {page(0, {"a"}, 2), page(1, {"b", "a"}, 2)}, 3, {"b", "a"}},
      {"the kept rows start in a middle page",
       {page(0, {"a", "b"}, 2), page(1, {"a", "b"}, 3), page(2, {"a", "b"}, 2)}, 4, {"b", "a"}},
      {"the trimmed pages lack a column", {page(0, {"a"}, 3), page(1, {"a", "b"}, 2)}, 2, {"a", "b"}},
  };
  for (const Case& c : cases) {
    const futu::Table expected =
        futu::Table::concat(c.pages).tail(c.n).select(c.columns);
    std::vector<futu::Table> pages = c.pages;
    EXPECT_EQ(last_rows(std::move(pages), c.n, c.columns), expected) << c.what;
    // Each page is freed once its rows are out.
    EXPECT_EQ(row_count(pages), 0u) << c.what;
    EXPECT_EQ(row_count(c.pages), futu::Table::concat(c.pages).row_count()) << c.what;
  }
}

TEST(HistoryJoinTest, AColumnNoPageHasFailsAsSelectDoes) {
  const std::vector<futu::Table> given = {page(0, {"a"}, 2), page(1, {"a"}, 1)};
  std::vector<futu::Table> pages = given;
  try {
    last_rows(std::move(pages), 2, {"a", "volume", "close"});
    FAIL() << "no error";
  } catch (const futu::KeyError& error) {
    EXPECT_STREQ(error.what(), "'volume'");
  }
  EXPECT_EQ(pages, given);
}

}  // namespace
}  // namespace quayside
