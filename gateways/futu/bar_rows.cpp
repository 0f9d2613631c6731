// SPDX-License-Identifier: Apache-2.0
#include "bar_rows.h"

#include <utility>

#include "merrow_trader/utils.h"
#include "values.h"

namespace quayside {

namespace mt = merrow_trader;

// A cell that is not text goes through cell_text first, so an integer such as 8851 would reach the
// parser as the text "8851".
mt::DateTime bar_time(const futu::Cell& time_key) {
  // A text is read where it is, not copied first.
  return time_key.is_text() ? mt::try_parsing_datetime(time_key.as_text())
                            : mt::try_parsing_datetime(cell_text(time_key));
}

mt::Bar bar_of_cells(mt::DateTime datetime, mt::SecurityPtr security,
                     const BarCells& cells) {
  return mt::Bar{
      .datetime = datetime,
      .security = std::move(security),
      .open = cell_value(cells.open),
      .high = cell_value(cells.high),
      .low = cell_value(cells.low),
      .close = cell_value(cells.close),
      .volume = cell_value(cells.volume),
  };
}

// BarCells holds references, so what the lookup returns must stay alive until bar_of_cells has
// copied the values out. Because the lookups run in order, the first missing column, counting from
// open to volume, is the one whose error leaves this function.
mt::Bar bar_of_row(mt::DateTime datetime, mt::SecurityPtr security,
                   const RowCell& cell) {
  // Braced initialisers are evaluated in order.
  return bar_of_cells(datetime, std::move(security),
                      BarCells{cell("open"), cell("high"), cell("low"),
                               cell("close"), cell("volume")});
}

}  // namespace quayside
