// SPDX-License-Identifier: Apache-2.0
#include "futu/table_builder.h"

#include <algorithm>

#include "futu/errors.h"

namespace futu {

// Makes the cells of a fixed number of rows in place and hands them to a Table without copying
// them. The cells, the count made in each column and the owning marks are all reached from one
// allocation. Until build succeeds the builder owns the cells made so far.
TableBuilder::TableBuilder(std::vector<std::string> columns, size_t rows)
    : TableBuilder(std::make_shared<const std::vector<std::string>>(std::move(columns)), rows) {}

// Each member is computed from those before it, so their declaration order matters. Null names
// count as no columns.
TableBuilder::TableBuilder(ColumnNames columns, size_t rows)
    : names_(std::move(columns)),
      columns_(names_ ? names_->size() : 0),
      rows_(rows),
      memory_(allocate_cells(columns_, rows)),
      made_(made_counts(memory_.get(), columns_, rows)),
      owning_(owning_marks(memory_.get(), columns_, rows)) {}

void TableBuilder::destroy_made() noexcept {
  // Column c starts at c * rows_; only its first made_[c] cells exist.
  for (size_t c = 0; c < columns_; ++c) std::destroy_n(memory_.get() + c * rows_, made_[c]);
}

Table TableBuilder::build(std::vector<int64_t> index) && {
  // Every check comes before the first move, so a throw leaves the cells with the builder.
  if (index.size() != rows_) {
    throw TypeError(std::to_string(index.size()) + " labels for " + std::to_string(rows_) +
                    " rows");
  }
  const size_t* short_column = std::find_if(made_, made_ + columns_,
                                            [this](size_t made) { return made != rows_; });
  if (short_column != made_ + columns_) {
    throw TypeError("column " + (*names_)[static_cast<size_t>(short_column - made_)] + " has " +
                    std::to_string(*short_column) + " of " + std::to_string(rows_) + " cells");
  }
  // From here on the cells are the block's: the builder destroys none.
  CellBlock cells(std::move(memory_), columns_, rows_);
  return Table::of_block(std::move(names_), std::move(index), std::move(cells));
}

void TableBuilder::column_full(size_t position) const {
  throw TypeError("column " + (*names_)[position] + " has no room for more than its " +
                  std::to_string(rows_) + " cells");
}

}  // namespace futu
