// SPDX-License-Identifier: Apache-2.0
// The joined and trimmed history: what the middle layer of the historical
// bars hands on, built from the pages it owns. Pure; caller's thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "futu/table.h"

namespace quayside {

// The last `n` rows of `pages` joined in order, only `columns` in that
// order: the table futu::Table::concat(pages).tail(n).select(columns)
// gives (labels kept; a page without a column gives none cells there), made
// in one pass, page by page, that moves each kept cell out of its page into
// its place in the joined table and frees each page as soon as it has been
// read (the pages are left empty). `columns` holds no name twice. Throws
// futu::KeyError "'<name>'" for the first of `columns` that no page has,
// the pages then unchanged.
futu::Table last_rows(std::vector<futu::Table>&& pages, size_t n,
                      const std::vector<std::string>& columns);

// The rows of all pages together.
size_t row_count(const std::vector<futu::Table>& pages);

}  // namespace quayside
