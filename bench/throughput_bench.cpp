// Throughput: the most quote pushes a second that one quote connection
// carries into the gateway with 100 subscribed codes, nothing lost. The
// broker side writes ready-made push packets as fast as the connection
// takes them (the simulated broker's market model makes about a hundred
// thousand a second, too few to find the gateway's limit); the time runs
// from the first byte written until the last record is in its container,
// and every code's container must then hold that code's last push. The
// floor beside it: as many bytes in packet-sized writes through a raw
// loopback connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_gateway.h"
#include "futu/handlers.h"
#include "push_payloads.h"
#include "quayside/handlers.h"
#include "quick.h"
#include "scripted_broker.h"
#include "tcp_ping_pong.h"

namespace {

constexpr int kCodes = 100;
constexpr int kRoundsPerChunk = 100;  // 10,000 pushes a chunk

using Clock = std::chrono::steady_clock;

// The gateway's QuoteHandler, counting pushes and noting when the last
// expected one is through. Receiving thread.
class CountingQuoteHandler : public quayside::QuoteHandler {
 public:
  CountingQuoteHandler(quayside::FutuGateway& gateway, long expected)
      : quayside::QuoteHandler(gateway), expected_(expected) {}

  std::pair<futu::RetCode, futu::Table> on_recv_rsp(std::string_view rsp_str) override {
    auto result = quayside::QuoteHandler::on_recv_rsp(rsp_str);
    if (result.first == futu::RET_OK && ++handled_ == expected_) {
      finished_ns_ = Clock::now().time_since_epoch().count();
    }
    return result;
  }

  long handled() const { return handled_.load(); }
  // When the last push was through, or 0 before.
  Clock::time_point finished() const {
    return Clock::time_point(Clock::duration(finished_ns_.load()));
  }

 private:
  const long expected_;
  std::atomic<long> handled_{0};
  std::atomic<Clock::rep> finished_ns_{0};
};

// One round over every code per 100 pushes; `round` moves every price, so
// that the last chunk's pushes differ from all earlier ones.
std::string packets(const std::vector<std::string>& codes, int first_round,
                    int rounds) {
  std::string out;
  for (int round = first_round; round < first_round + rounds; ++round) {
    for (size_t c = 0; c < codes.size(); ++c) {
      out += bench::quote_packet(codes[c],
                                 100.0 + 0.001 * round + 0.1 * static_cast<double>(c));
    }
  }
  return out;
}

// True when every code's quote holds the last price pushed for it.
bool ends_with_last_pushes(quayside::FutuGateway& gateway, int last_round) {
  for (size_t c = 0; c < gateway.securities().size(); ++c) {
    const auto quote = gateway.quote.get(gateway.securities()[c]);
    const double last = 100.0 + 0.001 * last_round + 0.1 * static_cast<double>(c);
    if (!quote || quote->last_price.as_double() != last) return false;
  }
  return true;
}

void BM_QuotePushThroughput(benchmark::State& state) {
  const auto codes = bench::hk_codes(kCodes);
  const int chunks = bench::samples(60, 2);
  const long total = static_cast<long>(chunks) * kRoundsPerChunk * kCodes;
  // The same chunk again and again, then a last one with new prices.
  const std::string repeated = packets(codes, 0, kRoundsPerChunk);
  const std::string last = packets(codes, kRoundsPerChunk, kRoundsPerChunk);
  const int last_round = 2 * kRoundsPerChunk - 1;
  for (auto _ : state) {
    scripted::ScriptedBroker broker;
    const auto gateway = bench::connect_gateway(broker.port(), codes);
    const auto counting = std::make_shared<CountingQuoteHandler>(*gateway, total);
    gateway->quote_ctx().set_handler(counting);
    const auto started = Clock::now();
    for (int chunk = 0; chunk + 1 < chunks; ++chunk) {
      broker.send_bytes(scripted::QUOTE, repeated);
    }
    broker.send_bytes(scripted::QUOTE, last);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (counting->handled() < total && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool complete = counting->handled() == total &&
                          ends_with_last_pushes(*gateway, last_round);
    gateway->close();
    if (!complete) {
      state.SkipWithError("pushes were lost or the last ones never arrived");
      return;
    }
    const std::chrono::duration<double> took = counting->finished() - started;
    state.counters["pushes_per_second"] = static_cast<double>(total) / took.count();
    const size_t packet_bytes = last.size() / (kRoundsPerChunk * kCodes);
    state.counters["baseline_pushes_per_second"] =
        bench::tcp_packets_per_second(packet_bytes, static_cast<int>(total));
    state.counters["packet_bytes"] = static_cast<double>(packet_bytes);
    state.counters["pushes"] = static_cast<double>(total);
  }
}
BENCHMARK(BM_QuotePushThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
