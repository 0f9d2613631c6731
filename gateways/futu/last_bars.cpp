// SPDX-License-Identifier: Apache-2.0
#include "last_bars.h"

#include <algorithm>

#include "bar_rows.h"
#include "in_place.h"

namespace quayside {

namespace mt = merrow_trader;

namespace {

mt::Bar bar_of(const futu::HistoryBar& row, const mt::SecurityPtr& security) {
  return bar_of_cells(bar_time(row.time_key), security,
                      BarCells{row.open, row.high, row.low, row.close, row.volume});
}

}  // namespace

LastBars::LastBars(mt::SecurityPtr security, size_t n, size_t expected)
    : security_(std::move(security)), n_(n) {
  bars_.reserve(std::min(n, expected));
}

void LastBars::add(std::span<const futu::HistoryBar> rows) {
  for (const futu::HistoryBar& row : rows) add(row);
}

void LastBars::add(const futu::HistoryBar& row) {
  const size_t r = rows_++;
  // A failure that the ring has left behind can no longer be thrown.
  while (!failed_.empty() && failed_.front().first + n_ <= r) {
    failed_.pop_front();
  }
  try {
    if (bars_.size() < n_) {
      // Made where emplace_back stores it, with no Bar of its own to move in.
      bars_.emplace_back(InPlace{[&] { return bar_of(row, security_); }});
    } else {
      bars_[r % n_] = bar_of(row, security_);
    }
  } catch (...) {
    failed_.emplace_back(r, std::current_exception());
    // Its place in the ring is kept; its bar is never handed out.
    if (bars_.size() <= r % n_) bars_.emplace_back();
  }
}

std::vector<mt::Bar> LastBars::take() && {
  if (!failed_.empty()) std::rethrow_exception(failed_.front().second);
  if (rows_ > n_) {
    // The oldest kept row is where the next would have gone.
    std::rotate(bars_.begin(), bars_.begin() + static_cast<ptrdiff_t>(rows_ % n_),
                bars_.end());
  }
  return std::move(bars_);
}

}  // namespace quayside
