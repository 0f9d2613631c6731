#include "history_join.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "futu/errors.h"

namespace quayside {

namespace {

// The position of the first column named `name`, or none.
std::optional<size_t> column_of(const futu::Table& table, const std::string& name) {
  const auto& names = table.column_names();
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<size_t>(found - names.begin());
}

bool any_page_has(const std::vector<futu::Table>& pages, const std::string& name) {
  return std::any_of(pages.begin(), pages.end(), [&](const futu::Table& page) {
    return column_of(page, name).has_value();
  });
}

}  // namespace

size_t row_count(const std::vector<futu::Table>& pages) {
  size_t rows = 0;
  for (const futu::Table& page : pages) rows += page.row_count();
  return rows;
}

futu::Table last_rows(std::vector<futu::Table>&& pages, size_t n,
                      const std::vector<std::string>& columns) {
  for (const std::string& name : columns) {
    if (!any_page_has(pages, name)) throw futu::KeyError("'" + name + "'");
  }
  const size_t total = row_count(pages);
  const size_t kept = std::min(n, total);
  // The first row each page keeps: rows before the last `kept` (counted over
  // all pages) are trimmed away.
  std::vector<size_t> first_kept;
  first_kept.reserve(pages.size());
  size_t skip = total - kept;
  for (const futu::Table& page : pages) {
    first_kept.push_back(std::min(skip, page.row_count()));
    skip -= first_kept.back();
  }
  std::vector<int64_t> labels;
  labels.reserve(kept);
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& index = pages[p].index();
    labels.insert(labels.end(), index.begin() + static_cast<ptrdiff_t>(first_kept[p]),
                  index.end());
  }
  // Column after column, as the table holds them, each cell moved once.
  std::vector<futu::Cell> cells;
  cells.reserve(columns.size() * kept);
  for (const std::string& name : columns) {
    for (size_t p = 0; p < pages.size(); ++p) {
      const size_t rows = pages[p].row_count() - first_kept[p];
      const std::optional<size_t> source = column_of(pages[p], name);
      if (!source) {
        cells.resize(cells.size() + rows);
        continue;
      }
      const auto moved = pages[p].mutable_column(*source).subspan(first_kept[p]);
      cells.insert(cells.end(), std::make_move_iterator(moved.begin()),
                   std::make_move_iterator(moved.end()));
    }
  }
  return futu::Table(columns, std::move(labels), std::move(cells));
}

}  // namespace quayside
