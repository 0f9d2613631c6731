// SPDX-License-Identifier: Apache-2.0
// RowCells gives exactly the cells Table::iat gives, whatever order the
// columns are read in, duplicate names included.
#include "row_cells.h"

#include <string>
#include <vector>

#include "futu/errors.h"
#include "gtest/gtest.h"

namespace quayside {
namespace {

// Checks RowCells against Table::iat on small two-row tables whose cells name their own column,
// row and position. Columns a, b, a give "a@0#0", "b@0#1" and "a@0#2" in row 0, so two columns of
// one name still hold different text.
futu::Table two_rows(std::vector<std::string> columns) {
  futu::Table table(columns);
  std::vector<futu::Cell> first, second;
  for (const std::string& name : columns) {
    first.emplace_back(name + "@0#" + std::to_string(first.size()));
    second.emplace_back(name + "@1#" + std::to_string(second.size()));
  }
  table.add_row(std::move(first));
  table.add_row(std::move(second));
  return table;
}

TEST(RowCellsTest, EveryReadingOrderGivesTheCellsOfIat) {
  struct Case {
    const char* what;
    std::vector<std::string> columns;
    std::vector<std::string> reads;
  };
  // In "in order after a miss", close does not match at position 1 and goes through iat without
  // moving the reader on, so open is still found at position 1.
  const std::vector<Case> cases = {
      {"the table's order", {"code", "open", "close"}, {"code", "open", "close"}},
      {"a column skipped", {"code", "open", "close"}, {"code", "close"}},
      {"out of order", {"code", "open", "close"}, {"close", "code", "open"}},
      {"in order after a miss", {"code", "open", "close", "high"}, {"code", "close", "open", "high"}},
      {"a duplicate name read in order", {"a", "b", "a"}, {"a", "b"}},
      {"a duplicate name read after it", {"b", "a", "a"}, {"b", "a"}},
      {"a duplicate name read first", {"a", "b", "a", "c"}, {"b", "a", "c"}},
  };
  for (const Case& c : cases) {
    const futu::Table table = two_rows(c.columns);
    for (size_t row = 0; row < 2; ++row) {
      RowCells cells(table, row);
      for (const std::string& name : c.reads) {
        // Addresses are compared, not values, so a copy or an equal cell elsewhere would fail.
        EXPECT_EQ(&cells[name], &table.iat(row, name))
            << c.what << ", row " << row << ", column " << name;
      }
    }
  }
}

TEST(RowCellsTest, AMissingColumnOrRowFailsAsIatDoes) {
  const futu::Table table = two_rows({"code", "open"});
  RowCells in_order(table, 0);
  EXPECT_THROW(in_order["close"], futu::KeyError);
  RowCells past_the_end(table, 2);
  // The name matches the first column here, but row 2 is past rows 0 and 1, so the read falls
  // through to iat, which throws.
  EXPECT_THROW(past_the_end["code"], futu::KeyError);
}

}  // namespace
}  // namespace quayside
