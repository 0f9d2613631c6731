// SPDX-License-Identifier: Apache-2.0
#include "trading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "names.h"

namespace sim_broker {
namespace {

// Keeps simulated trading accounts: it vets order requests, fills them against the market's book,
// and moves cash and positions as fills happen. An order enters through place, which runs check
// and check_power, then match_order; what stays open is indexed by instrument code, and match
// tries it again later. Both paths settle fills through apply_fill, so the cash and positions it
// writes are what account_info values and check_power measures the next order against. Orders stay
// stored after they close, because the fill list refers to them by id.
constexpr double kStartingCash[] = {1'000'000.0, 1'000'000.0, 100'000.0};

// Share of the notional held as maintenance margin, and needed to open.
double maintenance_rate(InstrumentKind kind) {
  switch (kind) {
    case InstrumentKind::HK_STOCK:
    case InstrumentKind::US_STOCK: return 0.25;
    case InstrumentKind::HK_FUTURE: return 0.08;
    case InstrumentKind::CRYPTO: return 0.0;
  }
  // Reached only by a value outside the enumerators, since the switch returns for the named ones;
  // the other switches here end the same way.
  return 0.25;
}
double opening_rate(InstrumentKind kind) {
  switch (kind) {
    case InstrumentKind::HK_STOCK:
    case InstrumentKind::US_STOCK: return 0.5;
    case InstrumentKind::HK_FUTURE: return 0.1;
    case InstrumentKind::CRYPTO: return 1.0;
  }
  return 1.0;
}

// Futures settle profit and loss; stocks and coins change hands for cash.
bool cash_settled(InstrumentKind kind) { return kind != InstrumentKind::HK_FUTURE; }

// A future must also carry a contract month, so a main-contract listing is refused here and check
// can explain why.
bool tradable_in(AccountMarket market, const Listing& listing) {
  switch (market) {
    case AccountMarket::SECURITIES:
      return listing.instrument->kind == InstrumentKind::HK_STOCK ||
             listing.instrument->kind == InstrumentKind::US_STOCK;
    case AccountMarket::FUTURES:
      return listing.instrument->kind == InstrumentKind::HK_FUTURE && listing.contract_month;
    case AccountMarket::CRYPTO: return listing.instrument->kind == InstrumentKind::CRYPTO;
  }
  return false;
}

// Ten significant digits without trailing zeros, so refusals read "100" or "0.5" rather than
// "100.000000".
std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

}  // namespace

const char* account_market_name(AccountMarket market) {
  switch (market) {
    case AccountMarket::SECURITIES: return "securities";
    case AccountMarket::FUTURES: return "futures";
    case AccountMarket::CRYPTO: return "crypto";
  }
  return "?";
}

// The states in which an order can still fill. place uses this to decide whether to index the
// order, match to prune the index, and cancel to refuse.
bool SimOrder::active() const {
  return status == futu::OrderStatus::SUBMITTING || status == futu::OrderStatus::SUBMITTED ||
         status == futu::OrderStatus::FILLED_PART;
}

Trading::Trading(const Universe& universe, Market& market) : universe_(universe), market_(market) {
  for (AccountMarket m : {AccountMarket::SECURITIES, AccountMarket::FUTURES, AccountMarket::CRYPTO}) {
    for (futu::TrdEnv env : {futu::TrdEnv::SIMULATE, futu::TrdEnv::REAL}) {
      // The enum's numeric value picks the starting cash, so the array must hold one entry per
      // market in that order. Pairs without an account get no entry, and a later accounts_.at on
      // such a key throws.
      if (has_account({m, env})) accounts_[{m, env}].cash = kStartingCash[static_cast<int>(m)];
    }
  }
}

bool Trading::has_account(AccountKey key) {
  return !(key.market == AccountMarket::CRYPTO && key.env == futu::TrdEnv::SIMULATE);
}

// Returns the refusal text, or nullopt when the order may go ahead. Buying power comes last
// because its arithmetic relies on the quantity and limit price having been validated.
std::optional<std::string> Trading::check(const PlaceRequest& r, const Listing& listing) const {
  const Instrument& inst = *listing.instrument;
  if (!tradable_in(r.account.market, listing)) {
    // The suggestion swaps the last four characters for a month: "MHImain" becomes "MHI2406".
    if (inst.kind == InstrumentKind::HK_FUTURE && !listing.contract_month) {
      return r.code + " is a main-contract code; orders name a contract month such as " +
             r.code.substr(0, r.code.size() - 4) + "2406";
    }
    return r.code + " cannot be traded in the " + account_market_name(r.account.market) +
           " account";
  }
  if (r.side != futu::TrdSide::BUY && r.side != futu::TrdSide::SELL) return "trdSide must be Buy (1) or Sell (2)";
  if (r.type != futu::OrderType::MARKET && r.type != futu::OrderType::NORMAL) {
    return "orderType must be Normal (1) or Market (2)";
  }
  // Written as a negated comparison so that NaN, for which any comparison is false, is refused
  // too; isfinite catches infinity.
  if (!(r.qty > 0) || !std::isfinite(r.qty)) return "quantity must be positive";
  if (inst.kind != InstrumentKind::CRYPTO && r.qty != std::floor(r.qty)) {
    return "quantity " + number_text(r.qty) + " of " + r.code + " must be a whole number";
  }
  // With a board lot of 100, a quantity of 150 leaves a remainder of 50 and is refused.
  if (inst.kind == InstrumentKind::HK_STOCK && std::fmod(r.qty, inst.lot_size) != 0) {
    return "quantity " + number_text(r.qty) + " is not a multiple of the board lot " +
           std::to_string(inst.lot_size) + " of " + r.code;
  }
  if (inst.kind == InstrumentKind::CRYPTO && r.qty < 0.00001) {
    return "quantity " + number_text(r.qty) + " is below the minimum 0.00001";
  }
  if (r.type == futu::OrderType::NORMAL) {
    if (!(r.price > 0) || !std::isfinite(r.price)) return "a limit order needs a positive price";
    if (!on_tick(inst, r.price)) {
      return "price " + number_text(r.price) + " is not on the price step " +
             number_text(tick_at(inst, r.price)) + " of " + r.code;
    }
  }
  return check_power(r, listing);
}

// Only what an order adds to the position's size needs power; closing needs
// none. Crypto is spot: a sale needs the coins.
std::optional<std::string> Trading::check_power(const PlaceRequest& r, const Listing& listing) const {
  const Instrument& inst = *listing.instrument;
  const Account& account = accounts_.at(r.account);
  auto it = account.positions.find(r.code);
  double held = it == account.positions.end() ? 0.0 : it->second.qty;
  double signed_qty = r.side == futu::TrdSide::BUY ? r.qty : -r.qty;
  if (inst.kind == InstrumentKind::CRYPTO && held + signed_qty < -1e-9) {
    return "not enough " + r.code + " to sell: holding " + number_text(held);
  }
  // Compares position sizes before and after. Holding 2 and selling 5 ends at -3, so 1 is added;
  // being short 3 and buying 5 ends at 2, which is smaller, so 0 is added.
  double added = std::max(0.0, std::fabs(held + signed_qty) - std::fabs(held));
  const Book& book = market_.at(inst).book();
  // A market order has no price of its own, so it is valued at the best level of the side it would
  // take from.
  double ref = r.type == futu::OrderType::NORMAL ? r.price
               : r.side == futu::TrdSide::BUY    ? book.asks.front().price
                                                 : book.bids.front().price;
  double needed = added * ref * inst.multiplier * opening_rate(inst.kind);
  double power = account_info(r.account).power;
  if (needed > power) {
    return "insufficient buying power: needs " + number_text(needed) + ", has " +
           number_text(power);
  }
  return std::nullopt;
}

TradeResult Trading::place(const PlaceRequest& r, int64_t now) {
  TradeResult result;
  // Must precede check, which looks the account up with at and would throw for a missing one.
  if (!has_account(r.account)) {
    result.refusal = "the crypto account has no simulated trading; use the real environment";
    return result;
  }
  std::optional<Listing> listing = universe_.resolve(r.code);
  if (!listing) {
    result.refusal = "unknown code " + r.code;
    return result;
  }
  // Assigns and tests at once: nullopt means the order passed.
  if ((result.refusal = check(r, *listing))) return result;

  SimOrder order;
  order.id = std::to_string(next_order_id_++);
  order.account = r.account;
  order.listing = *listing;
  order.side = r.side;
  order.type = r.type;
  order.qty = clean_quantity(r.qty);
  order.price = r.type == futu::OrderType::NORMAL ? r.price : 0.0;
  order.create_time = order.updated_time = now;
  result.order = order;  // as the placement answers: submitting
  result.events.push_back({order, std::nullopt});
  order.status = futu::OrderStatus::SUBMITTED;
  result.events.push_back({order, std::nullopt});
  // Fills what it can at once. A remainder stays open whatever the order type, so a market order
  // can also wait for a later match.
  match_order(order, now, result.events);
  // Indexed by the instrument's code, the key match looks up, not by the listing's code. This has
  // to happen before the order is moved into orders_ below.
  if (order.active()) open_by_code_[listing->instrument->code].push_back(order.id);
  orders_.emplace(order.id, std::move(order));
  return result;
}

TradeResult Trading::cancel(AccountKey account, const std::string& order_id, int64_t now) {
  TradeResult result;
  auto it = orders_.find(order_id);
  // Another account's order gets the same answer as an unknown id.
  if (it == orders_.end() || it->second.account != account) {
    result.refusal = "no order " + order_id + " in this account";
    return result;
  }
  SimOrder& order = it->second;
  if (!order.active()) {
    result.refusal = "order " + order_id + " is no longer open (" +
                     name_of(order.status) + ")";
    result.order = order;
    return result;
  }
  order.status = order.dealt_qty > 0 ? futu::OrderStatus::CANCELLED_PART
                                     : futu::OrderStatus::CANCELLED_ALL;
  order.updated_time = now;
  // Without this, match would go on trying to fill the cancelled order.
  auto& open = open_by_code_[order.listing.instrument->code];
  open.erase(std::remove(open.begin(), open.end(), order_id), open.end());
  result.order = order;
  result.events.push_back({order, std::nullopt});
  return result;
}

std::vector<OrderEvent> Trading::match(const Instrument& instrument, int64_t now) {
  std::vector<OrderEvent> events;
  auto open_it = open_by_code_.find(instrument.code);
  if (open_it == open_by_code_.end()) return events;
  std::vector<std::string>& open = open_it->second;
  // Ids are in placement order and match_order uses up book volume, so an earlier order takes from
  // a level before a later one. Closed ids are erased only after the loop, which would otherwise
  // be changing the vector it walks.
  for (const std::string& id : open) match_order(orders_.at(id), now, events);
  open.erase(std::remove_if(open.begin(), open.end(),
                            [this](const std::string& id) { return !orders_.at(id).active(); }),
             open.end());
  return events;
}

// Takes the opposite side's levels, best first, while they are at or better
// than a limit price; one fill (and one event) per level taken from.
void Trading::match_order(SimOrder& order, int64_t now, std::vector<OrderEvent>& events) {
  InstrumentMarket& market = market_.at(*order.listing.instrument);
  bool buy = order.side == futu::TrdSide::BUY;
  // A reference, so the volume taken is gone from the book for the orders that follow. A limit buy
  // of 500 at 10.02 against asks of 200 at 10.00, 200 at 10.02 and more at 10.04 gets two fills, a
  // dealt value of 4004, and keeps 100 open.
  std::vector<BookLevel>& levels = buy ? market.book().asks : market.book().bids;
  for (BookLevel& level : levels) {
    double remaining = order.remaining();
    if (remaining <= 0) break;
    if (order.type == futu::OrderType::NORMAL &&
        (buy ? level.price > order.price + 1e-9 : level.price < order.price - 1e-9)) {
      break;
    }
    double qty = std::min(remaining, level.volume);
    // A level already emptied is passed over; worse levels may still hold volume within the limit.
    if (qty <= 0) continue;
    level.volume = clean_quantity(level.volume - qty);
    order.dealt_qty = clean_quantity(order.dealt_qty + qty);
    order.dealt_value += qty * level.price;
    order.status = order.remaining() > 0 ? futu::OrderStatus::FILLED_PART
                                         : futu::OrderStatus::FILLED_ALL;
    order.updated_time = now;
    apply_fill(order, qty, level.price);
    market.record_trade(level.price, qty, now);
    const Fill fill{std::to_string(next_deal_id_++), qty, level.price, now};
    fills_.emplace_back(order.id, fill);
    events.push_back({order, fill});
  }
}

void Trading::apply_fill(const SimOrder& order, double qty, double price) {
  const Instrument& inst = *order.listing.instrument;
  Account& account = accounts_.at(order.account);
  Position& pos = account.positions[order.listing.code];
  // A null instrument marks an entry just created by the lookup above. Flat positions are erased
  // below, so reopening one gives it a new id.
  if (!pos.instrument) pos.id = next_position_id_++;
  pos.instrument = &inst;
  double signed_qty = order.side == futu::TrdSide::BUY ? qty : -qty;
  if (cash_settled(inst.kind)) account.cash -= signed_qty * price * inst.multiplier;
  if (pos.qty == 0 || (pos.qty > 0) == (signed_qty > 0)) {
    // Average cost weighted by size: 100 held at 10 plus 100 bought at 12 gives 11. For a new
    // position it is simply the fill price.
    pos.cost = (std::fabs(pos.qty) * pos.cost + qty * price) / (std::fabs(pos.qty) + qty);
    pos.qty = clean_quantity(pos.qty + signed_qty);
  } else {
    double closed = std::min(qty, std::fabs(pos.qty));
    double direction = pos.qty > 0 ? 1.0 : -1.0;
    // Long 2 futures at 18000 with a multiplier of 10, selling 5 at 18100 closes 2 and credits 2 *
    // 100 * 10 = 2000; the position becomes -3 at cost 18100. The direction flips the sign for
    // shorts, which gain when the price falls.
    if (!cash_settled(inst.kind)) account.cash += closed * (price - pos.cost) * direction * inst.multiplier;
    pos.qty = clean_quantity(pos.qty + signed_qty);
    if (qty > closed) pos.cost = price;  // flipped: the rest opened at this price
  }
  if (pos.qty == 0) account.positions.erase(order.listing.code);
}

AccountInfo Trading::account_info(AccountKey key) const {
  const Account& account = accounts_.at(key);
  AccountInfo info;
  info.cash = account.cash;
  for (const auto& [code, pos] : account.positions) {
    const Instrument& inst = *pos.instrument;
    double last = market_.at(inst).last_price();
    double notional = pos.qty * last * inst.multiplier;
    if (cash_settled(inst.kind)) info.market_val += notional;
    info.unrealized_pl += pos.qty * (last - pos.cost) * inst.multiplier;
    info.maintenance_margin += std::fabs(notional) * maintenance_rate(inst.kind);
  }
  // Opening a future moves no cash, so only its open profit or loss is added. Stocks and coins
  // were paid for in cash, so their full market value is added back; a short's value is negative
  // and offsets the sale proceeds.
  info.total_assets = key.market == AccountMarket::FUTURES ? info.cash + info.unrealized_pl
                                                           : info.cash + info.market_val;
  bool spot = key.market == AccountMarket::CRYPTO;
  info.power = spot ? std::max(0.0, info.cash)
                    : std::max(0.0, info.total_assets - info.maintenance_margin);
  info.available_funds = spot ? info.power : std::max(0.0, info.cash - info.maintenance_margin);
  if (!spot) info.max_power_short = info.power;
  info.net_cash_power = std::max(0.0, info.cash);
  return info;
}

std::vector<SimOrder> Trading::orders(AccountKey key) const {
  std::vector<SimOrder> found;
  for (const auto& [id, order] : orders_) {
    if (order.account == key) found.push_back(order);
  }
  std::sort(found.begin(), found.end(), [](const SimOrder& a, const SimOrder& b) {
    // Ids are decimal counters kept as text; comparing length first puts "9" before "10".
    return a.id.size() != b.id.size() ? a.id.size() < b.id.size() : a.id < b.id;
  });
  return found;
}

std::vector<std::pair<SimOrder, Fill>> Trading::fills(AccountKey key) const {
  std::vector<std::pair<SimOrder, Fill>> found;
  for (const auto& [order_id, fill] : fills_) {
    // Pairs the fill with the order as it stands now, not as it was when the fill happened.
    const SimOrder& order = orders_.at(order_id);
    if (order.account == key) found.emplace_back(order, fill);
  }
  return found;
}

std::vector<PositionRow> Trading::positions(AccountKey key) const {
  std::vector<PositionRow> rows;
  for (const auto& [code, pos] : accounts_.at(key).positions) {
    const Instrument& inst = *pos.instrument;
    PositionRow row;
    row.id = pos.id;
    row.code = code;
    row.stock_name = inst.name;
    row.kind = inst.kind;
    row.long_side = pos.qty > 0;
    row.cost_price = pos.cost;
    // The size is unsigned and long_side carries the direction, while market_val keeps the sign
    // and is negative for a short.
    row.qty = std::fabs(pos.qty);
    row.nominal_price = market_.at(inst).last_price();
    row.market_val = pos.qty * row.nominal_price * inst.multiplier;
    row.pl_val = pos.qty * (row.nominal_price - pos.cost) * inst.multiplier;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace sim_broker
