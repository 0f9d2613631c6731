// SPDX-License-Identifier: Apache-2.0
// The framework's market and account records. Broker-given numbers are kept
// as the broker gave them (a Value), since callers may test their type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "merrow_trader/datetime.h"
#include "merrow_trader/enums.h"
#include "merrow_trader/security.h"
#include "merrow_trader/value.h"

namespace merrow_trader {

struct Quote {
  SecurityPtr security;
  Exchange exchange = Exchange::SMART;
  DateTime datetime;
  Value last_price;
  Value open_price;
  Value high_price;
  Value low_price;
  Value prev_close_price;
  Value volume;
  Value turnover;
  Value turnover_rate;
  Value amplitude;
  Value suspension;
  Value price_spread;
  Value sec_status;

  std::string to_string() const;
};

// One price level of a book side, as the broker gave its first three
// elements.
struct OrderBookLevel {
  Value price;
  Value volume;
  Value num;
};

// An order book of any depth. Levels are numbered from 1 in their field
// names ("bid_price_1", "ask_num_3", ...).
struct OrderBook {
  SecurityPtr security;
  Exchange exchange = Exchange::SMART;
  DateTime datetime;
  std::vector<OrderBookLevel> bids;
  std::vector<OrderBookLevel> asks;

  // The level field of that name ("bid_price_1", "bid_volume_1",
  // "bid_num_1", "ask_price_1", ...). Throws KeyError with the quoted name
  // when the book has no such field.
  const Value& field(std::string_view name) const;

  std::string to_string() const;
};

struct Bar {
  DateTime datetime;
  SecurityPtr security;
  Value open;
  Value high;
  Value low;
  Value close;
  Value volume;

  std::string to_string() const;
};

struct CapitalDistribution {
  DateTime datetime;
  SecurityPtr security;
  Value capital_in_big;
  Value capital_in_mid;
  Value capital_in_small;
  Value capital_out_big;
  Value capital_out_mid;
  Value capital_out_small;

  std::string to_string() const;
};

struct Deal {
  SecurityPtr security;
  Direction direction = Direction::LONG;
  Offset offset = Offset::NONE;
  OrderType order_type = OrderType::MARKET;
  DateTime updated_time;
  Value filled_avg_price;
  Value filled_quantity;
  std::string dealid;
  std::string orderid;

  std::string to_string() const;
};

struct PositionData {
  SecurityPtr security;
  Direction direction = Direction::LONG;
  Value holding_price;
  Value quantity;
  DateTime update_time;

  std::string to_string() const;
};

// Created empty; the gateway sets the fields it knows.
struct AccountBalance {
  Value cash;
  Value available_cash;
  Value maintenance_margin;
  Value unrealized_pnl;
  Value max_power_short;
  Value net_cash_power;

  std::string to_string() const;
};

}  // namespace merrow_trader
