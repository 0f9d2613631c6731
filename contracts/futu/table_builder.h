// SPDX-License-Identifier: Apache-2.0
// A table whose cells are made where they stay, in the table's own
// column-after-column order, without making each cell first as a none cell
// to be overwritten: for decoders and joins. Each column is filled in row
// order, the columns in any order (a join goes page by page). Until build()
// hands them to the table, the builder owns the cells it has made and
// destroys exactly those, also when a cell's making throws. One thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "futu/cell.h"
#include "futu/cell_block.h"
#include "futu/table.h"

namespace futu {

class TableBuilder {
 public:
  // Room for `rows` rows of these columns, no cell made. Throws
  // std::bad_alloc.
  TableBuilder(std::vector<std::string> columns, size_t rows);
  // The same for a list of names the table shares (none: no columns).
  TableBuilder(ColumnNames columns, size_t rows);
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;
  ~TableBuilder() {
    if (memory_) destroy_made();  // no memory once handed to a table
  }

  size_t column_count() const { return columns_; }
  size_t row_count() const { return rows_; }

  // Makes the next cell of the column at `position` (below column_count())
  // from `args`, as Cell's constructors take them. Throws futu::TypeError
  // when the column is full, and whatever the cell's making throws; the
  // builder then holds what it held before.
  template <class... Args>
  Cell& emplace(size_t position, Args&&... args) {
    // Read before the cell is made: its bytes may alias the counts, so a
    // read after it would be a reload.
    size_t& made = made_[position];
    const size_t count = made;
    if (count >= rows_) column_full(position);
    uint8_t& owning = owning_[position];
    Cell* cell = std::construct_at(memory_.get() + position * rows_ + count,
                                   std::forward<Args>(args)...);
    made = count + 1;
    if (needs_destruction(*cell)) owning = 1;
    return *cell;
  }

  // Moves `cells` in as the next cells of the column at `position` (below
  // column_count()), leaving them moved from. Throws futu::TypeError when
  // they do not fit, and whatever a cell's making throws; the builder then
  // holds what it held before.
  void append_moved(size_t position, std::span<Cell> cells) {
    Cell* end = room(position, cells.size());
    std::uninitialized_move(cells.begin(), cells.end(), end);
    made_[position] += cells.size();
    // Once one cell of the column needs destruction, the rest need not be
    // looked at.
    if (!owning_[position]) {
      owning_[position] = std::any_of(end, end + cells.size(), needs_destruction);
    }
  }
  // Makes `count` none cells next in the column at `position`. Throws
  // futu::TypeError, making none, when they do not fit.
  void append_none(size_t position, size_t count) {
    Cell* end = room(position, count);
    std::uninitialized_value_construct_n(end, count);
    made_[position] += count;
  }

  // The table of the cells made, its rows labelled by `index`; the builder
  // is left holding none. Throws futu::TypeError, handing nothing over,
  // unless `index` has a label for each row and every column is full.
  Table build(std::vector<int64_t> index) &&;

 private:
  [[noreturn]] void column_full(size_t position) const;
  // Destroys the cells made so far.
  void destroy_made() noexcept;
  // Where the column at `position` ends, after checking that it has room
  // for `count` more cells.
  Cell* room(size_t position, size_t count) const {
    if (count > rows_ - made_[position]) column_full(position);
    return memory_.get() + position * rows_ + made_[position];
  }

  ColumnNames names_;
  size_t columns_;
  size_t rows_;
  // The cells of column c at [c * rows_, c * rows_ + made_[c]); made_ and
  // owning_ (see CellBlock) lie in the same memory, after the cells.
  CellMemory memory_;
  size_t* made_;
  uint8_t* owning_;
};

}  // namespace futu
