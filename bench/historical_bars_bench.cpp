// req_historical_bars against the scripted broker on loopback: one-minute
// bars arriving in pages of 500 rows (the gateway's page size), so 10,000
// bars take 20 pages and 100,000 bars 200. Paging, joining, trimming and
// building the bars should all grow with the rows and no faster: the time per
// bar (items_per_second) stays flat and the fitted complexity is O(N).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_gateway.h"
#include "futu/table.h"
#include "merrow_trader/datetime.h"
#include "merrow_trader/security.h"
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
                           ? std::stoul(request.arg("page_req_key").as_text())
                           : 0;
                   std::optional<std::string> next;
                   if (page + 1 < pages.size()) next = std::to_string(page + 1);
                   return scripted::Reply::page(pages[page], next);
                 });
  const auto gateway = bench::connect_gateway(broker.port(), {"HK.00700"});
  // The history service is asked about a Hong Kong future; it need not be
  // one the gateway subscribed.
  const auto mhi = std::make_shared<mt::Futures>(
      mt::Security::Fields{.code = "HK.MHImain",
                           .security_name = "Mini Hang Seng",
                           .lot_size = 10,
                           .exchange = mt::Exchange::HKFE},
      "20240627");

  for (auto _ : state) {
    const std::vector<mt::Bar> bars =
        gateway->req_historical_bars(mhi, rows, "1Min", mt::DateTime::now());
    if (bars.size() != static_cast<size_t>(rows)) {
      state.SkipWithError("the gateway returned fewer bars than asked for");
      break;
    }
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetComplexityN(rows);
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_ReqHistoricalBars)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    // The broker encodes on its own thread: wall time is the cost.
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
