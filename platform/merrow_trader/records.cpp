// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/records.h"

#include <charconv>

#include "merrow_trader/errors.h"
#include "record_text.h"

namespace merrow_trader {
namespace {

// The level number N of "<prefix>N": decimal, from 1, no leading zero;
// 0 when `name` is not of that form.
size_t level_number(std::string_view name, std::string_view prefix) {
  // With the prefix "_price_", the name "_price_12" leaves the digits "12" and gives 12.
  if (!name.starts_with(prefix)) return 0;
  const std::string_view digits = name.substr(prefix.size());
  // Refusing a leading zero gives each level a single spelling, so "01" is not another name for
  // "1", and keeps 0 free to mean no match.
  if (digits.empty() || digits[0] == '0') return 0;
  size_t n = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Both conditions are needed: "1x" parses without error but stops before the end, while a number
  // too large for size_t is reported in ec. A minus sign fails too, as from_chars doesn't accept
  // one for an unsigned type.
  return ec == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

// Finds the value that a name such as "bid_price_2" means in one side of the book. It strips
// "bid", tries each field prefix on "_price_2", and returns the address of side[1].price, or null
// when the side, field or level doesn't match. The pointer leads into `side` and lasts only while
// that vector is unchanged.
const Value* level_field(const std::vector<OrderBookLevel>& side,
                         std::string_view side_name, std::string_view name) {
  if (!name.starts_with(side_name)) return nullptr;
  const std::string_view rest = name.substr(side_name.size());
  // Pointers to members let one loop serve all three fields. Each prefix includes both
  // underscores, so "_price2" matches none of them.
  constexpr std::pair<std::string_view, Value OrderBookLevel::*> kFields[] = {
      {"_price_", &OrderBookLevel::price},
      {"_volume_", &OrderBookLevel::volume},
      {"_num_", &OrderBookLevel::num},
  };
  for (const auto& [prefix, member] : kFields) {
    const size_t n = level_number(rest, prefix);
    // Levels count from 1 and the vector from 0. Zero must be ruled out first, because n - 1 would
    // wrap round to a huge index.
    if (n != 0 && n <= side.size()) return &(side[n - 1].*member);
  }
  return nullptr;
}

// Writes a side as "[(380.2, 1000, 3), (380.0, 500, 1)]", with price, volume and num in that
// order; an empty side gives "[]".
std::string levels_text(const std::vector<OrderBookLevel>& side) {
  std::string text = "[";
  for (size_t i = 0; i < side.size(); ++i) {
    if (i != 0) text += ", ";
    text += '(';
    text += side[i].price.repr();
    text += ", ";
    text += side[i].volume.repr();
    text += ", ";
    text += side[i].num.repr();
    text += ')';
  }
  return text + "]";
}

}  // namespace

std::string Quote::to_string() const {
  // The builder is a temporary that lives until the end of the whole expression, so the references
  // add() returns stay valid until done() moves the text out. The order of the calls is the order
  // of the text.
  return RecordText("Quote")
      .add("security", security)
      .add("exchange", value(exchange))
      .add("datetime", datetime)
      .add("last_price", last_price)
      .add("open_price", open_price)
      .add("high_price", high_price)
      .add("low_price", low_price)
      .add("prev_close_price", prev_close_price)
      .add("volume", volume)
      .add("turnover", turnover)
      .add("turnover_rate", turnover_rate)
      .add("amplitude", amplitude)
      .add("suspension", suspension)
      .add("price_spread", price_spread)
      .add("sec_status", sec_status)
      .done();
}

// Tries the bids, then the asks; a name can start with only one of the two side names. A level
// deeper than the book raises the same KeyError as a malformed name. The reference leads into the
// book, so don't keep it across a change to the levels.
const Value& OrderBook::field(std::string_view name) const {
  const Value* found = level_field(bids, "bid", name);
  if (!found) found = level_field(asks, "ask", name);
  if (!found) throw KeyError(Value(name).repr());
  return *found;
}

std::string OrderBook::to_string() const {
  return RecordText("OrderBook")
      .add("security", security)
      .add("exchange", value(exchange))
      .add("datetime", datetime)
      .add("bids", levels_text(bids))
      .add("asks", levels_text(asks))
      .done();
}

std::string Bar::to_string() const {
  return RecordText("Bar")
      .add("datetime", datetime)
      .add("security", security)
      .add("open", open)
      .add("high", high)
      .add("low", low)
      .add("close", close)
      .add("volume", volume)
      .done();
}

std::string CapitalDistribution::to_string() const {
  return RecordText("CapitalDistribution")
      .add("datetime", datetime)
      .add("security", security)
      .add("capital_in_big", capital_in_big)
      .add("capital_in_mid", capital_in_mid)
      .add("capital_in_small", capital_in_small)
      .add("capital_out_big", capital_out_big)
      .add("capital_out_mid", capital_out_mid)
      .add("capital_out_small", capital_out_small)
      .done();
}

// The enum texts are called with their namespace because, inside this member, a plain to_string
// would find the member and hide the free functions. The two ids are printed without quotes,
// unlike text held in a Value.
std::string Deal::to_string() const {
  return RecordText("Deal")
      .add("security", security)
      .add("direction", merrow_trader::to_string(direction))
      .add("offset", merrow_trader::to_string(offset))
      .add("order_type", merrow_trader::to_string(order_type))
      .add("updated_time", updated_time)
      .add("filled_avg_price", filled_avg_price)
      .add("filled_quantity", filled_quantity)
      .add("dealid", dealid)
      .add("orderid", orderid)
      .done();
}

std::string PositionData::to_string() const {
  return RecordText("PositionData")
      .add("security", security)
      .add("direction", merrow_trader::to_string(direction))
      .add("holding_price", holding_price)
      .add("quantity", quantity)
      .add("update_time", update_time)
      .done();
}

std::string AccountBalance::to_string() const {
  return RecordText("AccountBalance")
      .add("cash", cash)
      .add("available_cash", available_cash)
      .add("maintenance_margin", maintenance_margin)
      .add("unrealized_pnl", unrealized_pnl)
      .add("max_power_short", max_power_short)
      .add("net_cash_power", net_cash_power)
      .done();
}

}  // namespace merrow_trader
