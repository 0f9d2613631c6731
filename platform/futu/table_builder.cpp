#include "futu/table_builder.h"

#include <algorithm>

#include "futu/errors.h"

namespace futu {

TableBuilder::TableBuilder(std::vector<std::string> columns, size_t rows)
    : names_(std::move(columns)),
      rows_(rows),
      memory_(allocate_cells(names_.size(), rows)),
      made_(names_.size(), 0),
      owning_(names_.size(), 0) {}

TableBuilder::~TableBuilder() {
  for (size_t c = 0; c < made_.size(); ++c) std::destroy_n(memory_.get() + c * rows_, made_[c]);
}

Table TableBuilder::build(std::vector<int64_t> index) && {
  if (index.size() != rows_) {
    throw TypeError(std::to_string(index.size()) + " labels for " + std::to_string(rows_) +
                    " rows");
  }
  const auto short_column = std::find_if(made_.begin(), made_.end(),
                                         [this](size_t made) { return made != rows_; });
  if (short_column != made_.end()) {
    throw TypeError("column " + names_[static_cast<size_t>(short_column - made_.begin())] +
                    " has " + std::to_string(*short_column) + " of " + std::to_string(rows_) +
                    " cells");
  }
  // From here on the cells are the block's: the builder destroys none.
  made_.clear();
  CellBlock cells(std::move(memory_), rows_, std::move(owning_));
  return Table::of_block(std::move(names_), std::move(index), std::move(cells));
}

void TableBuilder::column_full(size_t position) const {
  throw TypeError("column " + names_[position] + " has no room for more than its " +
                  std::to_string(rows_) + " cells");
}

}  // namespace futu
