// SPDX-License-Identifier: Apache-2.0
#include "history.h"

#include <algorithm>
#include <cmath>

#include "civil_time.h"
#include "market.h"
#include "rng.h"

namespace sim_broker {
namespace {

// Makes up price history from a seed and computes bars on demand, storing none. Each day's return
// comes from a generator seeded with the seed, the instrument's code and the day, and chaining
// these returns from the anchor day gives every close. Daily and minute bars are then filled in
// between one close and the next. count and slice take their first day and their bars per day from
// the same helpers, so totals and pages agree. Days are whole day numbers, and times are seconds
// on the instrument's local clock.
constexpr int64_t kMinuteDays = 2 * 365;
constexpr int64_t kDailyDays = 10 * 365;

// The size of a typical day's move in log price: 0.02 is about 2%. daily_return multiplies it by a
// normal draw, and the bar builders scale it down for moves within the day.
double daily_volatility(InstrumentKind kind) {
  switch (kind) {
    case InstrumentKind::HK_STOCK: return 0.02;
    case InstrumentKind::US_STOCK: return 0.018;
    case InstrumentKind::HK_FUTURE: return 0.015;
    case InstrumentKind::CRYPTO: return 0.035;
  }
  return 0.02;
}

int session_minutes(InstrumentKind kind) {
  int n = 0;
  // Sessions are half-open minute ranges, so lengths simply add up: Hong Kong stocks have 150 +
  // 180 = 330 minutes, US stocks 390.
  for (const Session& s : sessions_of(kind)) n += s.end - s.begin;
  return n;
}

// Minute bars of `day` that have ended by `now_local`.
size_t minutes_seen(const Instrument& instrument, int64_t day, int64_t now_local) {
  if (!is_trading_day(instrument, day)) return 0;
  int64_t midnight = day * kSecondsPerDay;
  // A day that is wholly past has all its bars, so the minutes need not be walked.
  if (now_local >= midnight + kSecondsPerDay) return static_cast<size_t>(session_minutes(instrument.kind));
  size_t n = 0;
  for (const Session& s : sessions_of(instrument.kind)) {
    for (int m = s.begin; m < s.end; ++m) {
      // A minute counts once it has ended: the one that begins at 09:30 (m = 570) counts from
      // 09:31:00. minute_bars_of must cut off at the same moment, or count and slice would
      // disagree.
      if (midnight + (m + 1) * 60 <= now_local) ++n;
    }
  }
  return n;
}

size_t bars_of_day(const HistoryRange& r, int64_t day) {
  if (r.ktype == futu::KLType::K_1M) return minutes_seen(*r.instrument, day, r.now_local);
  // A daily bar exists from local midnight of its day, even before the session opens.
  return is_trading_day(*r.instrument, day) && day * kSecondsPerDay <= r.now_local ? 1 : 0;
}

int64_t first_day(const HistoryRange& r) {
  // A start before the kept history is moved up to its earliest day. Offsets in slice therefore
  // count from there and not from the requested start.
  return std::max(r.start_day,
                  History::earliest_day(r.ktype, floor_div(r.now_local, kSecondsPerDay)));
}

double volume_units(const Instrument& instrument, Rng& rng, double scale) {
  double unit = instrument.kind == InstrumentKind::HK_STOCK ? instrument.lot_size
                : instrument.kind == InstrumentKind::CRYPTO ? 0.0001
                                                            : 1.0;
  // With scale 60 and a draw of 0.3 this gives 30 units: 3000 shares at a lot size of 100, or 30 *
  // 100 * 0.0001 = 0.3 of a crypto instrument.
  double units = std::floor(scale * (0.2 + rng.uniform()));
  if (instrument.kind == InstrumentKind::CRYPTO) units *= 100.0;
  return clean_quantity(std::max(1.0, units) * unit);
}

}  // namespace

bool is_trading_day(const Instrument& instrument, int64_t day) {
  // Other instruments trade on weekday numbers 0 to 4; there is no holiday calendar.
  return instrument.kind == InstrumentKind::CRYPTO || weekday_from_days(day) < 5;
}

const std::vector<Session>& sessions_of(InstrumentKind kind) {
  // Hong Kong: 09:30-12:00 and 13:00-16:00; US (on the local clock):
  // 09:30-16:00; Hong Kong futures with the night session: 00:00-03:00,
  // 09:15-12:00, 13:00-16:30, 17:15-24:00; crypto all day.
  static const std::vector<Session> kHkStock = {{570, 720}, {780, 960}};
  static const std::vector<Session> kUsStock = {{570, 960}};
  static const std::vector<Session> kHkFuture = {{0, 180}, {555, 720}, {780, 990}, {1035, 1440}};
  static const std::vector<Session> kCrypto = {{0, 1440}};
  switch (kind) {
    case InstrumentKind::HK_STOCK: return kHkStock;
    case InstrumentKind::US_STOCK: return kUsStock;
    case InstrumentKind::HK_FUTURE: return kHkFuture;
    case InstrumentKind::CRYPTO: return kCrypto;
  }
  return kHkStock;
}

History::History(uint64_t seed, int64_t anchor_day) : seed_(seed), anchor_day_(anchor_day) {}

int64_t History::earliest_day(futu::KLType ktype, int64_t today) {
  return today - (ktype == futu::KLType::K_1M ? kMinuteDays : kDailyDays);
}

double History::daily_return(const Instrument& instrument, int64_t day) const {
  // A return of zero carries the last close unchanged across days without trading.
  if (!is_trading_day(instrument, day)) return 0.0;
  Rng rng(derive_seed(seed_, instrument.code, day));
  return daily_volatility(instrument.kind) * rng.normal();
}

// The day before the anchor closes at the starting price; earlier closes
// undo each day's return, later ones apply it.
double History::close_of(const Instrument& instrument, int64_t day) const {
  double log_close = std::log(instrument.price);
  // With the anchor at day 100, day 99 runs neither loop and gives the starting price. Day 97
  // takes off the returns of days 99 and 98, and day 101 adds those of 100 and 101.
  for (int64_t d = anchor_day_ - 1; d > day; --d) log_close -= daily_return(instrument, d);
  for (int64_t d = anchor_day_; d <= day; ++d) log_close += daily_return(instrument, d);
  return std::exp(log_close);
}

HistoryBar History::daily_bar(const Instrument& instrument, int64_t day, double open,
                              double close) const {
  // The constant mixed into the seed gives these draws a stream apart from the one behind the
  // day's return; minute_bars_of uses another constant for the same reason.
  Rng rng(derive_seed(seed_ ^ 0xD1, instrument.code, day));
  double spread = daily_volatility(instrument.kind) * 0.5;
  HistoryBar bar;
  bar.time_key = day * kSecondsPerDay;
  bar.open = snap_to_tick(instrument, open);
  bar.close = snap_to_tick(instrument, close);
  bar.high = snap_to_tick(instrument, std::max(open, close) * (1 + spread * rng.uniform()), +1);
  bar.low = snap_to_tick(instrument, std::min(open, close) * (1 - spread * rng.uniform()), -1);
  bar.volume = volume_units(instrument, rng, 20000);
  bar.turnover = bar.volume * (bar.open + bar.close) * 0.5 * instrument.multiplier;
  // The caller passes the previous close as the open, so there is no gap between days.
  bar.last_close = bar.open;
  return bar;
}

// A bridge in log price from the previous close to the day's close, one
// step per session minute; only minutes that have ended are returned.
std::vector<HistoryBar> History::minute_bars_of(const Instrument& instrument, int64_t day,
                                                double open, double close,
                                                int64_t now_local) const {
  std::vector<HistoryBar> bars;
  if (!is_trading_day(instrument, day)) return bars;
  Rng rng(derive_seed(seed_ ^ 0x1E, instrument.code, day));
  int total = session_minutes(instrument.kind);
  // Variances of independent steps add up, so dividing by the square root of their number keeps
  // the whole day near its daily volatility: 0.02 over 330 minutes is about 0.0011 each.
  double sigma = daily_volatility(instrument.kind) / std::sqrt(static_cast<double>(total));
  double x = std::log(open);
  double target = std::log(close);
  int left = total;
  int64_t midnight = day * kSecondsPerDay;
  double prev_close = snap_to_tick(instrument, std::exp(x));
  for (const Session& s : sessions_of(instrument.kind)) {
    for (int m = s.begin; m < s.end; ++m, --left) {
      // Each step covers an equal share of the distance still left, plus noise that shrinks as the
      // end nears. On the last minute left is 1: the noise factor is 0 and the step lands on the
      // day's close.
      double next = x + (target - x) / left +
                    sigma * std::sqrt((left - 1.0) / left) * rng.normal();
      double wiggle = sigma * 0.5;
      HistoryBar bar;
      bar.time_key = midnight + (m + 1) * 60;
      // Opens at the bar before, also across a break between sessions.
      bar.open = prev_close;
      bar.close = snap_to_tick(instrument, std::exp(next));
      bar.high = std::max(bar.open, snap_to_tick(instrument, std::exp(std::max(x, next) + wiggle * rng.uniform()), +1));
      bar.low = std::min(bar.open, snap_to_tick(instrument, std::exp(std::min(x, next) - wiggle * rng.uniform()), -1));
      bar.high = std::max(bar.high, bar.close);
      bar.low = std::min(bar.low, bar.close);
      bar.volume = volume_units(instrument, rng, 60);
      bar.turnover = bar.volume * (bar.open + bar.close) * 0.5 * instrument.multiplier;
      bar.last_close = prev_close;
      // The path goes on from the unrounded price, so tick rounding does not build up over the
      // day.
      x = next;
      prev_close = bar.close;
      // A bar's draws depend only on the minutes before it, so bars already returned stay the same
      // when more of the day has passed.
      if (bar.time_key > now_local) return bars;
      bars.push_back(bar);
    }
  }
  return bars;
}

size_t History::count(const HistoryRange& range) const {
  if (range.ktype != futu::KLType::K_1M && range.ktype != futu::KLType::K_DAY) return 0;
  size_t n = 0;
  for (int64_t day = first_day(range); day <= range.end_day; ++day) n += bars_of_day(range, day);
  return n;
}

std::vector<HistoryBar> History::slice(const HistoryRange& range, size_t offset,
                                       size_t n) const {
  std::vector<HistoryBar> out;
  if (range.ktype != futu::KLType::K_1M && range.ktype != futu::KLType::K_DAY) return out;
  const Instrument& inst = *range.instrument;
  int64_t day = first_day(range);
  // Each close is the previous one moved by the day's return, so the walk
  // over a long range of days costs one step a day.
  double close = close_of(inst, day - 1);
  size_t skipped = 0;
  for (; day <= range.end_day && out.size() < n; ++day) {
    double open = close;
    // Must run for skipped days too, because the next day opens at this close.
    close = open * std::exp(daily_return(inst, day));
    size_t in_day = bars_of_day(range, day);
    // Whole days before the offset are passed over without building bars. With 330 bars a day and
    // offset 400, the first day is skipped (330 <= 400) and the second starts at its bar 400 - 330
    // = 70.
    if (in_day == 0 || skipped + in_day <= offset) {
      skipped += in_day;
      continue;
    }
    std::vector<HistoryBar> bars = range.ktype == futu::KLType::K_1M
                                       ? minute_bars_of(inst, day, open, close, range.now_local)
                                       : std::vector<HistoryBar>{daily_bar(inst, day, open, close)};
    size_t from = offset > skipped ? offset - skipped : 0;
    skipped += in_day;
    for (size_t i = from; i < bars.size() && out.size() < n; ++i) out.push_back(bars[i]);
  }
  return out;
}

}  // namespace sim_broker
