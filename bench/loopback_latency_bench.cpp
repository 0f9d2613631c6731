// End to end over loopback: the simulated broker (its own process) stamps
// every quote push with the steady clock as it writes it; on the gateway's
// receiving thread, right after the gateway's own QuoteHandler has put the
// record into the quote container, the clock is read again. 10,000 quote
// pushes a second across 100 codes (with as many order-book pushes on the
// same connection). The floor beside it: one way of a raw TCP ping-pong of
// the same packet size on loopback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_gateway.h"
#include "futu_opend/packet.h"
#include "quick.h"
#include "quayside/handlers.h"
#include "samples.h"
#include "sim_broker_run.h"
#include "tcp_ping_pong.h"

namespace {

constexpr int kCodes = 100;
constexpr int kPushesPerCodePerSecond = 100;

// The gateway's QuoteHandler, timing each push once the record is in the
// container. Receiving thread; the benchmark's thread reads the samples.
class TimedQuoteHandler : public quayside::QuoteHandler {
 public:
  TimedQuoteHandler(quayside::FutuGateway& gateway, size_t skip, size_t keep)
      : quayside::QuoteHandler(gateway), skip_(skip), samples_(keep), keep_(keep) {}

  std::pair<futu::RetCode, futu::Table> on_recv_rsp(std::string_view rsp_str) override {
    auto result = quayside::QuoteHandler::on_recv_rsp(rsp_str);
    const int64_t visible_ns = bench::steady_now_ns();
    if (result.first != futu::RET_OK) return result;
    const int64_t sent_ns = result.second.iat(0, "sim_send_ns").as_int();
    std::lock_guard lock(mu_);
    packet_bytes_ = opend::kHeaderSize + rsp_str.size();
    if (seen_++ >= skip_ && samples_.size() < keep_) {
      samples_.add(static_cast<double>(visible_ns - sent_ns) / 1000.0);
    }
    return result;
  }

  // True once every sample is in; false after `limit`.
  bool wait_until_full(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (samples_.size() >= keep_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bench::Samples samples() const {
    std::lock_guard lock(mu_);
    return samples_;
  }
  size_t packet_bytes() const {
    std::lock_guard lock(mu_);
    return packet_bytes_;
  }

 private:
  const size_t skip_;
  mutable std::mutex mu_;
  size_t seen_ = 0;         // guarded by mu_
  bench::Samples samples_;  // guarded by mu_
  const size_t keep_;
  size_t packet_bytes_ = 0;  // guarded by mu_
};

void BM_QuotePushEndToEnd(benchmark::State& state) {
  const auto codes = bench::hk_codes(kCodes);
  const int rate = kCodes * kPushesPerCodePerSecond;
  // One second of warm-up, then ten of samples (a fifth of a second each
  // in quick mode).
  const auto skip = static_cast<size_t>(bench::samples(rate, rate / 5));
  const auto keep = static_cast<size_t>(bench::samples(10 * rate, rate / 5));
  for (auto _ : state) {
    bench::SimBrokerRun broker(
        codes, {"--push-rate", std::to_string(kPushesPerCodePerSecond),
                "--stamp", "--no-rate-limits"});
    const auto gateway = bench::connect_gateway(broker.port(), codes);
    const auto timed = std::make_shared<TimedQuoteHandler>(*gateway, skip, keep);
    gateway->quote_ctx().set_handler(timed);
    const bool full = timed->wait_until_full(std::chrono::seconds(60));
    gateway->close();
    if (!full) {
      state.SkipWithError("the quote pushes stopped arriving");
      return;
    }
    timed->samples().report(state);
    const bench::Samples round_trips = bench::tcp_round_trips(
        timed->packet_bytes(), timed->packet_bytes(), bench::samples(100000, 2000));
    state.counters["baseline_median_us"] = round_trips.quantile(0.5) / 2;
    state.counters["baseline_p99_us"] = round_trips.quantile(0.99) / 2;
    // The broker writes a market step every 10 ms: the first push of a step
    // finds the receiving CPU idle, which a back-to-back ping-pong never
    // does. The same ping-pong after that idle time shows what waking
    // costs on this machine.
    const bench::Samples after_idle = bench::tcp_round_trips(
        timed->packet_bytes(), timed->packet_bytes(), bench::samples(500, 20),
        std::chrono::milliseconds(1000 / kPushesPerCodePerSecond));
    state.counters["after_idle_median_us"] = after_idle.quantile(0.5) / 2;
    // In that ping-pong the answer is woken on the CPU of its writer, which
    // is about to wait for it. A push after the idle time is woken across:
    // from the broker's CPUs onto one of the gateway's, asleep since the
    // step before. The same one way, without the SDK and the gateway.
    const bench::Samples across = bench::tcp_one_way_after_idle(
        timed->packet_bytes(), bench::samples(500, 20),
        std::chrono::milliseconds(1000 / kPushesPerCodePerSecond), broker.broker_cpus());
    state.counters["across_after_idle_median_us"] = across.quantile(0.5);
    state.counters["across_after_idle_p99_us"] = across.quantile(0.99);
    state.counters["packet_bytes"] = static_cast<double>(timed->packet_bytes());
  }
}
BENCHMARK(BM_QuotePushEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
