// SPDX-License-Identifier: Apache-2.0
#include "futu/table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "futu/errors.h"
#include "futu/table_builder.h"

namespace futu {
namespace {

// Keeps a table as shared column names, one label per row and a block of cells laid out column
// after column. The block may have room for more rows than are filled, so the number of labels is
// the row count and reads are cut to it. The cells constructor, tail, select and concat fill a
// TableBuilder and take the table it builds, which comes back through of_block. Lookups by name go
// through find.
[[noreturn]] void missing_column(std::string_view name) {
  throw KeyError("'" + std::string(name) + "'");
}

// Copies the rows of `table`'s column at `from` from row `first` on to the
// end of `builder`'s column at `to`: what tail, select and concat keep.
void copy_rows(const Table& table, size_t from, size_t first, TableBuilder& builder, size_t to) {
  // emplace appends, so calls for the same `to` stack up in order, as concat needs. A `first`
  // equal to the row count copies nothing; a larger one is not allowed by subspan.
  for (const Cell& cell : table.column_at(from).subspan(first)) builder.emplace(to, cell);
}

// The table of `cells`, column after column, each moved once.
Table moved_in(std::vector<std::string> columns, std::vector<int64_t> index,
               std::vector<Cell> cells) {
  // Divided, not multiplied, so that no count wraps round to a match.
  const size_t rows = index.size();
  // Seven cells for 2 columns of 3 rows fail on the remainder, and eight on 8 / 2 = 4. Without
  // columns only an empty cell list passes, which also keeps the division from a zero divisor.
  if (columns.empty() ? !cells.empty()
                      : cells.size() % columns.size() != 0 || cells.size() / columns.size() != rows) {
    throw TypeError(std::to_string(cells.size()) + " cells for " +
                    std::to_string(columns.size()) + " columns of " + std::to_string(rows) +
                    " rows");
  }
  TableBuilder builder(std::move(columns), rows);
  // `columns` has been moved from by now, so the count comes from the builder.
  for (size_t c = 0; c < builder.column_count(); ++c) {
    builder.append_moved(c, std::span(cells).subspan(c * rows, rows));
  }
  return std::move(builder).build(std::move(index));
}

}  // namespace

// cells_ takes its width from names_, so names_ has to be declared before it in the class. The
// block starts with no room; the first add_row makes some.
Table::Table(std::vector<std::string> columns)
    : names_(std::make_shared<const std::vector<std::string>>(std::move(columns))),
      cells_(names_->size(), 0) {}

Table::Table(std::vector<std::string> columns, std::vector<int64_t> index,
             std::vector<Cell> cells)
    : Table(moved_in(std::move(columns), std::move(index), std::move(cells))) {}

// Takes the parts as they are and checks nothing: the caller must have matched the names, labels
// and cells, as TableBuilder::build does before it calls.
Table Table::of_block(ColumnNames columns, std::vector<int64_t> index,
                      CellBlock cells) noexcept {
  Table table;
  table.names_ = std::move(columns);
  table.cells_ = std::move(cells);
  table.index_ = std::move(index);
  return table;
}

bool Table::has_column(std::string_view name) const { return find(name) >= 0; }

std::optional<size_t> Table::column_position(std::string_view name) const {
  const int c = find(name);
  if (c < 0) return std::nullopt;
  return static_cast<size_t>(c);
}

void Table::add_row(std::vector<Cell> cells) {
  // Checked before anything changes, so a row of the wrong width leaves the table as it was.
  if (cells.size() != column_count()) {
    throw TypeError("row of " + std::to_string(cells.size()) + " cells for " +
                    std::to_string(column_count()) + " columns");
  }
  // Equals the block's room when that is full: from an empty table the room goes 0, 1, 2, 4, 8.
  const size_t row = index_.size();
  // Doubling keeps the moves of the cells amortised constant per row.
  if (row == cells_.rows()) reserve_rows(std::max<size_t>(2 * cells_.rows(), 1));
  // The label is the row's position, whatever the labels before it: after {5, 6} the new row is
  // labelled 2.
  index_.push_back(static_cast<int64_t>(row));
  for (size_t c = 0; c < cells.size(); ++c) {
    cells_.writable_column(c)[row] = std::move(cells[c]);
  }
}

// `rows` must be at least the number of filled rows, as all of those are moved. The new block is
// allocated before any cell moves. Spans and references taken earlier no longer point at the
// table's cells.
void Table::reserve_rows(size_t rows) {
  // Columns times the old room are held already, so twice that cannot wrap.
  CellBlock grown(column_count(), rows);
  for (size_t c = 0; c < column_count(); ++c) {
    Cell* from = cells_.writable_column(c);
    std::move(from, from + index_.size(), grown.writable_column(c));
  }
  cells_ = std::move(grown);
}

std::span<const Cell> Table::column(std::string_view name) const {
  int c = find(name);
  if (c < 0) missing_column(name);
  return column_at(static_cast<size_t>(c));
}

std::span<const Cell> Table::column_at(size_t position) const {
  return {cells_.column(position), index_.size()};
}

// Writes must go through writable_column: a column built of numbers alone is freed without
// destroying its cells, which would leak a text written into it.
std::span<Cell> Table::mutable_column(size_t position) {
  return {cells_.writable_column(position), index_.size()};
}

const Cell& Table::iat(size_t pos, std::string_view column_name) const {
  const auto col = column(column_name);
  if (pos >= col.size()) throw KeyError(std::to_string(pos));
  return col[pos];
}

// Scans the labels from the front, so the first of several equal ones wins: after concat of {0, 1}
// and {0, 1}, label 1 finds position 1 and not 3.
const Cell& Table::at(int64_t label, std::string_view column_name) const {
  const auto col = column(column_name);
  for (size_t pos = 0; pos < index_.size(); ++pos) {
    if (index_[pos] == label) return col[pos];
  }
  throw KeyError(std::to_string(label));
}

Table Table::tail(size_t n) const {
  // Compared before subtracting, as the unsigned difference would wrap for a large n. Five rows
  // and n = 2 give 3, so the rows at positions 3 and 4 stay, with their labels.
  const size_t first = index_.size() > n ? index_.size() - n : 0;
  TableBuilder builder(names_, index_.size() - first);
  for (size_t c = 0; c < column_count(); ++c) copy_rows(*this, c, first, builder, c);
  return std::move(builder).build({index_.begin() + static_cast<ptrdiff_t>(first), index_.end()});
}

Table Table::select(const std::vector<std::string>& columns) const {
  TableBuilder builder(columns, index_.size());
  for (size_t to = 0; to < columns.size(); ++to) {
    int c = find(columns[to]);
    if (c < 0) missing_column(columns[to]);
    copy_rows(*this, static_cast<size_t>(c), 0, builder, to);
  }
  return std::move(builder).build(index_);
}

// The columns are the union of the tables' names in order of first appearance. Labels are carried
// over unchanged, so they may repeat.
Table Table::concat(const std::vector<Table>& tables) {
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> position;
  std::vector<int64_t> index;
  for (const auto& t : tables) {
    for (const auto& name : t.names()) {
      if (position.emplace(name, names.size()).second) names.push_back(name);
    }
    index.insert(index.end(), t.index_.begin(), t.index_.end());
  }
  TableBuilder builder(names, index.size());
  for (size_t to = 0; to < names.size(); ++to) {
    for (const auto& t : tables) {
      int src = t.find(names[to]);
      if (src < 0) {
        // Keeps the rows aligned: with {a, b} of 2 rows and {a, c} of 1 row, c gets two none cells
        // before its own, and b one after its two.
        builder.append_none(to, t.row_count());
      } else {
        copy_rows(t, static_cast<size_t>(src), 0, builder, to);
      }
    }
  }
  return std::move(builder).build(std::move(index));
}

std::string Table::to_string(bool with_rows) const {
  // Appended piece by piece: g++ 12 at -O3 misreads "literal" + temporary
  // as an overlapping copy (-Wrestrict).
  std::string s = "Table(";
  s += std::to_string(row_count());
  s += " rows) [";
  for (size_t c = 0; c < column_count(); ++c) {
    if (c) s += ", ";
    s += names()[c];
  }
  s += "]";
  if (!with_rows) return s;
  for (size_t r = 0; r < index_.size(); ++r) {
    s += '\n';
    s += std::to_string(index_[r]);
    s += ':';
    for (size_t c = 0; c < column_count(); ++c) {
      s += ' ';
      s += column_at(c)[r].to_string();
    }
  }
  return s;
}

bool operator==(const Table& a, const Table& b) {
  // Once the labels match, the row counts do too. Spare room in the blocks plays no part in the
  // comparison.
  if (a.names() != b.names() || a.index_ != b.index_) return false;
  for (size_t c = 0; c < a.column_count(); ++c) {
    if (!std::ranges::equal(a.column_at(c), b.column_at(c))) return false;
  }
  return true;
}

int Table::find(std::string_view name) const {
  // Every push read looks its columns up by name, and many names share a
  // length ("open_price", "high_price"): the first byte rules most of them
  // out before the library's compare is called.
  const auto& names = this->names();
  for (size_t c = 0; c < names.size(); ++c) {
    const std::string& candidate = names[c];
    // The equal sizes keep memcmp within both texts. An empty name is settled first, since it has
    // no first byte and its size less 1 would wrap.
    if (candidate.size() == name.size() &&
        (name.empty() || (candidate[0] == name[0] &&
                          std::memcmp(candidate.data() + 1, name.data() + 1,
                                      name.size() - 1) == 0))) {
      return static_cast<int>(c);
    }
  }
  return -1;
}

}  // namespace futu
