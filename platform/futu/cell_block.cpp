#include "futu/cell_block.h"

#include <limits>
#include <new>
#include <utility>

namespace futu {

// operator new's memory is aligned for any ordinary type.
static_assert(alignof(Cell) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

void FreeCellMemory::operator()(Cell* cells) const noexcept { ::operator delete(cells); }

CellMemory allocate_cells(size_t columns, size_t rows) {
  // Divided, not multiplied, so that no count wraps round.
  const size_t most = std::numeric_limits<size_t>::max() / sizeof(Cell);
  if (rows != 0 && columns > most / rows) throw std::bad_alloc();
  return CellMemory(static_cast<Cell*>(::operator new(columns * rows * sizeof(Cell))));
}

CellBlock::CellBlock(size_t columns, size_t rows)
    : memory_(allocate_cells(columns, rows)), rows_(rows), owning_(columns, 0) {
  std::uninitialized_value_construct_n(memory_.get(), columns * rows);
}

CellBlock::CellBlock(const CellBlock& other)
    : memory_(allocate_cells(other.owning_.size(), other.rows_)),
      rows_(other.rows_),
      owning_(other.owning_) {
  // A copy that throws destroys the cells it made; memory_ frees the rest.
  std::uninitialized_copy_n(other.memory_.get(), owning_.size() * rows_, memory_.get());
}

CellBlock::CellBlock(CellBlock&& other) noexcept
    : memory_(std::move(other.memory_)),
      rows_(std::exchange(other.rows_, 0)),
      owning_(std::move(other.owning_)) {
  other.owning_.clear();
}

CellBlock& CellBlock::operator=(CellBlock other) noexcept {
  std::swap(memory_, other.memory_);
  std::swap(rows_, other.rows_);
  std::swap(owning_, other.owning_);
  return *this;
}

CellBlock::~CellBlock() {
  // A column of cells that own nothing is freed without a pass over it: for
  // a table larger than the caches, that pass would read it all from memory
  // once more.
  for (size_t c = 0; c < owning_.size(); ++c) {
    if (owning_[c]) std::destroy_n(memory_.get() + c * rows_, rows_);
  }
}

}  // namespace futu
