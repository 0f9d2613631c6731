#include "push_payloads.h"

#include <cstdint>

#include "futu/handlers.h"
#include "futu/table.h"
#include "futu_wire/codec.h"

namespace bench {

namespace {

futu::Table one_row(std::vector<std::string> columns,
                    std::vector<futu::Cell> cells) {
  futu::Table table(std::move(columns));
  table.add_row(std::move(cells));
  return table;
}

}  // namespace

std::string quote_push(const std::string& code, double last_price) {
  return futu_wire::encode_table_push(one_row(
      {"code", "data_date", "data_time", "last_price", "open_price",
       "high_price", "low_price", "prev_close_price", "volume", "turnover",
       "turnover_rate", "amplitude", "suspension", "price_spread",
       "sec_status"},
      {code, "2024-06-27", "10:15:03", last_price, 366.0, 369.4, 365.8, 366.6,
       int64_t{8123400}, 2.98e9, 0.081234, 0.98, false, 0.2, "NORMAL"}));
}

std::string order_book_push(const std::string& code, int levels) {
  futu::OrderBookContent book;
  book.code = code;
  book.svr_recv_time_bid = "2024-06-27 10:15:03.412";
  book.svr_recv_time_ask = "2024-06-27 10:15:03.398";
  for (int i = 0; i < levels; ++i) {
    futu::BookLevel bid, ask;
    bid.price = 368.0 - 0.2 * i;
    bid.volume = int64_t{1000} * (i + 1);
    bid.order_count = i + 3;
    ask.price = 368.2 + 0.2 * i;
    ask.volume = int64_t{800} * (i + 1);
    ask.order_count = i + 2;
    book.Bid.push_back(std::move(bid));
    book.Ask.push_back(std::move(ask));
  }
  return futu_wire::encode_order_book_push(book);
}

std::string order_push(const std::string& orderid, const std::string& code) {
  return futu_wire::encode_table_push(one_row(
      {"trd_env", "code", "stock_name", "trd_side", "order_type",
       "order_status", "order_id", "qty", "price", "create_time",
       "updated_time", "dealt_qty", "dealt_avg_price"},
      {"REAL", code, "TENCENT", "BUY", "NORMAL", "FILLED_PART", orderid,
       int64_t{1000}, 368.2, "2024-06-27 10:15:01", "2024-06-27 10:15:03",
       int64_t{400}, 368.2}));
}

}  // namespace bench
