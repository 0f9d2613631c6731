// SPDX-License-Identifier: Apache-2.0
// Historical bars: one-minute and daily bars generated from the seed, the
// same for the same seed, code and dates. Daily closes walk back from the
// instrument's starting price (the close of the day before the broker
// started); each day's minute bars run as a bridge from the previous close
// to the day's close through the instrument's trading sessions.
//
// Pure; thread-safe (const).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "futu/enums.h"
#include "universe.h"

namespace sim_broker {

struct HistoryBar {
  int64_t time_key = 0;  // local civil seconds: a minute bar's end, a day's midnight
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0, turnover = 0;
  double last_close = 0;  // the previous bar's close
};

// The bars that a request for [start_day, end_day] (days since 1970-01-01,
// both included) may see at `now_local` (local civil seconds): minute bars
// of whole minutes that have passed, daily bars of days that have begun.
struct HistoryRange {
  const Instrument* instrument = nullptr;
  futu::KLType ktype = futu::KLType::K_1M;
  int64_t start_day = 0;
  int64_t end_day = 0;
  int64_t now_local = 0;
};

class History {
 public:
  // `anchor_day`: the day the broker started (its day-before close is the
  // instrument's starting price).
  History(uint64_t seed, int64_t anchor_day);

  // How far back the broker serves: two years of minute bars, ten years of
  // daily bars. Ranges starting earlier are cut there.
  static int64_t earliest_day(futu::KLType ktype, int64_t today);

  // Number of bars in the range. Only K_1M and K_DAY are served; other types
  // count none.
  size_t count(const HistoryRange& range) const;

  // At most `n` bars of the range starting at position `offset`, oldest
  // first.
  std::vector<HistoryBar> slice(const HistoryRange& range, size_t offset, size_t n) const;

 private:
  double close_of(const Instrument& instrument, int64_t day) const;
  double daily_return(const Instrument& instrument, int64_t day) const;
  // The day's minute bars that have ended by `now_local`, from the
  // previous close `open` to the day's `close`.
  std::vector<HistoryBar> minute_bars_of(const Instrument& instrument, int64_t day, double open,
                                         double close, int64_t now_local) const;
  // The day's bar from its open (the previous close) and close.
  HistoryBar daily_bar(const Instrument& instrument, int64_t day, double open,
                       double close) const;

  uint64_t seed_;
  int64_t anchor_day_;
};

// Whether the instrument trades on `day` (weekdays; crypto every day), and
// its session minutes of that day as [begin, end) minutes after midnight.
bool is_trading_day(const Instrument& instrument, int64_t day);
struct Session {
  int begin;
  int end;
};
const std::vector<Session>& sessions_of(InstrumentKind kind);

}  // namespace sim_broker
