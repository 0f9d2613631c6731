// SPDX-License-Identifier: Apache-2.0
// The cells of one row of a broker table, read by column name.
//
// Pushes arrive with their columns in a fixed order, and a reader that asks
// for them in that order, from the first column on, finds each at the first
// place it looks instead of scanning the names from the front. Any other
// order falls back to the table's own lookup, so every order gives the
// cells Table::iat gives. Pure; one thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "futu/cell.h"
#include "futu/table.h"

namespace quayside {

class RowCells {
 public:
  // `table` must outlive the reader.
  RowCells(const futu::Table& table, size_t row) : table_(table), row_(row) {}

  // The cell in `column` of the row. Each column is asked for at most once
  // per reader. Throws futu::KeyError as Table::iat does. Inline, so that a
  // name known where it is asked for is compared as a constant.
  const futu::Cell& operator[](std::string_view column) {
    const auto& names = table_.column_names();
    if (next_ < names.size() && names[next_] == column) {
      const auto cells = table_.column_at(next_++);
      if (row_ < cells.size()) return cells[row_];
    }
    return table_.iat(row_, column);
  }

 private:
  const futu::Table& table_;
  size_t row_;
  // Every column before `next_` was found here by an earlier read of
  // another name, so a match at `next_` is the first column of its name.
  size_t next_ = 0;
};

}  // namespace quayside
