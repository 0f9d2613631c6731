#include "history_join.h"

#include <algorithm>
#include <optional>
#include <ranges>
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
  futu::Table out(columns, kept);
  auto labels = out.mutable_index();
  size_t first = 0;  // the row of `out` where the page's kept rows start
  // Rows before `skip` (counted over all pages) are trimmed away.
  size_t skip = total - kept;
  for (futu::Table& page : pages) {
    const size_t rows = page.row_count();
    const size_t from = std::min(skip, rows);
    skip -= from;
    if (from == rows) continue;
    for (size_t c = 0; c < columns.size(); ++c) {
      // A page without the column leaves the none cells there.
      const std::optional<size_t> source = column_of(page, columns[c]);
      if (!source) continue;
      std::ranges::move(page.mutable_column(*source).subspan(from),
                        out.mutable_column(c).begin() + static_cast<ptrdiff_t>(first));
    }
    std::ranges::copy(page.index() | std::views::drop(from),
                      labels.begin() + static_cast<ptrdiff_t>(first));
    first += rows - from;
  }
  return out;
}

}  // namespace quayside
