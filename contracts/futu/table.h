// SPDX-License-Identifier: Apache-2.0
// The SDK's result and push table: rows in order, named columns, each row
// with an integer label (0, 1, ... for a fresh table; joined and trimmed
// tables keep the labels their rows came with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "futu/cell.h"
#include "futu/cell_block.h"

namespace futu {

// The column names of tables: one list, never changed once made, shared by
// every table built with it (each push of a kind has the same columns, and
// copying them for every push costs more than the push's cells).
using ColumnNames = std::shared_ptr<const std::vector<std::string>>;

class Table {
 public:
  Table() = default;
  // A table with these columns and no rows.
  explicit Table(std::vector<std::string> columns);
  // A table with these columns, a row for each label of `index`, and
  // `cells` column after column (the first column's cells in row order,
  // then the second's, ...). Throws futu::TypeError when `cells` is not one
  // cell per column and row. Decoders and joins make each cell where it
  // stays with a futu::TableBuilder instead.
  Table(std::vector<std::string> columns, std::vector<int64_t> index,
        std::vector<Cell> cells);

  size_t row_count() const { return index_.size(); }
  size_t column_count() const { return names().size(); }
  bool empty() const { return index_.empty(); }
  const std::vector<std::string>& column_names() const { return names(); }
  const std::vector<int64_t>& index() const { return index_; }
  bool has_column(std::string_view name) const;
  // The position of the first column named `name`, or none.
  std::optional<size_t> column_position(std::string_view name) const;

  // Appends a row whose cells are given in column order; its label is the
  // row count before it. Amortised constant time per cell. Throws
  // futu::TypeError when the number of cells differs from the number of
  // columns; the table is then unchanged.
  void add_row(std::vector<Cell> cells);

  // The cells of one column, in row order; valid until the table is next
  // changed. Throws futu::KeyError "'<name>'".
  std::span<const Cell> column(std::string_view name) const;

  // The cells of the column at `position` (below column_count()), in row
  // order; valid until the table is next changed.
  std::span<const Cell> column_at(size_t position) const;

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

  // In-place access for writers that change what the table holds but not
  // its shape: the cells of the column at `position` (below
  // column_count()).
  std::span<Cell> mutable_column(size_t position);

  // Same names, labels and cells; room kept for rows not yet added does not
  // count.
  friend bool operator==(const Table& a, const Table& b);

 private:
  friend class TableBuilder;
  // The table that takes `cells`, one column for each of `columns` with
  // room for at least the rows of `index`.
  static Table of_block(ColumnNames columns, std::vector<int64_t> index,
                        CellBlock cells) noexcept;

  // No list for a table made without columns.
  const std::vector<std::string>& names() const {
    static const std::vector<std::string> none;
    return names_ ? *names_ : none;
  }

  int find(std::string_view name) const;  // -1 when absent
  // Moves the cells to a buffer with room for `rows` rows in each column.
  void reserve_rows(size_t rows);

  ColumnNames names_;
  // One buffer for every cell, column after column, a column for each name
  // (names_ is declared first for that): the first row_count() cells of
  // each column are the table's; the rest of each column's room is none
  // cells that add_row fills.
  CellBlock cells_;
  std::vector<int64_t> index_;
};

}  // namespace futu
