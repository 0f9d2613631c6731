// SPDX-License-Identifier: Apache-2.0
// req_historical_bars as the caller sees it: the whole call, from asking to
// holding the bars, against the scripted broker on loopback. One-minute
// bars arrive in pages of 500 rows (the gateway's page size), so 10,000 bars
// take 20 pages and 100,000 bars 200; the broker holds every page's body
// encoded (the fields the gateway asks for, as a broker fills them) and
// only puts each into its packet. Paging, decoding, joining, trimming and
// building the bars should all grow with the rows and no faster: the time
// per bar (items_per_second) stays flat and the fitted complexity is O(N).
//
// The floor beside it, in the same run: the same pages' bytes received, a
// raw request of the SDK's size answered by each page's packet from a
// thread that holds them ready but for their SHA1 (which any broker must
// compute) and sleeps in poll between requests as the scripted broker's
// reader does, the reader polling as the SDK does; and the same with both
// ends polling. The
// gateway's own share (the whole call less the time spent in the page
// requests) is reported too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Qot_RequestHistoryKL.pb.h"
#include "bench_gateway.h"
#include "futu/context.h"
#include "futu_opend/codes.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "futu/table.h"
#include "futu_opend/transport.h"
#include "merrow_trader/datetime.h"
#include "merrow_trader/security.h"
#include "quayside/futu_gateway.h"
#include "quayside/history_pages.h"
#include "history_payloads.h"
#include "quick.h"
#include "samples.h"
#include "scripted_broker.h"
#include "tcp_ping_pong.h"

namespace {

namespace mt = merrow_trader;

// The packet size of the SDK's request for a page after the first.
size_t request_packet_bytes(const futu::HistoryKlineArgs& args) {
  Qot_RequestHistoryKL::Request request;
  Qot_RequestHistoryKL::C2S& c2s = *request.mutable_c2s();
  c2s.set_rehabtype(opend::number(args.autype));
  c2s.set_kltype(opend::number(args.ktype));
  const auto code = opend::split_code(args.code);
  c2s.mutable_security()->set_market(code ? code->market : 0);
  c2s.mutable_security()->set_code(std::string(code ? code->code : args.code));
  c2s.set_begintime(args.start);
  c2s.set_endtime(args.end);
  c2s.set_maxackklnum(args.max_count);
  c2s.set_needklfieldsflag(1023);
  c2s.set_extendedtime(args.extended_time);
  c2s.set_nextreqkey("10");
  return opend::kHeaderSize + request.ByteSizeLong();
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
          // Once, outside the time the pages take.
          if (request_bytes == 0) request_bytes = request_packet_bytes(args);
          const auto asked = std::chrono::steady_clock::now();
          futu::HistoryReply reply = quote_ctx().request_history_kline(args);
          broker_wait += std::chrono::steady_clock::now() - asked;
          return reply;
        });
  }

  std::chrono::steady_clock::duration broker_wait{};
  size_t request_bytes = 0;
};

void BM_ReqHistoricalBars(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  // Outlives the broker, whose connection threads read it.
  const std::vector<std::string> pages = bench::history_page_bodies(rows);
  scripted::ScriptedBroker broker;
  broker.respond("request_history_kline",
                 [&pages](const scripted::ReceivedRequest& request) {
                   const size_t page =
                       request.has("page_req_key")
                           ? std::stoul(std::string(request.arg("page_req_key").as_text()))
                           : 0;
                   return scripted::Reply::raw(pages[page]);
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
  state.counters["whole_call_ms"] = per_call_ms(whole);
  state.counters["gateway_share_ms"] = per_call_ms(whole - gateway->broker_wait);
  state.counters["broker_wait_ms"] = per_call_ms(gateway->broker_wait);
  std::vector<size_t> page_bytes;
  for (const std::string& page : pages) page_bytes.push_back(opend::kHeaderSize + page.size());
  // The scripted broker's reader sleeps in poll between requests.
  const bench::Waiting sdk = bench::Waiting::polling(opend::receive_spin());
  const int transfers = bench::samples(rows >= 100'000 ? 10 : 50, 2);
  state.counters["transfer_ms"] =
      bench::tcp_page_transfers(gateway->request_bytes, page_bytes, transfers, sdk,
                                bench::Waiting::polling({}), {})
          .quantile(0.5) / 1000.0;
  state.counters["transfer_polling_ms"] =
      bench::tcp_page_transfers(gateway->request_bytes, page_bytes, transfers, sdk, sdk, {})
          .quantile(0.5) / 1000.0;
  size_t total = 0;
  for (size_t bytes : page_bytes) total += bytes;
  state.counters["page_bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_ReqHistoricalBars)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    // The broker encodes on its own thread: wall time is the cost.
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
