#include "futu/table.h"

#include <cstring>
#include <unordered_map>

#include "futu/errors.h"

namespace futu {
namespace {

[[noreturn]] void missing_column(std::string_view name) {
  throw KeyError("'" + std::string(name) + "'");
}

}  // namespace

Table::Table(std::vector<std::string> columns)
    : names_(std::move(columns)), cols_(names_.size()) {}

bool Table::has_column(std::string_view name) const { return find(name) >= 0; }

void Table::add_row(std::vector<Cell> cells) {
  if (cells.size() != cols_.size()) {
    throw TypeError("row of " + std::to_string(cells.size()) + " cells for " +
                    std::to_string(cols_.size()) + " columns");
  }
  for (size_t c = 0; c < cells.size(); ++c) cols_[c].push_back(std::move(cells[c]));
  index_.push_back(static_cast<int64_t>(index_.size()));
}

const std::vector<Cell>& Table::column(std::string_view name) const {
  int c = find(name);
  if (c < 0) missing_column(name);
  return cols_[static_cast<size_t>(c)];
}

const Cell& Table::iat(size_t pos, std::string_view column_name) const {
  const auto& col = column(column_name);
  if (pos >= col.size()) throw KeyError(std::to_string(pos));
  return col[pos];
}

const Cell& Table::at(int64_t label, std::string_view column_name) const {
  const auto& col = column(column_name);
  for (size_t pos = 0; pos < index_.size(); ++pos) {
    if (index_[pos] == label) return col[pos];
  }
  throw KeyError(std::to_string(label));
}

Table Table::tail(size_t n) const {
  size_t first = index_.size() > n ? index_.size() - n : 0;
  Table out(names_);
  for (size_t c = 0; c < cols_.size(); ++c) {
    out.cols_[c].assign(cols_[c].begin() + static_cast<ptrdiff_t>(first), cols_[c].end());
  }
  out.index_.assign(index_.begin() + static_cast<ptrdiff_t>(first), index_.end());
  return out;
}

Table Table::select(const std::vector<std::string>& columns) const {
  Table out(columns);
  for (size_t c = 0; c < columns.size(); ++c) out.cols_[c] = column(columns[c]);
  out.index_ = index_;
  return out;
}

Table Table::concat(const std::vector<Table>& tables) {
  Table out;
  std::unordered_map<std::string, size_t> position;
  for (const auto& t : tables) {
    for (const auto& name : t.names_) {
      if (position.emplace(name, out.names_.size()).second) out.names_.push_back(name);
    }
  }
  out.cols_.resize(out.names_.size());
  for (const auto& t : tables) {
    for (size_t c = 0; c < out.names_.size(); ++c) {
      int src = t.find(out.names_[c]);
      auto& col = out.cols_[c];
      if (src < 0) {
        col.resize(col.size() + t.row_count());
      } else {
        const auto& from = t.cols_[static_cast<size_t>(src)];
        col.insert(col.end(), from.begin(), from.end());
      }
    }
    out.index_.insert(out.index_.end(), t.index_.begin(), t.index_.end());
  }
  return out;
}

std::string Table::to_string(bool with_rows) const {
  // Appended piece by piece: g++ 12 at -O3 misreads "literal" + temporary
  // as an overlapping copy (-Wrestrict).
  std::string s = "Table(";
  s += std::to_string(row_count());
  s += " rows) [";
  for (size_t c = 0; c < names_.size(); ++c) {
    if (c) s += ", ";
    s += names_[c];
  }
  s += "]";
  if (!with_rows) return s;
  for (size_t r = 0; r < index_.size(); ++r) {
    s += '\n';
    s += std::to_string(index_[r]);
    s += ':';
    for (const auto& col : cols_) {
      s += ' ';
      s += col[r].to_string();
    }
  }
  return s;
}

int Table::find(std::string_view name) const {
  // Every push read looks its columns up by name, and many names share a
  // length ("open_price", "high_price"): the first byte rules most of them
  // out before the library's compare is called.
  for (size_t c = 0; c < names_.size(); ++c) {
    const std::string& candidate = names_[c];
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
