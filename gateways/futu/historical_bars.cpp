// SPDX-License-Identifier: Apache-2.0
// Historical bars in three layers, each calling the next through the
// gateway object so that a variant can replace one of them: the framework's
// request, the window and paging over the broker's history service, and the
// lazy page sequence. Caller's thread.
//
// The library's own classes, whose layers are the ones here, take a shorter
// road to the same bars: each page's rows become bars as the page arrives,
// with no table of any page or of all pages.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "bar_rows.h"
#include "history_join.h"
#include "in_place.h"
#include "last_bars.h"
#include "merrow_trader/errors.h"
#include "merrow_trader/utils.h"
#include "quayside/futu_crypto_gateway.h"
#include "quayside/futu_futures_gateway.h"
#include "quayside/futu_gateway.h"
#include "values.h"

namespace quayside {

namespace {

constexpr std::string_view kOneMinute = "1Min";
constexpr std::string_view kOneDay = "1Day";
constexpr std::string_view kToday = "today";
constexpr std::string_view kBrokerDate = "%Y-%m-%d";

// The only securities the history service is asked about.
constexpr std::string_view kHongKongEquity = "Equity_SEHK";
constexpr std::string_view kHongKongFutures = "Futures_HKFE";

const std::vector<std::string> kBarColumns = {"time_key", "open", "high",
                                              "low",      "close", "volume"};

// ('1Day', '1Min'): the frequencies as the framework's language prints a
// pair of texts.
std::string printed_texts(std::span<const std::string_view> texts) {
  std::string printed = "(";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) printed += ", ";
    printed += "'" + std::string(texts[i]) + "'";
  }
  return printed + ")";
}

bool contains(std::span<const std::string_view> texts, std::string_view text) {
  for (std::string_view allowed : texts) {
    if (allowed == text) return true;
  }
  return false;
}

// Kind name, "_", exchange value: "Futures_HKFE".
std::string asset_type_of(const mt::Security& security) {
  return std::string(security.kind_name()) + "_" +
         std::string(mt::value(security.exchange()));
}

futu::KLType kline_type(const mt::Value& freq) {
  if (freq == mt::Value(kOneMinute)) return futu::KLType::K_1M;
  if (freq == mt::Value(kOneDay)) return futu::KLType::K_DAY;
  throw mt::ValueError("Freq " + freq.to_string() + " is not supported.");
}

// Whole calendar days the window reaches back to hold `periods` bars: about
// 300 one-minute bars make a trading day and 5 trading days take 7 calendar
// days; the added days are a margin for holidays. Worked in doubles in this
// order of operations, the fraction dropped.
int64_t window_days(futu::KLType ktype, int64_t periods) {
  const auto bars = static_cast<double>(periods);
  if (ktype == futu::KLType::K_1M) {
    return whole_number_toward_zero(mt::Value(bars / 5.0 / 60.0)) + 5;
  }
  return whole_number_toward_zero(mt::Value(bars * 7.0 / 5.0)) + 60;
}

// The most bars whose window, reaching back from `now`, still starts on a
// date (the calendar begins with the year 1). The window grows with the
// bars, so the first count that reaches too far is found by halving.
int64_t most_periods(futu::KLType ktype, mt::DateTime now) {
  constexpr int64_t kMicrosPerDay = 86'400'000'000;
  const int64_t days_back =
      (now.micros_since_epoch() -
       mt::DateTime::from_civil(1, 1, 1).micros_since_epoch()) /
      kMicrosPerDay;
  int64_t fits = 0;
  int64_t too_many = int64_t{1} << 53;  // far past any calendar
  while (too_many - fits > 1) {
    const int64_t middle = fits + (too_many - fits) / 2;
    (window_days(ktype, middle) <= days_back ? fits : too_many) = middle;
  }
  return fits;
}

// A Bar per row, in row order. Joined pages repeat their labels, so rows
// are reached by position. Every row has the same columns, so they are
// looked up once, in the order the first row reads them: its time_key
// before its open, high, low, close and volume, so that a missing column or
// a time that cannot be read fails at the same step as reading cell by cell.
std::vector<mt::Bar> bars_of_rows(const futu::Table& rows,
                                  const mt::SecurityPtr& security) {
  std::vector<mt::Bar> bars;
  if (rows.row_count() == 0) return bars;
  bars.reserve(rows.row_count());
  const std::span<const futu::Cell> times = rows.column("time_key");
  const mt::DateTime first = bar_time(times[0]);
  std::span<const futu::Cell> column[5];
  size_t n = 0;
  for (const char* name : {"open", "high", "low", "close", "volume"}) {
    column[n++] = rows.column(name);
  }
  for (size_t row = 0; row < rows.row_count(); ++row) {
    const mt::DateTime datetime = row == 0 ? first : bar_time(times[row]);
    // Made where emplace_back stores it, with no Bar of its own to move in.
    bars.emplace_back(InPlace{[&] {
      return bar_of_cells(datetime, security,
                          BarCells{column[0][row], column[1][row], column[2][row],
                                   column[3][row], column[4][row]});
    }});
  }
  return bars;
}

// The window and the frequency of a history query.
struct HistoryWindow {
  std::string start;
  std::string end;
  futu::KLType ktype;
};

// The window the middle layer asks for, with its checks, all before the
// broker is asked (see _api_get_historical_bar).
HistoryWindow history_window(const std::string& asset_type,
                             const std::string& end_date,
                             const std::optional<std::string>& start_date,
                             int64_t periods, const mt::NamedSettings& kwargs) {
  if (asset_type != kHongKongEquity && asset_type != kHongKongFutures) {
    throw mt::AssertionError("Asset type " + asset_type + " is not supported.");
  }
  const mt::Value* given_freq = kwargs.find("freq");
  const futu::KLType ktype =
      kline_type(given_freq ? *given_freq : mt::Value(kOneMinute));
  if (periods <= 0) {
    throw mt::ValueError("Parameter periods=" + std::to_string(periods) +
                         " is not supported. Only a positive number of bars "
                         "can be requested.");
  }
  std::string end = end_date;
  std::optional<std::string> start = start_date;
  if (end_date == kToday) {
    const mt::DateTime now = mt::DateTime::now();
    if (const int64_t most = most_periods(ktype, now); periods > most) {
      throw mt::ValueError(
          "Parameter periods=" + std::to_string(periods) +
          " is out of range: from 1 to " + std::to_string(most) +
          " bars of this frequency can be requested (their window must not "
          "reach back before the year 1).");
    }
    end = now.strftime(kBrokerDate);
    start = now.minus_days(window_days(ktype, periods)).strftime(kBrokerDate);
  }
  if (!start) {
    throw mt::TypeError("Parameter start_date is mandatory if end_date=" +
                        end_date + ".");
  }
  return HistoryWindow{std::move(*start), std::move(end), ktype};
}

void check_sufficient(size_t rows, int64_t periods) {
  if (rows < static_cast<size_t>(periods)) {
    throw mt::AssertionError(
        "Data received is not sufficient to requested (" +
        std::to_string(rows) + " < " + std::to_string(periods) + ").");
  }
}

// Bars set aside at once at most; more grow as they arrive.
constexpr size_t kMostBarsSetAside = size_t{1} << 20;

// The most rows the paging of `args` takes, within what is set aside at
// once.
size_t most_rows(const futu::HistoryKlineArgs& args) {
  const auto per_page = static_cast<size_t>(std::max(args.max_count, 1));
  return std::min(HistoryPages::page_limit(args) * per_page, kMostBarsSetAside);
}

// Whether the history layers of `gateway` are this file's: none of the
// library's own classes replaces one, a class derived from them may.
bool has_own_history_layers(const FutuGateway& gateway) {
  const std::type_info& type = typeid(gateway);
  return type == typeid(FutuGateway) || type == typeid(FutuFuturesGateway) ||
         type == typeid(FutuCryptoGateway);
}

}  // namespace

// A refused first page leaves no table: like every refused query, this one
// then answers with an empty result, the refusal already printed.
std::vector<mt::Bar> FutuGateway::req_historical_bars(
    const mt::SecurityPtr& security, int64_t periods, const std::string& freq,
    mt::DateTime /*cur_datetime*/,
    const std::optional<mt::TradingSessions>& trading_sessions,
    const std::string& /*mode*/) {
  if (!contains(kl_allowed(), freq)) {
    throw mt::AssertionError("Parameter freq=" + freq +
                             " is Not supported. Only " +
                             printed_texts(kl_allowed()) + " are allowed.");
  }
  if (freq == kOneDay && !trading_sessions) {
    throw mt::ValueError(
        "Parameters trading_sessions is mandatory if freq=" + freq + ".");
  }
  const std::string asset_type = asset_type_of(*security);
  const mt::NamedSettings kwargs{{"freq", freq}};
  if (!has_own_history_layers(*this)) {
    const std::optional<futu::Table> rows = _api_get_historical_bar(
        security->code(), asset_type, std::string(kToday), std::nullopt,
        periods, kwargs);
    if (!rows) return {};
    return bars_of_rows(*rows, security);
  }
  const HistoryWindow window = history_window(
      asset_type, std::string(kToday), std::nullopt, periods, kwargs);
  HistoryPages pages = FutuGateway::_api_req_historical_bar(
      security->code(), window.start, window.end, window.ktype);
  const auto n = static_cast<size_t>(periods);
  LastBars bars(security, n, most_rows(pages.args()));
  // One page's rows at a time, in memory this thread keeps for the next
  // page and the next call.
  thread_local std::vector<futu::HistoryBar> page;
  bool any_page = false;
  while (pages.next_bars(page)) {
    any_page = true;
    bars.add(page);
  }
  if (!any_page) return {};
  check_sufficient(bars.rows(), periods);
  return std::move(bars).take();
}

std::optional<futu::Table> FutuGateway::_api_get_historical_bar(
    const std::string& instrument, const std::string& asset_type,
    const std::string& end_date, const std::optional<std::string>& start_date,
    int64_t periods, const mt::NamedSettings& kwargs) {
  const HistoryWindow window =
      history_window(asset_type, end_date, start_date, periods, kwargs);
  HistoryPages pages =
      _api_req_historical_bar(instrument, window.start, window.end, window.ktype);
  std::vector<futu::Table> kept;
  while (std::optional<futu::Table> page = pages.next()) {
    kept.push_back(std::move(*page));
  }
  if (kept.empty()) return std::nullopt;
  check_sufficient(row_count(kept), periods);
  // Joined, trimmed to the last `periods` rows and to the bar columns.
  return last_rows(std::move(kept), static_cast<size_t>(periods), kBarColumns);
}

futu::HistoryKlineArgs FutuGateway::history_kline_args(
    const std::string& code, const std::string& start, const std::string& end,
    futu::KLType ktype, futu::AuType autype, std::vector<futu::KL_FIELD> fields,
    int max_count, bool extended_time) {
  return futu::HistoryKlineArgs{.code = code,
                                .start = start,
                                .end = end,
                                .ktype = ktype,
                                .autype = autype,
                                .fields = std::move(fields),
                                .max_count = max_count,
                                .extended_time = extended_time,
                                .page_req_key = std::nullopt};
}

HistoryPages FutuGateway::_api_req_historical_bar(
    const std::string& code, const std::string& start, const std::string& end,
    futu::KLType ktype, futu::AuType autype, std::vector<futu::KL_FIELD> fields,
    int max_count, bool extended_time) {
  return HistoryPages(
      history_kline_args(code, start, end, ktype, autype, std::move(fields),
                         max_count, extended_time),
      // The quote context is looked up anew for every page. The sequence
      // must not outlive this gateway.
      [this](const futu::HistoryKlineArgs& args) {
        return quote_ctx().request_history_kline(args);
      },
      [this](const futu::HistoryKlineArgs& args,
             std::vector<futu::HistoryBar>& bars) {
        return quote_ctx().request_history_bars(args, bars);
      });
}

}  // namespace quayside
