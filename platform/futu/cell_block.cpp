#include "futu/cell_block.h"

#include <limits>
#include <new>
#include <utility>

namespace futu {

// operator new's memory is aligned for any ordinary type.
static_assert(alignof(Cell) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

void FreeCellMemory::operator()(Cell* cells) const noexcept { ::operator delete(cells); }

CellMemory allocate_cells(size_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(Cell)) throw std::bad_alloc();
  return CellMemory(static_cast<Cell*>(::operator new(count * sizeof(Cell))));
}

CellBlock::CellBlock(size_t count) : memory_(allocate_cells(count)), size_(count) {
  std::uninitialized_value_construct_n(memory_.get(), count);
}

CellBlock::CellBlock(const CellBlock& other)
    : memory_(allocate_cells(other.size_)), size_(other.size_) {
  // A copy that throws destroys the cells it made; memory_ frees the rest.
  std::uninitialized_copy_n(other.memory_.get(), other.size_, memory_.get());
}

CellBlock::CellBlock(CellBlock&& other) noexcept
    : memory_(std::move(other.memory_)), size_(std::exchange(other.size_, 0)) {}

CellBlock& CellBlock::operator=(CellBlock other) noexcept {
  std::swap(memory_, other.memory_);
  std::swap(size_, other.size_);
  return *this;
}

CellBlock::~CellBlock() { std::destroy_n(memory_.get(), size_); }

}  // namespace futu
