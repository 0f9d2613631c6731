// SPDX-License-Identifier: Apache-2.0
// The live simulated market: one seeded random walk per instrument, the
// ten-level book around it, the day's statistics, the one-minute bars the
// process has seen and a capital-flow estimate. Reproducible: the same seed
// and the same sequence of steps give the same prices and books.
//
// Not thread-safe; the broker serialises every access.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "futu/enums.h"
#include "rng.h"
#include "universe.h"

namespace sim_broker {

inline constexpr int kBookDepth = 10;

struct BookLevel {
  double price = 0.0;
  double volume = 0.0;  // what is left at this price in the current step
  int64_t orders = 0;
};

// Best price first on both sides.
struct Book {
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
};

struct LiveBar {
  int64_t start = 0;  // local civil seconds, on a bar boundary
  double open = 0, high = 0, low = 0, close = 0, volume = 0, turnover = 0;
};

struct CapitalFlow {
  double in_big = 0, in_mid = 0, in_small = 0;
  double out_big = 0, out_mid = 0, out_small = 0;
};

class InstrumentMarket {
 public:
  InstrumentMarket(const Instrument& instrument, uint64_t seed, int64_t local_seconds);

  const Instrument& instrument() const { return instrument_; }

  // Moves the price by `dt_seconds` of random walk, lays a fresh book around
  // it (the liquidity of the previous step is replenished) and lets the
  // rest of the market trade a little.
  void step(double dt_seconds, int64_t local_seconds);

  // A trade at `price` (a fill of ours or the market's).
  void record_trade(double price, double quantity, int64_t local_seconds);

  // The book of the current step; fills take volume out of it.
  Book& book() { return book_; }
  const Book& book() const { return book_; }

  double last_price() const { return last_; }
  double open_price() const { return open_; }
  double high_price() const { return high_; }
  double low_price() const { return low_; }
  double prev_close_price() const { return prev_close_; }
  double volume() const { return volume_; }
  double turnover() const { return turnover_; }

  // The last `count` bars of type `ktype`, built from the one-minute bars
  // seen since start (at most a day of them), oldest first. Always at least
  // the current bar.
  std::vector<LiveBar> recent_bars(futu::KLType ktype, size_t count) const;

  CapitalFlow capital_flow() const;

  // The smallest quantity the book and fills deal in: a board lot for Hong
  // Kong stocks, a share, a contract, 0.0001 of a coin.
  double quantity_unit() const;

 private:
  void lay_book();
  void roll_day(int64_t local_seconds);
  void touch_bar(int64_t local_seconds);

  const Instrument& instrument_;
  Rng rng_;
  double log_anchor_;
  double log_mid_;
  double last_;
  double open_, high_, low_, prev_close_;
  double volume_ = 0.0, turnover_ = 0.0;
  int64_t day_;
  Book book_;
  std::deque<LiveBar> minute_bars_;
  double flow_weights_[6];
};

// Every instrument of the universe, each with its own stream of numbers.
class Market {
 public:
  Market(const Universe& universe, uint64_t seed, int64_t local_seconds);

  void step(double dt_seconds, int64_t local_seconds);

  // The market of an instrument of the universe.
  InstrumentMarket& at(const Instrument& instrument);
  const InstrumentMarket& at(const Instrument& instrument) const;

 private:
  std::map<std::string, InstrumentMarket, std::less<>> markets_;
};

// A bar's start for a bar type: minute bars align to their length, days to
// local midnight, weeks to Monday. The text of its time_key is the bar's end
// for minute bars and its start (midnight) for days and weeks.
int64_t bar_start(futu::KLType ktype, int64_t local_seconds);
int64_t bar_time_key(futu::KLType ktype, int64_t start);

// Rounds a quantity to the precision the broker keeps (eight decimals).
double clean_quantity(double quantity);

}  // namespace sim_broker
