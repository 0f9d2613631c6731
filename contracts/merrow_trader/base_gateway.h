// SPDX-License-Identifier: Apache-2.0
// The gateway contract: what the framework calls on every broker gateway, and
// the containers through which a gateway hands it what the broker pushes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "merrow_trader/containers.h"
#include "merrow_trader/datetime.h"
#include "merrow_trader/enums.h"
#include "merrow_trader/fees.h"
#include "merrow_trader/named_settings.h"
#include "merrow_trader/order.h"
#include "merrow_trader/records.h"
#include "merrow_trader/security.h"

namespace merrow_trader {

// Trading sessions of a day: [start, end] pairs.
using TradingSessions = std::vector<std::pair<DateTime, DateTime>>;

// The result of one recent-data query; monostate when the broker refused.
using RecentValue = std::variant<std::monostate, Bar, CapitalDistribution>;
// Data-kind name to result, in request order.
using RecentTable = std::vector<std::pair<std::string, RecentValue>>;
// One result alone, or the table of several.
using RecentData = std::variant<RecentValue, RecentTable>;

// What a gateway is constructed with besides its securities and name.
struct GatewayOptions {
  std::optional<DateTime> start;
  std::optional<DateTime> end;
  FeesPtr fees;  // nullptr: the gateway class's default fee model
  NamedSettings settings;
};

class BaseGateway {
 public:
  // Caller's thread. `settings` are the further named settings the gateway
  // class passes on.
  BaseGateway(std::vector<SecurityPtr> securities, std::string gateway_name,
              NamedSettings settings = {});
  virtual ~BaseGateway();
  BaseGateway(const BaseGateway&) = delete;
  BaseGateway& operator=(const BaseGateway&) = delete;

  const std::vector<SecurityPtr>& securities() const { return securities_; }
  const std::string& gateway_name() const { return gateway_name_; }
  const NamedSettings& settings() const { return settings_; }

  // Written on broker push threads, read anywhere (see containers.h).
  QuoteStore quote;
  OrderBookStore orderbook;
  OrderStore orders;
  DealStore deals;

  // The operations the framework calls, all on the framework's thread.
  virtual void close() = 0;
  // nullopt until the owner sets a mode.
  virtual std::optional<TradeMode> trade_mode() const = 0;
  virtual void set_trade_mode(TradeMode mode) = 0;
  virtual DateTime market_datetime() const = 0;
  virtual std::string place_order(const OrderPtr& order) = 0;
  virtual void cancel_order(const std::string& orderid) = 0;
  virtual std::optional<AccountBalance> get_broker_balance() = 0;
  virtual std::optional<PositionData> get_broker_position(
      const SecurityPtr& security, Direction direction) = 0;
  virtual std::optional<std::vector<PositionData>>
  get_all_broker_positions() = 0;
  virtual std::shared_ptr<const Quote> get_quote(const SecurityPtr& security) = 0;
  virtual std::shared_ptr<const OrderBook> get_orderbook(
      const SecurityPtr& security) = 0;
  virtual std::optional<Bar> get_recent_bar(const SecurityPtr& security) = 0;
  virtual std::optional<CapitalDistribution> get_recent_capital_distribution(
      const SecurityPtr& security) = 0;
  virtual RecentData get_recent_data(const SecurityPtr& security,
                                     const NamedSettings& kwargs = {}) = 0;
  virtual std::vector<Bar> req_historical_bars(
      const SecurityPtr& security, int64_t periods, const std::string& freq,
      DateTime cur_datetime,
      const std::optional<TradingSessions>& trading_sessions = std::nullopt,
      const std::string& mode = "direct") = 0;

 private:
  const std::vector<SecurityPtr> securities_;
  const std::string gateway_name_;
  const NamedSettings settings_;
};

}  // namespace merrow_trader
