/*
 * Takes the cell at the cursor when the name matches there, and otherwise asks the table by name.
 */
#include "row_cells.h"

namespace quayside {

const futu::Cell& RowCells::operator[](std::string_view column) {
  const auto& names = table_.column_names();
  if (next_ < names.size() && names[next_] == column) {
    const auto cells = table_.column_at(next_++);
    if (row_ < cells.size()) return cells[row_];
  }
  return table_.iat(row_, column);
}

}  // namespace quayside
