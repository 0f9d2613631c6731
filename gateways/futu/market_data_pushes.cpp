// SPDX-License-Identifier: Apache-2.0
// Quote and order-book pushes into the framework's per-security records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "in_place.h"
#include "merrow_trader/utils.h"
#include "quayside/futu_gateway.h"
#include "row_cells.h"
#include "values.h"

namespace quayside {

namespace {

// Levels keep the order they arrive in, and a side with no levels gives an empty vector. Position
// 0 becomes level 1 in the record's field names, so reordering here would renumber the book.
std::vector<mt::OrderBookLevel> book_side(
    const std::vector<futu::BookLevel>& levels) {
  std::vector<mt::OrderBookLevel> side;
  side.reserve(levels.size());
  for (const futu::BookLevel& level : levels) {
    // The level is built directly in the vector's reserved storage, with no temporary to move in.
    side.emplace_back(InPlace{[&] {
      return mt::OrderBookLevel{cell_value(level.price),
                                cell_value(level.volume),
                                cell_value(level.order_count)};
    }});
  }
  return side;
}

// The record time of a quote: its date and time texts joined by one space.
// The broker's texts fit the buffer, which spares an allocation per push.
mt::DateTime record_time(std::string_view date, std::string_view time) {
  char joined[48];
  // The 1 counts the joining space: "2024-06-03" and "10:15:30" need 10 + 1 + 8 = 19 of the 48
  // bytes. Longer texts take the allocating path and are parsed the same way.
  if (date.size() + 1 + time.size() > sizeof joined) {
    return mt::try_parsing_datetime(std::string(date) + ' ' + std::string(time));
  }
  std::memcpy(joined, date.data(), date.size());
  joined[date.size()] = ' ';
  std::memcpy(joined + date.size() + 1, time.data(), time.size());
  // The view carries its own length, so the buffer needs no terminating zero.
  return mt::try_parsing_datetime(
      std::string_view(joined, date.size() + 1 + time.size()));
}

}  // namespace

// Only row 0 is read, so a table of several securities has to be handed over one row at a time.
void FutuGateway::process_quote(const futu::Table& content) {
  // Read in the broker's column order (row_cells.h); designated
  // initialisers are evaluated in order.
  RowCells row(content, 0);
  const mt::SecurityPtr security = get_security(row["code"].as_text());
  // A code without a security ends here, before its time is parsed, so nothing is stored and no
  // listener is called.
  if (!security) return;
  const std::string_view date = row["data_date"].as_text();
  const std::string_view time = row["data_time"].as_text();
  // A time that cannot be parsed throws here, before anything is stored, and the previous quote
  // stays in place.
  const mt::DateTime datetime = record_time(date, time);
  auto record = std::make_shared<mt::Quote>(InPlace{[&] {
    return mt::Quote{
        .security = security,
        .exchange = security->exchange(),
        .datetime = datetime,
        .last_price = cell_value(row["last_price"]),
        .open_price = cell_value(row["open_price"]),
        .high_price = cell_value(row["high_price"]),
        .low_price = cell_value(row["low_price"]),
        .prev_close_price = cell_value(row["prev_close_price"]),
        .volume = cell_value(row["volume"]),
        .turnover = cell_value(row["turnover"]),
        .turnover_rate = cell_value(row["turnover_rate"]),
        .amplitude = cell_value(row["amplitude"]),
        .suspension = cell_value(row["suspension"]),
        .price_spread = cell_value(row["price_spread"]),
        .sec_status = cell_value(row["sec_status"]),
    };
  }});
  // The pointer is copied here and moved only in the next statement. Storing first lets a listener
  // find this same record in the container.
  quote.put(security, record);
  tell_listeners(&PushListener::on_quote,
                 mt::QuoteStore::RecordPtr(std::move(record)));
}

void FutuGateway::process_orderbook(const futu::OrderBookContent& content) {
  const mt::SecurityPtr security = get_security(content.code);
  if (!security) return;
  const mt::DateTime ask_time =
      mt::try_parsing_datetime(content.svr_recv_time_ask);
  const mt::DateTime bid_time =
      mt::try_parsing_datetime(content.svr_recv_time_bid);
  // Each push makes a whole new book rather than editing the stored one. Its time is the later of
  // the two sides: bid 10:15:31 and ask 10:15:30 give 10:15:31.
  auto record = std::make_shared<mt::OrderBook>(InPlace{[&] {
    return mt::OrderBook{
        .security = security,
        .exchange = security->exchange(),
        .datetime = std::max(bid_time, ask_time),
        .bids = book_side(content.Bid),
        .asks = book_side(content.Ask),
    };
  }});
  orderbook.put(security, record);
  tell_listeners(&PushListener::on_orderbook,
                 mt::OrderBookStore::RecordPtr(std::move(record)));
}

}  // namespace quayside
