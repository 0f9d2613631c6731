// SPDX-License-Identifier: Apache-2.0
// Accounts and order matching. Each trade context kind (securities,
// futures, crypto) has its own simulated and real account, except crypto,
// which has no simulated trading. Orders match against the live book: a
// market order takes what the book offers at once and the rest in later
// steps; a limit order takes the levels at or better than its price when
// the market crosses it; an order larger than the book fills in several
// parts over time. Every change of an order becomes an event that the
// broker pushes; every fill also carries its deal.
//
// Not thread-safe; the broker serialises every access.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "futu/enums.h"
#include "market.h"
#include "universe.h"

namespace sim_broker {

enum class AccountMarket { SECURITIES, FUTURES, CRYPTO };

struct AccountKey {
  AccountMarket market = AccountMarket::SECURITIES;
  futu::TrdEnv env = futu::TrdEnv::SIMULATE;
  friend auto operator<=>(const AccountKey&, const AccountKey&) = default;
};

struct SimOrder {
  std::string id;
  AccountKey account;
  Listing listing;
  futu::TrdSide side = futu::TrdSide::BUY;
  futu::OrderType type = futu::OrderType::MARKET;
  double qty = 0.0;
  double price = 0.0;  // limit price; none for a market order
  double dealt_qty = 0.0;
  double dealt_value = 0.0;
  futu::OrderStatus status = futu::OrderStatus::SUBMITTING;
  int64_t create_time = 0;  // local civil seconds
  int64_t updated_time = 0;

  double dealt_avg_price() const { return dealt_qty > 0 ? dealt_value / dealt_qty : 0.0; }
  double remaining() const { return clean_quantity(qty - dealt_qty); }
  bool active() const;
};

struct Fill {
  std::string deal_id;
  double qty = 0.0;
  double price = 0.0;
  int64_t time = 0;
};

// One change of an order: the order as it stands after the change, and the
// fill that caused it, if one did.
struct OrderEvent {
  SimOrder order;
  std::optional<Fill> fill;
};

struct PlaceRequest {
  AccountKey account;
  std::string code;
  futu::TrdSide side = futu::TrdSide::NONE;
  futu::OrderType type = futu::OrderType::NONE;
  double qty = 0.0;
  double price = 0.0;
};

// Either a refusal text, or the order and the events it caused.
struct TradeResult {
  std::optional<std::string> refusal;
  SimOrder order;
  std::vector<OrderEvent> events;
};

struct AccountInfo {
  double power = 0, available_funds = 0, maintenance_margin = 0, unrealized_pl = 0;
  std::optional<double> max_power_short;  // none: the broker's "N/A"
  double net_cash_power = 0, total_assets = 0, cash = 0, market_val = 0;
};

struct PositionRow {
  uint64_t id = 0;  // stays with the position while it is open
  std::string code;
  std::string stock_name;
  InstrumentKind kind = InstrumentKind::HK_STOCK;
  bool long_side = true;
  double cost_price = 0, qty = 0, nominal_price = 0, market_val = 0, pl_val = 0;
};

class Trading {
 public:
  Trading(const Universe& universe, Market& market);

  // Whether the account exists (crypto has no simulated account).
  static bool has_account(AccountKey key);

  TradeResult place(const PlaceRequest& request, int64_t now);

  // Cancels an open order of the account; refused for an unknown id or an
  // order that is no longer open.
  TradeResult cancel(AccountKey account, const std::string& order_id, int64_t now);

  // Matches the open orders of `instrument` against its current book, oldest
  // first. Called after each market step.
  std::vector<OrderEvent> match(const Instrument& instrument, int64_t now);

  AccountInfo account_info(AccountKey key) const;
  std::vector<PositionRow> positions(AccountKey key) const;
  // Every order of the account, as it stands, oldest first.
  std::vector<SimOrder> orders(AccountKey key) const;
  // Every fill of the account's orders, in the order they were made, with
  // its order as it stands.
  std::vector<std::pair<SimOrder, Fill>> fills(AccountKey key) const;

 private:
  struct Position {
    uint64_t id = 0;
    const Instrument* instrument = nullptr;
    double qty = 0.0;  // signed: below zero is short
    double cost = 0.0;
  };
  struct Account {
    double cash = 0.0;
    std::map<std::string, Position> positions;  // by order code
  };

  std::optional<std::string> check(const PlaceRequest& request, const Listing& listing) const;
  void match_order(SimOrder& order, int64_t now, std::vector<OrderEvent>& events);
  void apply_fill(const SimOrder& order, double qty, double price);
  std::optional<std::string> check_power(const PlaceRequest& request,
                                         const Listing& listing) const;

  const Universe& universe_;
  Market& market_;
  std::map<AccountKey, Account> accounts_;
  std::unordered_map<std::string, SimOrder> orders_;
  std::vector<std::pair<std::string, Fill>> fills_;  // order id, fill
  std::map<std::string, std::vector<std::string>> open_by_code_;  // instrument code -> ids
  int64_t next_order_id_ = 5000001;
  int64_t next_deal_id_ = 9000001;
  uint64_t next_position_id_ = 7000001;
};

// "securities", "futures", "crypto".
const char* account_market_name(AccountMarket market);

}  // namespace sim_broker
