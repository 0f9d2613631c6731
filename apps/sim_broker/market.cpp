// SPDX-License-Identifier: Apache-2.0
#include "market.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "civil_time.h"

namespace sim_broker {
namespace {

// Simulates each instrument as a random walk of the logarithm of its price, with a book laid
// around the result. A step rolls the day if needed, moves the mid, lays the book, opens the
// minute's bar and then may trade at the best bid or ask. After construction the last price
// changes only in record_trade, which also updates the day's figures and the current minute bar;
// longer bars are merged from minute bars on request. An instrument's random numbers come from one
// generator, so changing the number or order of draws changes everything after them for the same
// seed.
constexpr size_t kMinuteBarsKept = 1440;
// Per square-root second: exaggerated against real markets so that a
// person watching the demo sees prices move and limit orders fill.
constexpr double kVolatility = 4e-4;
constexpr double kCryptoVolatility = 6e-4;
// Pull back towards the starting price, per second, so that a long soak
// does not drift away.
constexpr double kReversion = 1.0 / 1800.0;
// Chance per step that the rest of the market trades.
constexpr double kMarketTradeChance = 0.6;

int64_t minutes_of(futu::KLType ktype) {
  switch (ktype) {
    case futu::KLType::K_1M: return 1;
    case futu::KLType::K_3M: return 3;
    case futu::KLType::K_5M: return 5;
    case futu::KLType::K_15M: return 15;
    case futu::KLType::K_30M: return 30;
    case futu::KLType::K_60M: return 60;
    case futu::KLType::K_DAY: return 1440;
    case futu::KLType::K_WEEK: return 10080;
  }
  return 1;
}

}  // namespace

// Keeps binary rounding errors from building up in sums: 0.1 + 0.2 becomes 0.3 again.
double clean_quantity(double quantity) { return std::round(quantity * 1e8) / 1e8; }

// Weeks are handled apart because day 0, 1970-01-01, was a Thursday, so flooring to multiples of
// seven days would not give Mondays. For other types 09:33:20 with K_5M gives 09:30:00.
int64_t bar_start(futu::KLType ktype, int64_t local_seconds) {
  if (ktype == futu::KLType::K_WEEK) {
    int64_t day = floor_div(local_seconds, kSecondsPerDay);
    return (day - weekday_from_days(day)) * kSecondsPerDay;
  }
  int64_t length = minutes_of(ktype) * 60;
  return floor_div(local_seconds, length) * length;
}

int64_t bar_time_key(futu::KLType ktype, int64_t start) {
  if (ktype == futu::KLType::K_DAY || ktype == futu::KLType::K_WEEK) return start;
  return start + minutes_of(ktype) * 60;
}

InstrumentMarket::InstrumentMarket(const Instrument& instrument, uint64_t seed,
                                   int64_t local_seconds)
    : instrument_(instrument),
      rng_(derive_seed(seed, instrument.code)),
      log_anchor_(std::log(instrument.price)),
      log_mid_(log_anchor_),
      last_(snap_to_tick(instrument, instrument.price)),
      open_(last_),
      high_(last_),
      low_(last_),
      prev_close_(last_),
      day_(floor_div(local_seconds, kSecondsPerDay)) {
  double sum = 0;
  for (double& w : flow_weights_) sum += (w = 0.5 + rng_.uniform());
  // The six shares now add up to 1, so the parts in capital_flow add up to the turnover.
  for (double& w : flow_weights_) w /= sum;
  lay_book();
  touch_bar(local_seconds);
}

double InstrumentMarket::quantity_unit() const {
  switch (instrument_.kind) {
    case InstrumentKind::HK_STOCK: return instrument_.lot_size;
    case InstrumentKind::US_STOCK: return 1.0;
    case InstrumentKind::HK_FUTURE: return 1.0;
    case InstrumentKind::CRYPTO: return 0.0001;
  }
  return 1.0;
}

void InstrumentMarket::step(double dt_seconds, int64_t local_seconds) {
  roll_day(local_seconds);
  double vol = instrument_.kind == InstrumentKind::CRYPTO ? kCryptoVolatility : kVolatility;
  // The pull grows with the distance from the anchor and with time, while the noise grows with the
  // square root of time, so many short steps spread about as far as one long one. At 0.01 above
  // the anchor, one second pulls back about 0.0000056 against noise on the scale of 0.0004.
  log_mid_ += -kReversion * (log_mid_ - log_anchor_) * dt_seconds +
              vol * std::sqrt(dt_seconds) * rng_.normal();
  lay_book();
  touch_bar(local_seconds);
  if (rng_.uniform() < kMarketTradeChance) {
    const BookLevel& touch = rng_.uniform() < 0.5 ? book_.bids.front() : book_.asks.front();
    double units = static_cast<double>(rng_.between(1, 5));
    record_trade(touch.price, clean_quantity(units * quantity_unit()), local_seconds);
  }
}

// Best bid at or below the mid on the grid, best ask one step above; each
// level one step further out, with a random number of units resting.
void InstrumentMarket::lay_book() {
  double mid = std::exp(log_mid_);
  double bid = snap_to_tick(instrument_, mid, -1);
  // A mid below one tick snaps down to zero; the bid is then one tick.
  if (bid <= 0) bid = tick_at(instrument_, mid);
  double ask = price_above(instrument_, bid);
  auto level = [this](double price) {
    double unit = quantity_unit();
    // Crypto levels are sized by value, not by count. A value of 10,002 at a price of 50,000 is
    // 0.20004 coins, or 2000.4 units; floor and + 1 make 2001 units, 0.2001 coins. The + 1 keeps a
    // costly coin from getting an empty level.
    double units = instrument_.kind == InstrumentKind::CRYPTO
                       ? std::floor((500.0 + rng_.uniform() * 29500.0) / price / unit) + 1
                       : static_cast<double>(rng_.between(1, 20));
    // No more orders than units, so that each order can hold at least one.
    int64_t orders = std::min<int64_t>(rng_.between(1, 10), static_cast<int64_t>(units));
    return BookLevel{price, clean_quantity(units * unit), std::max<int64_t>(orders, 1)};
  };
  book_.bids.clear();
  book_.asks.clear();
  for (int i = 0; i < kBookDepth; ++i) {
    book_.bids.push_back(level(bid));
    book_.asks.push_back(level(ask));
    double down = price_below(instrument_, bid);
    if (down > 0) bid = down;  // a price near zero keeps its last level
    ask = price_above(instrument_, ask);
  }
}

// Does nothing within the same day, so both step and record_trade can call it. A new day opens at
// the last price, not at its first trade.
void InstrumentMarket::roll_day(int64_t local_seconds) {
  int64_t day = floor_div(local_seconds, kSecondsPerDay);
  if (day == day_) return;
  day_ = day;
  prev_close_ = last_;
  open_ = high_ = low_ = last_;
  volume_ = turnover_ = 0.0;
}

void InstrumentMarket::touch_bar(int64_t local_seconds) {
  int64_t start = bar_start(futu::KLType::K_1M, local_seconds);
  // Also keeps the current bar if the clock steps back, so starts stay strictly increasing.
  if (!minute_bars_.empty() && minute_bars_.back().start >= start) return;
  minute_bars_.push_back(LiveBar{start, last_, last_, last_, last_, 0.0, 0.0});
  if (minute_bars_.size() > kMinuteBarsKept) minute_bars_.pop_front();
}

void InstrumentMarket::record_trade(double price, double quantity, int64_t local_seconds) {
  // Both calls must precede the change of last_: the previous close and a new bar's open are the
  // price before this trade, not the trade's own.
  roll_day(local_seconds);
  touch_bar(local_seconds);
  last_ = price;
  high_ = std::max(high_, price);
  low_ = std::min(low_, price);
  volume_ = clean_quantity(volume_ + quantity);
  turnover_ += price * quantity * instrument_.multiplier;
  LiveBar& bar = minute_bars_.back();
  bar.high = std::max(bar.high, price);
  bar.low = std::min(bar.low, price);
  bar.close = price;
  bar.volume = clean_quantity(bar.volume + quantity);
  bar.turnover += price * quantity * instrument_.multiplier;
}

std::vector<LiveBar> InstrumentMarket::recent_bars(futu::KLType ktype, size_t count) const {
  std::vector<LiveBar> bars;
  for (const LiveBar& m : minute_bars_) {
    int64_t start = bar_start(ktype, m.start);
    // Minute bars are in time order, so comparing with the last merged bar is enough.
    if (bars.empty() || bars.back().start != start) {
      bars.push_back(LiveBar{start, m.open, m.high, m.low, m.close, m.volume, m.turnover});
      continue;
    }
    LiveBar& b = bars.back();
    b.high = std::max(b.high, m.high);
    b.low = std::min(b.low, m.low);
    b.close = m.close;
    b.volume = clean_quantity(b.volume + m.volume);
    b.turnover += m.turnover;
  }
  if (bars.size() > count) bars.erase(bars.begin(), bars.end() - static_cast<ptrdiff_t>(count));
  return bars;
}

CapitalFlow InstrumentMarket::capital_flow() const {
  const double* w = flow_weights_;
  double t = turnover_;
  return {t * w[0], t * w[1], t * w[2], t * w[3], t * w[4], t * w[5]};
}

Market::Market(const Universe& universe, uint64_t seed, int64_t local_seconds) {
  for (const Instrument& i : universe.instruments()) {
    // Built in place; each market keeps a reference to its Instrument, so the universe must
    // outlive this object.
    markets_.emplace(std::piecewise_construct, std::forward_as_tuple(i.code),
                     std::forward_as_tuple(i, seed, local_seconds));
  }
}

void Market::step(double dt_seconds, int64_t local_seconds) {
  for (auto& [code, m] : markets_) m.step(dt_seconds, local_seconds);
}

InstrumentMarket& Market::at(const Instrument& instrument) {
  auto it = markets_.find(instrument.code);
  if (it == markets_.end()) throw std::out_of_range("no market for " + instrument.code);
  return it->second;
}

const InstrumentMarket& Market::at(const Instrument& instrument) const {
  return const_cast<Market*>(this)->at(instrument);
}

}  // namespace sim_broker
