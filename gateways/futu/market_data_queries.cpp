// SPDX-License-Identifier: Apache-2.0
// Snapshot and recent-data queries: the latest quote and order book the
// pushes left behind, and the latest bar and capital distribution asked of
// the broker. Caller's thread.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bar_rows.h"
#include "merrow_trader/errors.h"
#include "merrow_trader/utils.h"
#include "print_line.h"
#include "quayside/futu_gateway.h"
#include "quayside/module.h"
#include "values.h"

namespace quayside {

namespace {

constexpr std::string_view kBrokerDateTime = "%Y-%m-%d %H:%M:%S";
constexpr std::string_view kKline = "kline";
constexpr std::string_view kCapdist = "capdist";

// Integer division rounding down, as the framework's language divides.
int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1
                                                                : quotient;
}

mt::DateTime broker_datetime(const futu::Cell& cell) {
  return mt::DateTime::strptime(cell_text(cell), kBrokerDateTime);
}

// The data-kind names a recent-data request serves: the one `dfield` names
// when named settings are given, else the module's DATA_PATH.
std::vector<mt::Value> requested_kinds(const mt::NamedSettings& kwargs) {
  if (kwargs.empty()) {
    // Held, so that a concurrent load_module cannot free the names.
    const std::shared_ptr<const ModuleValues> values = module_values();
    return std::vector<mt::Value>(values->DATA_PATH.begin(),
                                  values->DATA_PATH.end());
  }
  const mt::Value* dfield = kwargs.find("dfield");
  if (dfield == nullptr) {
    throw mt::AssertionError(
        "`dfield` should be passed in as kwargs, but kwargs=" + kwargs.repr());
  }
  return {*dfield};
}

// Stores `value` under `name`, where a name requested twice keeps the place
// of its first request and the later result.
void store(mt::RecentTable& table, std::string_view name,
           mt::RecentValue value) {
  for (auto& [stored_name, stored] : table) {
    if (stored_name == name) {
      stored = std::move(value);
      return;
    }
  }
  table.emplace_back(std::string(name), std::move(value));
}

// A query's answer as a recent-data entry; a refusal still makes an entry.
template <class Record>
mt::RecentValue recent_value(std::optional<Record> record) {
  if (record) return std::move(*record);
  return std::monostate{};
}

}  // namespace

std::string FutuGateway::kline_dfield() {
  return mt::get_kline_dfield_from_seconds(floor_div(TIME_STEP(), 1000));
}

std::shared_ptr<const mt::Quote> FutuGateway::get_quote(
    const mt::SecurityPtr& security) {
  return quote.get(security);
}

std::shared_ptr<const mt::OrderBook> FutuGateway::get_orderbook(
    const mt::SecurityPtr& security) {
  return orderbook.get(security);
}

std::optional<mt::Bar> FutuGateway::get_recent_bar(
    const mt::SecurityPtr& security) {
  return recent_bar(security, futu::AuType::QFQ);
}

std::optional<mt::Bar> FutuGateway::recent_bar(const mt::SecurityPtr& security,
                                               futu::AuType autype) {
  // The subscription made at construction is what lets the broker answer
  // with the current bar of this type.
  const futu::TableReply reply = quote_ctx().get_cur_kline(
      security->code(), 1, futu::from_name<futu::SubType>(kline_dfield()),
      autype);
  if (reply.ret != futu::RET_OK) {
    print_line("[get_recent_bar](" + security->code() +
               ") failed: " + reply.data_text());
    return std::nullopt;
  }
  const futu::Table& rows = reply.data;
  std::vector<mt::Bar> bars;
  for (size_t row = 0; row < rows.row_count(); ++row) {
    // Rows are reached by their labels, as the broker numbers a fresh table.
    const auto label = static_cast<int64_t>(row);
    bars.push_back(bar_of_row(
        broker_datetime(rows.at(label, "time_key")), security,
        [&](std::string_view column) -> const futu::Cell& {
          return rows.at(label, column);
        }));
  }
  if (bars.size() != 1) {
    throw mt::AssertionError("We only get 1 kline, but received " +
                             std::to_string(bars.size()) + " rows.");
  }
  return std::move(bars.front());
}

std::optional<mt::CapitalDistribution>
FutuGateway::get_recent_capital_distribution(const mt::SecurityPtr& security) {
  const futu::TableReply reply =
      quote_ctx().get_capital_distribution(security->code());
  if (reply.ret != futu::RET_OK) {
    print_line("[get_recent_capital_distribution](" + security->code() +
               ") failed: " + reply.data_text());
    return std::nullopt;
  }
  const futu::Table& rows = reply.data;
  const auto first = [&](std::string_view column) {
    return cell_value(rows.iat(0, column));
  };
  return mt::CapitalDistribution{
      .datetime = broker_datetime(rows.iat(0, "update_time")),
      .security = security,
      .capital_in_big = first("capital_in_big"),
      .capital_in_mid = first("capital_in_mid"),
      .capital_in_small = first("capital_in_small"),
      .capital_out_big = first("capital_out_big"),
      .capital_out_mid = first("capital_out_mid"),
      .capital_out_small = first("capital_out_small"),
  };
}

mt::RecentData FutuGateway::get_recent_data(const mt::SecurityPtr& security,
                                            const mt::NamedSettings& kwargs) {
  const std::vector<mt::Value> kinds = requested_kinds(kwargs);
  mt::RecentTable results;
  for (const mt::Value& kind : kinds) {
    // Names not understood are passed over without a word.
    if (kind == mt::Value(kKline)) {
      store(results, kKline, recent_value(get_recent_bar(security)));
    } else if (kind == mt::Value(kCapdist)) {
      store(results, kCapdist,
            recent_value(get_recent_capital_distribution(security)));
    }
  }
  if (kinds.size() != 1) return results;
  for (auto& [name, value] : results) {
    if (mt::Value(name) == kinds.front()) return std::move(value);
  }
  throw mt::KeyError(kinds.front().repr());
}

}  // namespace quayside
