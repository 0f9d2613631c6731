// SPDX-License-Identifier: Apache-2.0
// req_historical_bars as the caller sees it: the whole call, from asking to
// holding the bars, against the scripted broker on loopback. One-minute
// bars arrive in pages of 500 rows (the gateway's page size), so 1,000 bars
// take 2 pages, 10,000 bars 20 and 100,000 bars 200; the broker holds every
// page's body encoded (the fields the gateway asks for, as a broker fills
// them) and only puts each into its packet. Paging, decoding and building
// the bars should all grow with the rows and no faster: the time per bar
// (items_per_second) stays flat and the fitted complexity is O(N).
//
// The floors beside it, in the same run: the same pages' packets received,
// a raw request of the SDK's size answered by each page's packet from a
// thread that holds them ready but for their SHA1 (which any broker must
// compute) and sleeps in poll between requests as the scripted broker's
// reader does, the reader polling as the SDK does. Bare, the reader does
// nothing with the bytes (and, beside it, both ends polling); as a client,
// it does what any client must (client_work.h): checks each page's SHA1,
// parses it into a kept message and copies each bar into a plain struct of
// its own, into a result set aside for the call's bars.
//
// Memory: the call's page faults, and for the largest call, with what
// earlier calls freed handed back to the kernel, the peak of the process's
// resident memory during one call above what it held before, against what
// it holds once the call is over, the returned bars alive.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Qot_RequestHistoryKL.pb.h"
#include "bench_gateway.h"
#include "client_work.h"
#include "futu/context.h"
#include "futu_opend/codes.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"
#include "history_payloads.h"
#include "merrow_trader/datetime.h"
#include "merrow_trader/security.h"
#include "quayside/futu_gateway.h"
#include "quick.h"
#include "samples.h"
#include "scripted_broker.h"
#include "tcp_ping_pong.h"

namespace {

namespace mt = merrow_trader;

// The packet size of the SDK's request for a page after the first, as the
// gateway asks for one-minute bars of `code` today.
size_t request_packet_bytes(const std::string& code) {
  const std::string today = mt::DateTime::now().strftime("%Y-%m-%d");
  Qot_RequestHistoryKL::Request request;
  Qot_RequestHistoryKL::C2S& c2s = *request.mutable_c2s();
  c2s.set_rehabtype(opend::number(futu::AuType::QFQ));
  c2s.set_kltype(opend::number(futu::KLType::K_1M));
  const auto split = opend::split_code(code);
  c2s.mutable_security()->set_market(split ? split->market : 0);
  c2s.mutable_security()->set_code(std::string(split ? split->code : code));
  c2s.set_begintime(today);
  c2s.set_endtime(today);
  c2s.set_maxackklnum(bench::kRowsPerHistoryPage);
  c2s.set_needklfieldsflag(1023);
  c2s.set_extendedtime(false);
  c2s.set_nextreqkey("10");
  return opend::kHeaderSize + request.ByteSizeLong();
}

// The process's resident memory now, and at its highest since the last
// reset_peak_rss(), in bytes (Linux).
size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoul(line.substr(prefix.size())) * 1024;
  }
  return 0;
}
size_t rss_bytes() { return status_bytes("VmRSS"); }
size_t peak_rss_bytes() { return status_bytes("VmHWM"); }
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A class derived from the gateway goes through the history layers, the
// pages joined into one table before the bars are made: what the shorter
// road of the library's own classes saves.
class LayeredGateway : public quayside::FutuGateway {
 public:
  using quayside::FutuGateway::FutuGateway;
};

template <class Gateway>
void run_historical_bars(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  // Outlive the broker, whose connection threads read them.
  const std::vector<std::string> bodies = bench::history_page_bodies(rows);
  scripted::ScriptedBroker broker;
  broker.respond("request_history_kline",
                 [&bodies](const scripted::ReceivedRequest& request) {
                   const size_t page =
                       request.has("page_req_key")
                           ? std::stoul(std::string(request.arg("page_req_key").as_text()))
                           : 0;
                   return scripted::Reply::raw(bodies[page]);
                 });
  const auto gateway = bench::connect_gateway<Gateway>(broker.port(), {"HK.00700"});
  // The history service is asked about a Hong Kong future; it need not be
  // one the gateway subscribed.
  const auto mhi = std::make_shared<mt::Futures>(
      mt::Security::Fields{.code = "HK.MHImain",
                           .security_name = "Mini Hang Seng",
                           .lot_size = 10,
                           .exchange = mt::Exchange::HKFE},
      "20240627");
  const auto call = [&] {
    return gateway->req_historical_bars(mhi, rows, "1Min", mt::DateTime::now());
  };

  std::chrono::steady_clock::duration whole{};
  long faults = 0;
  for (auto _ : state) {
    const long faults_before = minor_faults();
    const auto asked = std::chrono::steady_clock::now();
    const std::vector<mt::Bar> bars = call();
    whole += std::chrono::steady_clock::now() - asked;
    faults += minor_faults() - faults_before;
    if (bars.size() != static_cast<size_t>(rows)) {
      state.SkipWithError("the gateway returned fewer bars than asked for");
      return;
    }
    benchmark::DoNotOptimize(bars.data());
  }
  const auto per_call = [&](double total) {
    return total / static_cast<double>(state.iterations());
  };
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetComplexityN(rows);
  state.counters["pages"] = static_cast<double>(bodies.size());
  state.counters["whole_call_ms"] =
      per_call(std::chrono::duration<double, std::milli>(whole).count());
  state.counters["page_faults_per_call"] = per_call(static_cast<double>(faults));
  if (!std::is_same_v<Gateway, quayside::FutuGateway>) return;
  if (rows >= 100'000) {
    // What earlier calls freed goes back to the kernel first, so that this
    // call's memory is faulted in where it is used.
    ::malloc_trim(0);
    const size_t before = rss_bytes();
    reset_peak_rss();
    const std::vector<mt::Bar> bars = call();
    const size_t peak = peak_rss_bytes();
    const size_t held = rss_bytes();
    state.counters["peak_rss_mb"] = static_cast<double>(peak - before) / 1e6;
    state.counters["bars_rss_mb"] = static_cast<double>(held - before) / 1e6;
    state.counters["bars_bytes_mb"] =
        static_cast<double>(bars.capacity() * sizeof(mt::Bar)) / 1e6;
  }

  std::vector<std::string> packets;
  size_t total = 0;
  for (const std::string& body : bodies) {
    packets.push_back(opend::encode_packet(opend::kQotRequestHistoryKL, 1, body));
    total += packets.back().size();
  }
  const size_t request_bytes = request_packet_bytes(mhi->code());
  // The scripted broker's reader sleeps in poll between requests.
  const bench::Waiting sdk = bench::Waiting::polling(opend::receive_spin());
  const bench::Waiting asleep = bench::Waiting::polling({});
  const int transfers = bench::samples(rows >= 100'000 ? 10 : 50, 2);
  const auto median_ms = [](const bench::Samples& samples) {
    return samples.quantile(0.5) / 1000.0;
  };
  state.counters["transfer_ms"] = median_ms(
      bench::tcp_page_transfers(request_bytes, packets, transfers, sdk, asleep, {}));
  state.counters["transfer_polling_ms"] =
      median_ms(bench::tcp_page_transfers(request_bytes, packets, transfers, sdk, sdk, {}));
  bench::HistoryClient client;
  state.counters["floor_ms"] = median_ms(bench::tcp_page_transfers(
      request_bytes, packets, transfers, sdk, asleep, {},
      [&](size_t page, std::string_view bytes) {
        if (page == 0) client.begin(static_cast<size_t>(rows));
        client.page(bytes);
      }));
  state.counters["page_bytes"] = static_cast<double>(total);
}
void BM_ReqHistoricalBars(benchmark::State& state) {
  run_historical_bars<quayside::FutuGateway>(state);
}
BENCHMARK(BM_ReqHistoricalBars)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    // The broker encodes on its own thread: wall time is the cost.
    ->UseRealTime()
    ->Complexity(benchmark::oN);

void BM_ReqHistoricalBarsThroughTheLayers(benchmark::State& state) {
  run_historical_bars<LayeredGateway>(state);
}
BENCHMARK(BM_ReqHistoricalBarsThroughTheLayers)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
