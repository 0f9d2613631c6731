// req_historical_bars against the scripted broker on loopback: one-minute
// bars arriving in pages of 500 rows (the gateway's page size), so 10,000
// bars take 20 pages and 100,000 bars 200. Paging, joining, trimming and
// building the bars should all grow with the rows and no faster: the time per
// bar (items_per_second) stays flat and the fitted complexity is O(N).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_gateway.h"
#include "futu/context.h"
#include "futu/table.h"
#include "merrow_trader/datetime.h"
#include "merrow_trader/security.h"
#include "quayside/futu_gateway.h"
#include "quayside/history_pages.h"
#include "scripted_broker.h"

namespace {

namespace mt = merrow_trader;

constexpr int kRowsPerPage = 500;
constexpr int64_t kMinute = 60'000'000;  // microseconds

// `count` one-minute rows from bar number `first`, with the columns the
// broker sends beside the six the gateway keeps.
futu::Table minute_page(int first, int count) {
  const mt::DateTime start = mt::DateTime::from_civil(2024, 6, 3, 9, 30, 0);
  std::vector<std::vector<futu::Cell>> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int n = first; n < first + count; ++n) {
    const mt::DateTime at =
        mt::DateTime::from_micros(start.micros_since_epoch() + n * kMinute);
    rows.push_back({"HK.MHI2406", at.to_string(), 18000.0 + n, 18010.0 + n,
                    17990.0 + n, 18005.0 + n, int64_t{120 + n % 7}, 2.1e6,
                    0.0});
  }
  return scripted::make_table({"code", "time_key", "open", "high", "low",
                               "close", "volume", "turnover", "change_rate"},
                              std::move(rows));
}

// The gateway with the broker's part of every page timed: from the SDK's
// request to its answer (encoding, the broker, the wire and the SDK's
// decoding on its receiving thread). What is left of the whole call is the
// gateway's own share. The pages are asked for as the gateway asks.
class TimedPagesGateway : public quayside::FutuGateway {
 public:
  using quayside::FutuGateway::FutuGateway;

  quayside::HistoryPages _api_req_historical_bar(
      const std::string& code, const std::string& start, const std::string& end,
      futu::KLType ktype, futu::AuType autype, std::vector<futu::KL_FIELD> fields,
      int max_count, bool extended_time) override {
    return quayside::HistoryPages(
        history_kline_args(code, start, end, ktype, autype, std::move(fields),
                           max_count, extended_time),
        [this](const futu::HistoryKlineArgs& args) {
          const auto asked = std::chrono::steady_clock::now();
          futu::HistoryReply reply = quote_ctx().request_history_kline(args);
          broker_wait += std::chrono::steady_clock::now() - asked;
          return reply;
        });
  }

  std::chrono::steady_clock::duration broker_wait{};
};

// Pages of the whole history; the key of page i + 1 is its number.
std::vector<futu::Table> history_pages(int rows) {
  std::vector<futu::Table> pages;
  for (int first = 0; first < rows; first += kRowsPerPage) {
    pages.push_back(minute_page(first, kRowsPerPage));
  }
  return pages;
}

void BM_ReqHistoricalBars(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  // Outlives the broker, whose connection threads read it.
  const std::vector<futu::Table> pages = history_pages(rows);
  scripted::ScriptedBroker broker;
  broker.respond("request_history_kline",
                 [&pages](const scripted::ReceivedRequest& request) {
                   const size_t page =
                       request.has("page_req_key")
                           ? std::stoul(std::string(request.arg("page_req_key").as_text()))
                           : 0;
                   std::optional<std::string> next;
                   if (page + 1 < pages.size()) next = std::to_string(page + 1);
                   return scripted::Reply::page(pages[page], next);
                 });
  const auto gateway =
      bench::connect_gateway<TimedPagesGateway>(broker.port(), {"HK.00700"});
  // The history service is asked about a Hong Kong future; it need not be
  // one the gateway subscribed.
  const auto mhi = std::make_shared<mt::Futures>(
      mt::Security::Fields{.code = "HK.MHImain",
                           .security_name = "Mini Hang Seng",
                           .lot_size = 10,
                           .exchange = mt::Exchange::HKFE},
      "20240627");

  std::chrono::steady_clock::duration whole{};
  for (auto _ : state) {
    const auto asked = std::chrono::steady_clock::now();
    const std::vector<mt::Bar> bars =
        gateway->req_historical_bars(mhi, rows, "1Min", mt::DateTime::now());
    whole += std::chrono::steady_clock::now() - asked;
    if (bars.size() != static_cast<size_t>(rows)) {
      state.SkipWithError("the gateway returned fewer bars than asked for");
      break;
    }
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetComplexityN(rows);
  state.counters["pages"] = static_cast<double>(pages.size());
  const auto per_call_ms = [&](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["gateway_share_ms"] = per_call_ms(whole - gateway->broker_wait);
  state.counters["broker_wait_ms"] = per_call_ms(gateway->broker_wait);
}
BENCHMARK(BM_ReqHistoricalBars)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    // The broker encodes on its own thread: wall time is the cost.
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
