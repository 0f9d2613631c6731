// SPDX-License-Identifier: Apache-2.0
#include "history_join.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "futu/errors.h"
#include "futu/table_builder.h"

namespace quayside {

namespace {

bool any_page_has(const std::vector<futu::Table>& pages, const std::string& name) {
  return std::any_of(pages.begin(), pages.end(), [&](const futu::Table& page) {
    return page.has_column(name);
  });
}

// Moves the rows of `page` from `first` on to the end of each of the
// joined columns, none cells where the page lacks a column.
void move_rows(futu::Table& page, size_t first, const std::vector<std::string>& columns,
               futu::TableBuilder& joined) {
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::optional<size_t> source = page.column_position(columns[c]);
    if (source) {
      joined.append_moved(c, page.mutable_column(*source).subspan(first));
    } else {
      joined.append_none(c, page.row_count() - first);
    }
  }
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
  futu::TableBuilder joined(columns, kept);
  std::vector<int64_t> labels;
  labels.reserve(kept);
  // Rows before the last `kept` (counted over all pages) are trimmed away.
  size_t skip = total - kept;
  for (futu::Table& page : pages) {
    const size_t first = std::min(skip, page.row_count());
    skip -= first;
    const auto& index = page.index();
    labels.insert(labels.end(), index.begin() + static_cast<ptrdiff_t>(first), index.end());
    move_rows(page, first, columns, joined);
    // Page by page, so that each page is freed while its cells are still in
    // the processor's caches, not in one more pass over all pages at the
    // end (for 100,000 bars they are far larger than the caches).
    page = futu::Table();
  }
  return std::move(joined).build(std::move(labels));
}

}  // namespace quayside
