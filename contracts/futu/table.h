// The SDK's result and push table: rows in order, named columns, each row
// with an integer label (0, 1, ... for a fresh table; joined and trimmed
// tables keep the labels their rows came with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "futu/cell.h"

namespace futu {

class Table {
 public:
  Table() = default;
  // A table with these columns and no rows.
  explicit Table(std::vector<std::string> columns);

  size_t row_count() const { return index_.size(); }
  size_t column_count() const { return names_.size(); }
  bool empty() const { return index_.empty(); }
  const std::vector<std::string>& column_names() const { return names_; }
  const std::vector<int64_t>& index() const { return index_; }
  bool has_column(std::string_view name) const;

  // Appends a row whose cells are given in column order; its label is the
  // row count before it. Throws futu::TypeError when the number of cells
  // differs from the number of columns.
  void add_row(std::vector<Cell> cells);

  // The cells of one column, in row order. Throws futu::KeyError "'<name>'".
  const std::vector<Cell>& column(std::string_view name) const;

  // The cell in `column` at row position `pos`. Throws futu::KeyError for a
  // missing column or a position past the end.
  const Cell& iat(size_t pos, std::string_view column) const;

  // The cell in `column` of the first row labelled `label`. Throws
  // futu::KeyError for a missing column or label.
  const Cell& at(int64_t label, std::string_view column) const;

  // The last `n` rows (all of them when there are fewer), labels kept.
  Table tail(size_t n) const;

  // Only the named columns, in the given order. Throws futu::KeyError for a
  // missing column.
  Table select(const std::vector<std::string>& columns) const;

  // The rows of every table one after another, in order, labels kept. The
  // columns are those of all tables in order of first appearance; a table
  // lacking a column contributes none cells to it.
  static Table concat(const std::vector<Table>& tables);

  // One line: "Table(2 rows) [code, price] ..."; the rows follow, one per
  // line, when `with_rows`.
  std::string to_string(bool with_rows = true) const;

  // The column vectors in column order.
  const std::vector<std::vector<Cell>>& columns() const { return cols_; }

  // Direct access for decoders, which must leave as many names as columns,
  // and as many labels as cells in every column: the names, the column
  // vectors in column order, and the row labels.
  std::vector<std::string>& mutable_column_names() { return names_; }
  std::vector<std::vector<Cell>>& mutable_columns() { return cols_; }
  std::vector<int64_t>& mutable_index() { return index_; }

  friend bool operator==(const Table&, const Table&) = default;

 private:
  int find(std::string_view name) const;  // -1 when absent

  std::vector<std::string> names_;
  std::vector<std::vector<Cell>> cols_;
  std::vector<int64_t> index_;
};

}  // namespace futu
