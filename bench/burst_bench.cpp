// SPDX-License-Identifier: Apache-2.0
// A market step as the simulated broker sends it by default: one write
// holding a quote and a ten-level order-book push for each of 100 codes
// (200 pushes, about 63 kB), after 10 ms of quiet, as between the broker's
// steps. A raw peer (the scripted broker's send_bytes, from the CPUs the
// loopback benchmarks give the broker) writes the step; the time runs from
// just before the write until the step's last record is in its container,
// the gateway's receiving thread having slept through the quiet as it does
// with the default spin.
//
// What the step costs once its bytes are there: from its first record to
// its last, and one push warm for the first one's own handling. (The time
// from the write less a raw reader's arrival, the same wake-up taken out,
// says the same, but subtracts two wide distributions measured apart: the
// wake-up after the quiet moves by a hundred microseconds from step to
// step.) Beside it, in the same run: the sum of the step's pushes warm, the
// same steps written back to back through the same connection, the
// receiving thread never idle, the time per step once it is the
// bottleneck; the same bytes handed over back to back in process (the
// SDK's part of the receiving thread without the socket, as in
// push_path_bench); and a raw reader of the same bytes after the same
// quiet, waiting as the receiving thread waits, the time until it has the
// first bytes and the last. Against the sum of its warm pushes, the step's
// cost is what the quiet before it costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_gateway.h"
#include "context_access.h"
#include "cpus.h"
#include "futu_opend/transport.h"
#include "push_handlers.h"
#include "push_payloads.h"
#include "push_receiver.h"
#include "quick.h"
#include "samples.h"
#include "scripted_broker.h"
#include "tcp_ping_pong.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCodes = 100;
constexpr int kPushesPerStep = 2 * kCodes;
constexpr auto kQuiet = std::chrono::milliseconds(10);

// Counts the pushes its gateway handled, and when the count reached a
// multiple of kPushesPerStep (a step's last push). Receiving thread; the
// benchmark's threads wait for a step.
class StepClock {
 public:
  void handled() {
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    if (handled_ % kPushesPerStep == 0) step_first_ = now;
    if (++handled_ % kPushesPerStep == 0) {
      step_span_ = now - step_first_;
      step_done_ = now;
      done_.notify_all();
    }
  }

  // When the step whose last push makes `count` was through, and the time
  // from its first record to its last; none after `limit`.
  std::optional<std::pair<Clock::time_point, Clock::duration>> wait_for(
      long count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    if (!done_.wait_for(lock, limit, [&] { return handled_ >= count; })) return std::nullopt;
    return std::pair{step_done_, step_span_};
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  long handled_ = 0;
  Clock::time_point step_first_;
  Clock::time_point step_done_;
  Clock::duration step_span_{};
};

template <class Handler>
class Clocked : public Handler {
 public:
  Clocked(quayside::FutuGateway& gateway, StepClock& clock) : Handler(gateway), clock_(clock) {}

  using Parsed = decltype(std::declval<Handler&>().on_recv_rsp(std::string_view()));
  Parsed on_recv_rsp(std::string_view rsp_str) override {
    auto result = Handler::on_recv_rsp(rsp_str);
    clock_.handled();
    return result;
  }

 private:
  StepClock& clock_;
};

// One step: a quote and an order book for each code, in the broker's order.
std::string step_bytes(const std::vector<std::string>& codes) {
  std::string step;
  for (size_t c = 0; c < codes.size(); ++c) {
    step += bench::quote_packet(codes[c], 368.2 + 0.2 * static_cast<double>(c));
    step += bench::order_book_packet(codes[c]);
  }
  return step;
}

// The step's pushes handed over back to back in process, warm: the median
// time for the whole step.
double in_process_step_us(quayside::FutuGateway& gateway, const std::string& step, int count) {
  bench::PushReceiver receiver;
  receiver.set_handler(std::make_shared<quayside::QuoteHandler>(gateway));
  receiver.set_handler(std::make_shared<quayside::OrderBookHandler>(gateway));
  bench::Samples steps(static_cast<size_t>(count));
  for (int i = 0; i < count + count / 10 + 1; ++i) {
    const auto started = Clock::now();
    receiver.receive(step);
    const std::chrono::duration<double, std::micro> took = Clock::now() - started;
    if (i > count / 10) steps.add(took.count());
  }
  return steps.quantile(0.5);
}

void BM_MarketStepBurst(benchmark::State& state) {
  const auto codes = bench::hk_codes(kCodes);
  const std::string step = step_bytes(codes);
  const int count = bench::samples(300, 5);
  const std::vector<int> before = bench::allowed_cpus();
  // The writer on the CPUs the simulated broker gets in the loopback
  // benchmarks.
  const auto [writer_cpus, gateway_cpus] = bench::split_cpus(before);
  for (auto _ : state) {
    // The gateway's receiving threads start on the gateway's CPUs.
    bench::pin_calling_thread(gateway_cpus);
    scripted::ScriptedBroker broker;
    const auto gateway = bench::connect_gateway(broker.port(), codes);
    StepClock clock;
    quayside::ContextAccess::quote(*gateway).set_handler(
        std::make_shared<Clocked<quayside::QuoteHandler>>(*gateway, clock));
    quayside::ContextAccess::quote(*gateway).set_handler(
        std::make_shared<Clocked<quayside::OrderBookHandler>>(*gateway, clock));
    bench::Samples bursts(static_cast<size_t>(count));
    bench::Samples spans(static_cast<size_t>(count));
    bool complete = true;
    std::thread writer([&, &writer_cpus = writer_cpus] {
      bench::pin_calling_thread(writer_cpus);
      for (int i = 0; i <= count; ++i) {  // the first warms up
        std::this_thread::sleep_for(kQuiet);
        const auto written = Clock::now();
        broker.send_bytes(scripted::QUOTE, step);
        const auto done = clock.wait_for(long{kPushesPerStep} * (i + 1), std::chrono::seconds(10));
        if (!done) {
          complete = false;
          return;
        }
        const std::chrono::duration<double, std::micro> took = done->first - written;
        const std::chrono::duration<double, std::micro> span = done->second;
        if (i > 0) {
          bursts.add(took.count());
          spans.add(span.count());
        }
      }
    });
    writer.join();
    // The same steps back to back: the writer runs ahead, the receiving
    // thread is busy throughout.
    const int streamed = bench::samples(200, 5);
    double streamed_step_us = 0;
    std::thread streamer([&, &writer_cpus = writer_cpus] {
      bench::pin_calling_thread(writer_cpus);
      const auto started = Clock::now();
      for (int i = 0; i < streamed; ++i) broker.send_bytes(scripted::QUOTE, step);
      const auto done = clock.wait_for(long{kPushesPerStep} * (count + 1 + streamed),
                                       std::chrono::seconds(30));
      if (!done) {
        complete = false;
        return;
      }
      streamed_step_us =
          std::chrono::duration<double, std::micro>(done->first - started).count() / streamed;
    });
    streamer.join();
    if (!complete) {
      gateway->close();
      state.SkipWithError("a step's pushes never all arrived");
      break;
    }
    bursts.report(state);
    spans.report(state, "span_");
    state.counters["burst_p90_us"] = bursts.quantile(0.9);
    const double in_process = in_process_step_us(*gateway, step, bench::samples(200, 5));
    gateway->close();
    const bench::BurstArrivals arrivals = bench::tcp_burst_arrivals(
        step.size(), count, kQuiet, bench::Waiting::polling(opend::receive_spin()),
        writer_cpus);
    arrivals.first_bytes.report(state, "arrival_");
    arrivals.last_byte.report(state, "last_byte_");
    state.counters["warm_step_us"] = streamed_step_us;
    state.counters["in_process_step_us"] = in_process;
    state.counters["step_bytes"] = static_cast<double>(step.size());
    state.counters["pushes"] = kPushesPerStep;
    state.counters["receive_spin_us"] = static_cast<double>(opend::receive_spin().count());
  }
  bench::pin_calling_thread(before);
}
BENCHMARK(BM_MarketStepBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
