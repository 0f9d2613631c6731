#include "bar_rows.h"

#include <utility>

#include "values.h"

namespace quayside {

namespace mt = merrow_trader;

mt::Bar bar_of_row(mt::DateTime datetime, mt::SecurityPtr security,
                   const RowCell& cell) {
  return mt::Bar{
      .datetime = datetime,
      .security = std::move(security),
      .open = cell_value(cell("open")),
      .high = cell_value(cell("high")),
      .low = cell_value(cell("low")),
      .close = cell_value(cell("close")),
      .volume = cell_value(cell("volume")),
  };
}

}  // namespace quayside
