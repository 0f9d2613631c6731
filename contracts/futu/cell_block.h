// SPDX-License-Identifier: Apache-2.0
// The cells of a table in one block of memory, column after column, each
// column with room for the same number of rows; every cell made, all
// destroyed with the block. A value: any thread, as long as no thread
// changes a block that another is reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "futu/cell.h"

namespace futu {

// Frees memory that held cells without destroying any: whoever made cells
// in it destroys them first.
struct FreeCellMemory {
  void operator()(Cell* cells) const noexcept { ::operator delete(cells); }
};

// Memory for cells, none of them made.
using CellMemory = std::unique_ptr<Cell, FreeCellMemory>;

// One allocation for a table: room for `columns` columns of `rows` cells,
// none of them made, then for each column a count of the cells made in it
// (0) and a mark of whether it may hold a cell that needs destruction (0).
// Throws std::bad_alloc.
CellMemory allocate_cells(size_t columns, size_t rows);

// The counts and the marks of memory that allocate_cells(columns, rows)
// gave.
inline size_t* made_counts(Cell* memory, size_t columns, size_t rows) noexcept {
  return reinterpret_cast<size_t*>(memory + columns * rows);
}
inline uint8_t* owning_marks(Cell* memory, size_t columns, size_t rows) noexcept {
  return reinterpret_cast<uint8_t*>(made_counts(memory, columns, rows) + columns);
}

// Whether destroying `cell` does anything, so that a column of cells that
// own nothing can be freed without a pass over it.
inline bool needs_destruction(const Cell& cell) noexcept { return cell.owns_memory(); }

class CellBlock {
 public:
  CellBlock() noexcept = default;
  // `columns` columns of `rows` none cells. Throws std::bad_alloc.
  CellBlock(size_t columns, size_t rows);
  // Takes `memory` from allocate_cells(columns, rows), in which the caller
  // has made every cell and marked each column that holds a cell needing
  // destruction.
  CellBlock(CellMemory memory, size_t columns, size_t rows) noexcept
      : memory_(std::move(memory)), columns_(columns), rows_(rows) {}

  CellBlock(const CellBlock& other);
  CellBlock(CellBlock&& other) noexcept
      : memory_(std::move(other.memory_)),
        columns_(std::exchange(other.columns_, 0)),
        rows_(std::exchange(other.rows_, 0)) {}
  // Copies or takes `other`; a failed copy leaves this block unchanged.
  CellBlock& operator=(CellBlock other) noexcept {
    std::swap(memory_, other.memory_);
    std::swap(columns_, other.columns_);
    std::swap(rows_, other.rows_);
    return *this;
  }
  // Inline: a push's table is destroyed once per push, and a moved-from
  // block has no column to look at.
  ~CellBlock() {
    // A column of cells that own nothing is freed without a pass over it:
    // for a table larger than the caches, that pass would read it all from
    // memory once more.
    const uint8_t* marks = owning_marks(memory_.get(), columns_, rows_);
    for (size_t c = 0; c < columns_; ++c) {
      if (marks[c]) std::destroy_n(memory_.get() + c * rows_, rows_);
    }
  }

  size_t rows() const noexcept { return rows_; }

  // The cells of the column at `position` (below the column count).
  const Cell* column(size_t position) const noexcept { return memory_.get() + position * rows_; }
  // The same, for a writer: the column may hold anything afterwards.
  Cell* writable_column(size_t position) noexcept {
    owning_marks(memory_.get(), columns_, rows_)[position] = 1;
    return memory_.get() + position * rows_;
  }

 private:
  CellMemory memory_;
  size_t columns_ = 0;
  size_t rows_ = 0;
};

}  // namespace futu
