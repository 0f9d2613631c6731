// The cells of a table in one block of memory, every one of them made, all
// destroyed with the block. A value: any thread, as long as no thread
// changes a block that another is reading.
#pragma once

#include <cstddef>
#include <memory>

#include "futu/cell.h"

namespace futu {

// Frees memory that held cells without destroying any: whoever made cells
// in it destroys them first.
struct FreeCellMemory {
  void operator()(Cell* cells) const noexcept;
};

// Memory for cells, none of them made.
using CellMemory = std::unique_ptr<Cell, FreeCellMemory>;

// Memory for `count` cells, none of them made. Throws std::bad_alloc.
CellMemory allocate_cells(size_t count);

class CellBlock {
 public:
  CellBlock() noexcept = default;
  // `count` none cells. Throws std::bad_alloc.
  explicit CellBlock(size_t count);
  // Takes `memory`, whose first `count` cells the caller has made.
  CellBlock(CellMemory memory, size_t count) noexcept
      : memory_(std::move(memory)), size_(count) {}

  CellBlock(const CellBlock& other);
  CellBlock(CellBlock&& other) noexcept;
  // Copies or takes `other`; a failed copy leaves this block unchanged.
  CellBlock& operator=(CellBlock other) noexcept;
  ~CellBlock();

  Cell* data() noexcept { return memory_.get(); }
  const Cell* data() const noexcept { return memory_.get(); }
  size_t size() const noexcept { return size_; }

 private:
  CellMemory memory_;
  size_t size_ = 0;
};

}  // namespace futu
