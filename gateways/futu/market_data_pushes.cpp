// Quote and order-book pushes into the framework's per-security records.
#include <algorithm>
#include <memory>
#include <vector>

#include "merrow_trader/utils.h"
#include "quayside/futu_gateway.h"
#include "values.h"

namespace quayside {

namespace {

std::vector<mt::OrderBookLevel> book_side(
    const std::vector<futu::BookLevel>& levels) {
  std::vector<mt::OrderBookLevel> side;
  side.reserve(levels.size());
  for (const futu::BookLevel& level : levels) {
    side.push_back({cell_value(level.price), cell_value(level.volume),
                    cell_value(level.order_count)});
  }
  return side;
}

}  // namespace

void FutuGateway::process_quote(const futu::Table& content) {
  const mt::SecurityPtr security =
      get_security(content.iat(0, "code").as_text());
  if (!security) return;
  const auto cell = [&content](std::string_view column) {
    return cell_value(content.iat(0, column));
  };
  auto record = std::make_shared<mt::Quote>(mt::Quote{
      .security = security,
      .exchange = security->exchange(),
      .datetime = mt::try_parsing_datetime(
          content.iat(0, "data_date").as_text() + " " +
          content.iat(0, "data_time").as_text()),
      .last_price = cell("last_price"),
      .open_price = cell("open_price"),
      .high_price = cell("high_price"),
      .low_price = cell("low_price"),
      .prev_close_price = cell("prev_close_price"),
      .volume = cell("volume"),
      .turnover = cell("turnover"),
      .turnover_rate = cell("turnover_rate"),
      .amplitude = cell("amplitude"),
      .suspension = cell("suspension"),
      .price_spread = cell("price_spread"),
      .sec_status = cell("sec_status"),
  });
  quote.put(security, std::move(record));
}

void FutuGateway::process_orderbook(const futu::OrderBookContent& content) {
  const mt::SecurityPtr security = get_security(content.code);
  if (!security) return;
  const mt::DateTime ask_time =
      mt::try_parsing_datetime(content.svr_recv_time_ask);
  const mt::DateTime bid_time =
      mt::try_parsing_datetime(content.svr_recv_time_bid);
  auto record = std::make_shared<mt::OrderBook>(mt::OrderBook{
      .security = security,
      .exchange = security->exchange(),
      .datetime = std::max(bid_time, ask_time),
      .bids = book_side(content.Bid),
      .asks = book_side(content.Ask),
  });
  orderbook.put(security, std::move(record));
}

}  // namespace quayside
