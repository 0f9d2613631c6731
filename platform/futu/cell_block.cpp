// SPDX-License-Identifier: Apache-2.0
#include "futu/cell_block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace futu {

// operator new's memory is aligned for any ordinary type, and the counts
// after the cells stay aligned.
static_assert(alignof(Cell) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(sizeof(Cell) % alignof(size_t) == 0);

namespace {

// Per column: its count and its mark.
constexpr size_t kColumnBytes = sizeof(size_t) + sizeof(uint8_t);

}  // namespace

CellMemory allocate_cells(size_t columns, size_t rows) {
  // Divided, not multiplied, so that no count wraps round.
  const size_t most = std::numeric_limits<size_t>::max() / (sizeof(Cell) + kColumnBytes);
  if (columns > most || (rows != 0 && columns > most / rows)) throw std::bad_alloc();
  CellMemory memory(static_cast<Cell*>(
      ::operator new(columns * rows * sizeof(Cell) + columns * kColumnBytes)));
  // The counts and the marks lie one after the other: zeroed at once.
  std::memset(made_counts(memory.get(), columns, rows), 0, columns * kColumnBytes);
  return memory;
}

CellBlock::CellBlock(size_t columns, size_t rows)
    : memory_(allocate_cells(columns, rows)), columns_(columns), rows_(rows) {
  std::uninitialized_value_construct_n(memory_.get(), columns * rows);
}

CellBlock::CellBlock(const CellBlock& other)
    : memory_(allocate_cells(other.columns_, other.rows_)),
      columns_(other.columns_),
      rows_(other.rows_) {
  // A copy that throws destroys the cells it made; memory_ frees the rest.
  std::uninitialized_copy_n(other.memory_.get(), columns_ * rows_, memory_.get());
  const uint8_t* marks = owning_marks(other.memory_.get(), columns_, rows_);
  std::copy_n(marks, columns_, owning_marks(memory_.get(), columns_, rows_));
}

}  // namespace futu
