// The broker's answers and pushes as SDK tables, with the columns the SDK's
// users read. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "futu/cell.h"
#include "futu/enums.h"
#include "futu/handlers.h"
#include "futu/table.h"
#include "history.h"
#include "market.h"
#include "trading.h"

namespace sim_broker {

// A quantity as the broker writes it: a whole number, except for crypto.
futu::Cell quantity_cell(InstrumentKind kind, double quantity);

// "%Y-%m-%d %H:%M:%S.mmm" of local civil microseconds.
std::string format_datetime_millis(int64_t local_micros);

// The time texts of one market step, formatted once for all its pushes.
struct StepTimes {
  std::string date;         // "%Y-%m-%d"
  std::string time;         // "%H:%M:%S"
  std::string book_time;    // "%Y-%m-%d %H:%M:%S.mmm"
  explicit StepTimes(int64_t local_micros);
};

// A quote table of one row with the quote columns, and sim_send_ns when
// `stamped`; fill_quote_row writes its cells. A table is kept per code and
// refilled at every push, so the push path builds no table.
futu::Table quote_table_shape(bool stamped);
void fill_quote_row(futu::Table& row, const std::string& code, const InstrumentMarket& market,
                    const StepTimes& times, std::optional<int64_t> send_ns);

// Ten levels a side: price, volume, number of orders.
futu::OrderBookContent order_book_content(const std::string& code, const InstrumentMarket& market,
                                          const StepTimes& times);

// The order as its push and its placement answer show it.
futu::Table order_table(const SimOrder& order);
futu::Table deal_table(const SimOrder& order, const Fill& fill);
// trd_env and order_id: what a modification answers.
futu::Table modify_table(const SimOrder& order);

futu::Table kline_table(const std::string& code, futu::KLType ktype, InstrumentKind kind,
                        const std::vector<LiveBar>& bars);
futu::Table history_table(const std::string& code, InstrumentKind kind,
                          const std::vector<HistoryBar>& bars);
futu::Table capital_table(const CapitalFlow& flow, int64_t now_local_seconds);
futu::Table accinfo_table(const AccountInfo& info, futu::TrdEnv env);
futu::Table position_table(const std::vector<PositionRow>& rows);

}  // namespace sim_broker
