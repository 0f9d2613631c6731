#include "futu/cell_block.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace futu {

// operator new's memory is aligned for any ordinary type, and the counts
// after the cells stay aligned.
static_assert(alignof(Cell) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(sizeof(Cell) % alignof(size_t) == 0);

void FreeCellMemory::operator()(Cell* cells) const noexcept { ::operator delete(cells); }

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
  std::uninitialized_fill_n(made_counts(memory.get(), columns, rows), columns, size_t{0});
  std::uninitialized_fill_n(owning_marks(memory.get(), columns, rows), columns, uint8_t{0});
  return memory;
}

size_t* made_counts(Cell* memory, size_t columns, size_t rows) noexcept {
  return reinterpret_cast<size_t*>(memory + columns * rows);
}

uint8_t* owning_marks(Cell* memory, size_t columns, size_t rows) noexcept {
  return reinterpret_cast<uint8_t*>(made_counts(memory, columns, rows) + columns);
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

CellBlock::CellBlock(CellBlock&& other) noexcept
    : memory_(std::move(other.memory_)),
      columns_(std::exchange(other.columns_, 0)),
      rows_(std::exchange(other.rows_, 0)) {}

CellBlock& CellBlock::operator=(CellBlock other) noexcept {
  std::swap(memory_, other.memory_);
  std::swap(columns_, other.columns_);
  std::swap(rows_, other.rows_);
  return *this;
}

CellBlock::~CellBlock() {
  // A column of cells that own nothing is freed without a pass over it: for
  // a table larger than the caches, that pass would read it all from memory
  // once more.
  const uint8_t* marks = owning_marks(memory_.get(), columns_, rows_);
  for (size_t c = 0; c < columns_; ++c) {
    if (marks[c]) std::destroy_n(memory_.get() + c * rows_, rows_);
  }
}

}  // namespace futu
