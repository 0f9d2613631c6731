// SPDX-License-Identifier: Apache-2.0
//
// The last N bars of a history, made page by page as the pages arrive:
// the bars futu::Table::concat(pages).tail(N) read row by row would give,
// with no table of all pages and no page kept. Caller's thread.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "futu/context.h"
#include "merrow_trader/records.h"
#include "merrow_trader/security.h"

namespace quayside {

class LastBars {
 public:
  // Keeps at most `n` bars (n > 0) of `security`; room for `expected` of
  // them (at most n) is set aside at once, so that the bars are not moved
  // as they grow.
  LastBars(merrow_trader::SecurityPtr security, size_t n, size_t expected);

  // Makes a bar of each row, in order, in place of the oldest once n are
  // kept. A row that cannot be made a bar (a time that cannot be read)
  // throws nothing here: what it threw is kept for take(), which throws it
  // if the row is among the last n.
  void add(std::span<const futu::HistoryBar> rows);

  // All rows added.
  size_t rows() const { return rows_; }

  // The last n bars (or all, if fewer arrived) in row order; throws what
  // the first of their rows that could not be made threw. Once.
  std::vector<merrow_trader::Bar> take() &&;

 private:
  void add(const futu::HistoryBar& row);

  merrow_trader::SecurityPtr security_;
  const size_t n_;
  size_t rows_ = 0;
  // A ring once full: row r is at r % n.
  std::vector<merrow_trader::Bar> bars_;
  // Rows that could not be made, oldest first, none before the last n.
  std::deque<std::pair<size_t, std::exception_ptr>> failed_;
};

}  // namespace quayside
