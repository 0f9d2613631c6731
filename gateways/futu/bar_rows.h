// SPDX-License-Identifier: Apache-2.0
// Bars from the rows of the broker's kline tables, shared by the recent-bar
// query and the historical bars.
#pragma once

#include <functional>
#include <string_view>

#include "futu/cell.h"
#include "merrow_trader/datetime.h"
#include "merrow_trader/records.h"
#include "merrow_trader/security.h"

namespace quayside {

// The cell of one row in the named column.
using RowCell = std::function<const futu::Cell&(std::string_view column)>;

// The five cells of one bar that are copied into it unconverted.
struct BarCells {
  const futu::Cell& open;
  const futu::Cell& high;
  const futu::Cell& low;
  const futu::Cell& close;
  const futu::Cell& volume;
};

// The time of a bar whose time_key cell is `time_key`; throws what
// merrow_trader::try_parsing_datetime throws for a time it cannot read.
// Pure; any thread.
merrow_trader::DateTime bar_time(const futu::Cell& time_key);

// The Bar at `datetime` of `security` with these cells. Pure; any thread.
merrow_trader::Bar bar_of_cells(merrow_trader::DateTime datetime,
                                merrow_trader::SecurityPtr security,
                                const BarCells& cells);

// The Bar at `datetime` of `security` whose open, high, low, close and volume
// are the row's cells of those names (read in that order), unconverted.
// Throws futu::KeyError for a missing column. Pure; any thread.
merrow_trader::Bar bar_of_row(merrow_trader::DateTime datetime,
                              merrow_trader::SecurityPtr security,
                              const RowCell& cell);

}  // namespace quayside
