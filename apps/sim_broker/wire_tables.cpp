/*
 * Turns the broker's market, order and account state into the tables and order-book records that
 * clients read. Quotes take two steps: quote_table_shape builds a one-row table once, and
 * fill_quote_row then overwrites its cells by column number. The other tables are built afresh on
 * each call, with cells matched to column names by position alone, so a column added or moved in
 * one list must be added or moved in the other. Quantities go through quantity_cell, which needs
 * the instrument's kind, and StepTimes gives a step's pushes the same time texts.
 */
#include "wire_tables.h"

#include <cstdio>

#include "civil_time.h"

namespace sim_broker {
namespace {

futu::Cell member(futu::TrdEnv v) { return futu::Cell(futu::name(v)); }

// Takes both lists by value so they can be moved into the table; cells must follow the order of
// columns.
futu::Table single_row(std::vector<std::string> columns, std::vector<futu::Cell> cells) {
  futu::Table table(std::move(columns));
  table.add_row(std::move(cells));
  return table;
}

}  // namespace

futu::Cell quantity_cell(InstrumentKind kind, double quantity) {
  if (kind == InstrumentKind::CRYPTO) return futu::Cell(clean_quantity(quantity));
  // Rounds to the nearest whole number, halves away from zero: 99.9999999 gives 100, where a plain
  // cast would give 99, and 2.5 gives 3.
  return futu::Cell(static_cast<int64_t>(std::llround(quantity)));
}

std::string format_datetime_millis(int64_t local_micros) {
  // Floor division keeps the remainder below from going negative for times before the epoch: -1
  // microsecond gives second -1 and a remainder of 999999, written as .999.
  int64_t seconds = floor_div(local_micros, 1000000);
  char millis[8];
  // The fraction is cut, not rounded, so it never reaches 1000 or carries into the second: 1999999
  // microseconds gives second 1 and .999.
  std::snprintf(millis, sizeof millis, ".%03d",
                static_cast<int>((local_micros - seconds * 1000000) / 1000));
  return format_datetime(seconds) + millis;
}

// All three texts come from one instant, so a quote and an order book of the same step agree; date
// and time drop the fraction that book_time keeps.
StepTimes::StepTimes(int64_t local_micros)
    : date(format_date(floor_div(local_micros, 1000000))),
      time(format_time(floor_div(local_micros, 1000000))),
      book_time(format_datetime_millis(local_micros)) {}

futu::Table quote_table_shape(bool stamped) {
  // fill_quote_row addresses these columns by index, 0 for code up to 14 for sec_status, so their
  // order can't change here alone.
  std::vector<std::string> columns = {
      "code",       "data_date",  "data_time",        "last_price", "open_price",
      "high_price", "low_price",  "prev_close_price", "volume",     "turnover",
      "turnover_rate", "amplitude", "suspension",     "price_spread", "sec_status"};
  if (stamped) columns.push_back("sim_send_ns");
  // Copied, not moved, because the next line still reads the number of columns.
  futu::Table table(columns);
  // The row must exist before the first fill, which assigns to row 0 of each column and adds none.
  table.add_row(std::vector<futu::Cell>(columns.size()));
  return table;
}

// Expects a table from quote_table_shape and rewrites its first 15 cells on each call, so nothing
// from the previous push remains in them.
void fill_quote_row(futu::Table& row, const std::string& code, const InstrumentMarket& m,
                    const StepTimes& times, std::optional<int64_t> send_ns) {
  const Instrument& inst = m.instrument();
  double prev = m.prev_close_price();
  // Indexed by column first and then by row, hence the constant second index of 0.
  auto& c = row.mutable_columns();
  c[0][0] = futu::Cell(code);
  c[1][0] = futu::Cell(times.date);
  c[2][0] = futu::Cell(times.time);
  c[3][0] = m.last_price();
  c[4][0] = m.open_price();
  c[5][0] = m.high_price();
  c[6][0] = m.low_price();
  c[7][0] = prev;
  c[8][0] = quantity_cell(inst.kind, m.volume());
  c[9][0] = m.turnover();
  // A volume of 50 million gives 0.5.
  c[10][0] = m.volume() / 1e10 * 100.0;  // per cent of ten billion units outstanding
  // The day's range as a per cent of the previous close: a high of 105, a low of 100 and a
  // previous close of 100 give 5.0. Without a positive previous close it is 0, which avoids
  // dividing by zero.
  c[11][0] = prev > 0 ? (m.high_price() - m.low_price()) / prev * 100.0 : 0.0;
  c[12][0] = false;
  // The price spread is looked up at the last price, so it can change from push to push.
  c[13][0] = tick_at(inst, m.last_price());
  c[14][0] = futu::Cell("NORMAL");
  // Column 15 exists only in a table shaped with stamped set, so send_ns must be given only for
  // such a table. Without send_ns a stamped table keeps the value of its last fill.
  if (send_ns) c.at(15)[0] = *send_ns;
}

futu::OrderBookContent order_book_content(const std::string& code, const InstrumentMarket& m,
                                          const StepTimes& times) {
  futu::OrderBookContent book;
  book.code = code;
  book.svr_recv_time_bid = book.svr_recv_time_ask = times.book_time;
  InstrumentKind kind = m.instrument().kind;
  // Keeps the order and number of the market's levels; an empty side gives an empty list.
  auto side = [kind](const std::vector<BookLevel>& levels) {
    std::vector<futu::BookLevel> out;
    out.reserve(levels.size());
    for (const BookLevel& l : levels) {
      out.push_back({futu::Cell(l.price), quantity_cell(kind, l.volume), futu::Cell(l.orders)});
    }
    return out;
  };
  book.Bid = side(m.book().bids);
  book.Ask = side(m.book().asks);
  return book;
}

futu::Table order_table(const SimOrder& o) {
  InstrumentKind kind = o.listing.instrument->kind;
  return single_row(
      {"trd_env", "code", "stock_name", "trd_side", "order_type", "order_status", "order_id",
       "qty", "price", "create_time", "updated_time", "dealt_qty", "dealt_avg_price"},
      {member(o.account.env), o.listing.code, o.listing.instrument->name,
       futu::Cell(futu::name(o.side)), futu::Cell(futu::name(o.type)),
       futu::Cell(futu::name(o.status)), o.id, quantity_cell(kind, o.qty), o.price,
       format_datetime(o.create_time), format_datetime(o.updated_time),
       quantity_cell(kind, o.dealt_qty), o.dealt_avg_price()});
}

// Quantity, price, deal id and time come from this one fill, the rest from its order: an order for
// 1000 filled as 400 and 600 makes two deal tables sharing an order_id.
futu::Table deal_table(const SimOrder& o, const Fill& fill) {
  return single_row(
      {"trd_env", "code", "stock_name", "deal_id", "order_id", "qty", "price", "trd_side",
       "create_time"},
      {member(o.account.env), o.listing.code, o.listing.instrument->name, fill.deal_id, o.id,
       quantity_cell(o.listing.instrument->kind, fill.qty), fill.price,
       futu::Cell(futu::name(o.side)), format_datetime(fill.time)});
}

futu::Table modify_table(const SimOrder& o) {
  return single_row({"trd_env", "order_id"}, {member(o.account.env), o.id});
}

futu::Table kline_table(const std::string& code, futu::KLType ktype, InstrumentKind kind,
                        const std::vector<LiveBar>& bars) {
  futu::Table table(
      {"code", "time_key", "open", "close", "high", "low", "volume", "turnover"});
  for (const LiveBar& b : bars) {
    // A live bar holds its start, which bar_time_key turns into the key for this bar type;
    // history_table's bars already carry their key.
    table.add_row({code, format_datetime(bar_time_key(ktype, b.start)), b.open, b.close, b.high,
                   b.low, quantity_cell(kind, b.volume), b.turnover});
  }
  return table;
}

futu::Table history_table(const std::string& code, InstrumentKind kind,
                          const std::vector<HistoryBar>& bars) {
  futu::Table table({"code", "time_key", "open", "close", "high", "low", "volume", "turnover",
                     "change_rate", "last_close"});
  for (const HistoryBar& b : bars) {
    // Per cent change from the previous close: 102 after 100 gives 2.0. A bar with no positive
    // last_close gets 0 instead of a division by zero.
    double change = b.last_close > 0 ? (b.close - b.last_close) / b.last_close * 100.0 : 0.0;
    table.add_row({code, format_datetime(b.time_key), b.open, b.close, b.high, b.low,
                   quantity_cell(kind, b.volume), b.turnover, change, b.last_close});
  }
  return table;
}

// update_time is the caller's clock, in local seconds, and not a time held in the flow.
futu::Table capital_table(const CapitalFlow& f, int64_t now_local_seconds) {
  return single_row({"capital_in_big", "capital_in_mid", "capital_in_small", "capital_out_big",
                     "capital_out_mid", "capital_out_small", "update_time"},
                    {f.in_big, f.in_mid, f.in_small, f.out_big, f.out_mid, f.out_small,
                     format_datetime(now_local_seconds)});
}

futu::Table accinfo_table(const AccountInfo& a, futu::TrdEnv env) {
  // The broker marks a value it does not have with the text "N/A".
  futu::Cell short_power = a.max_power_short ? futu::Cell(*a.max_power_short) : futu::Cell("N/A");
  // max_power_short may hold a number or text, so a reader must check which before using it as a
  // number.
  return single_row({"trd_env", "power", "max_power_short", "net_cash_power", "total_assets",
                     "cash", "market_val", "available_funds", "maintenance_margin",
                     "unrealized_pl"},
                    {member(env), a.power, short_power, a.net_cash_power, a.total_assets, a.cash,
                     a.market_val, a.available_funds, a.maintenance_margin, a.unrealized_pl});
}

// No positions give a table with its columns and no rows.
futu::Table position_table(const std::vector<PositionRow>& rows) {
  futu::Table table({"code", "stock_name", "position_side", "qty", "cost_price",
                     "nominal_price", "market_val", "pl_val"});
  for (const PositionRow& r : rows) {
    table.add_row({r.code, r.stock_name, r.long_side ? "LONG" : "SHORT", quantity_cell(r.kind, r.qty),
                   r.cost_price, r.nominal_price, r.market_val, r.pl_val});
  }
  return table;
}

}  // namespace sim_broker
