// SPDX-License-Identifier: Apache-2.0
// End to end over loopback: the simulated broker (its own process) stamps
// every quote push with the steady clock as it posts it to the connection;
// on the gateway's receiving thread, right after the gateway's own
// QuoteHandler has put the record into the quote container, the clock is
// read again. 10,000 quote pushes a second across 100 codes (with as many
// order-book pushes on the same connection), each push written on its own
// as the broker stamps it; and 400,000 a second in one write per step.
// The floor beside each, in the same run: a raw TCP stream of the same
// shape (the same frames in the same order, as far apart, in steps as far
// apart, from a writer on the broker's CPUs) to a reader that waits as the
// SDK's receiving thread waits, one way from each quote frame's stamp to
// its last byte read; and the same stream read by a client that checks
// each frame's SHA1 and parses it into a kept message of its kind, one way
// from the stamp to that frame done (client_work.h), the floor any correct
// client stands on. The path and its floors are measured in turn, twice,
// and the lower of each figure of each is kept: this machine's speed moves
// by tens of per cent within a minute, as much as the SDK's share.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>
#include <utility>

#include "bench_gateway.h"
#include "client_work.h"
#include "context_access.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"
#include "push_handlers.h"
#include "quick.h"
#include "samples.h"
#include "sim_broker_run.h"
#include "tcp_ping_pong.h"

namespace {

constexpr int kCodes = 100;
constexpr int kPushesPerCodePerSecond = 100;
constexpr int kLoadedPushesPerCodePerSecond = 2000;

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
    const int cpu = ::sched_getcpu();
    std::lock_guard lock(mu_);
    if (cpu >= 0) {
      if (pushes_on_cpu_.size() <= static_cast<size_t>(cpu)) pushes_on_cpu_.resize(cpu + 1);
      ++pushes_on_cpu_[cpu];
    }
    packet_bytes_ = opend::kHeaderSize + rsp_str.size();
    if (body_.empty()) body_ = rsp_str;
    // Two quotes of one market step: written a quote and an order book apart.
    if (sent_ns - last_sent_ns_ < kSameStepNs) {
      gaps_.add(static_cast<double>(sent_ns - last_sent_ns_));
    }
    last_sent_ns_ = sent_ns;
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
  // The packet of the first quote push handled.
  std::string packet() const {
    std::lock_guard lock(mu_);
    return opend::encode_packet(opend::kQotUpdateBasicQot, 0, body_);
  }
  // The CPU the receiving thread handled the most quotes on; none when
  // that cannot be read.
  std::vector<int> busiest_cpu() const {
    std::lock_guard lock(mu_);
    if (pushes_on_cpu_.empty()) return {};
    const auto most = std::max_element(pushes_on_cpu_.begin(), pushes_on_cpu_.end());
    return {static_cast<int>(most - pushes_on_cpu_.begin())};
  }
  // The median time between two quotes of a step at the broker's stamps.
  std::chrono::nanoseconds quote_spacing() const {
    std::lock_guard lock(mu_);
    return std::chrono::nanoseconds(static_cast<int64_t>(gaps_.quantile(0.5)));
  }

 private:
  const size_t skip_;
  mutable std::mutex mu_;
  size_t seen_ = 0;         // guarded by mu_
  bench::Samples samples_;  // guarded by mu_
  const size_t keep_;
  size_t packet_bytes_ = 0;  // guarded by mu_
  std::string body_;         // guarded by mu_
  static constexpr int64_t kSameStepNs = 1'000'000;
  int64_t last_sent_ns_ = 0;  // guarded by mu_
  bench::Samples gaps_;       // guarded by mu_; nanoseconds
  std::vector<size_t> pushes_on_cpu_;  // guarded by mu_; by CPU number
};

// The gateway's OrderBookHandler, noting the size of the packets and the
// first one's body. Receiving thread; the benchmark's thread reads them
// afterwards.
class SizedBookHandler : public quayside::OrderBookHandler {
 public:
  using quayside::OrderBookHandler::OrderBookHandler;

  std::pair<futu::RetCode, futu::OrderBookContent> on_recv_rsp(std::string_view rsp_str) override {
    packet_bytes_.store(opend::kHeaderSize + rsp_str.size(), std::memory_order_relaxed);
    std::call_once(first_, [&] { body_ = rsp_str; });
    return quayside::OrderBookHandler::on_recv_rsp(rsp_str);
  }
  size_t packet_bytes() const { return packet_bytes_.load(std::memory_order_relaxed); }
  // The packet of the first order-book push handled; once pushes stopped.
  std::string packet() const {
    return opend::encode_packet(opend::kQotUpdateOrderBook, 0, body_);
  }

 private:
  std::atomic<size_t> packet_bytes_{0};
  std::once_flag first_;
  std::string body_;  // written once, under first_
};

// The path's samples, its floor's, and the shape the floor was given.
struct EndToEnd {
  bench::Samples path;
  bench::Samples floor;
  // The same stream read by a client that checks and parses each push.
  bench::Samples client_floor;
  bench::StreamShape shape;  // a quote's frame, then a book's, per code
};

// One measurement of the path and then of its floor: the simulated broker
// at `pushes_per_code` pushes a second of each kind for every code, its
// pushes stamped and written as `each_push` says (on its own, or one write
// per market step), against a gateway whose quote handler times them;
// `seconds` of samples after one of warm-up. The broker is stopped before
// the floors, a raw stream of the shape the path showed, bare and read by
// a client, of the very packets the gateway received. Nothing when the
// pushes stopped arriving.
std::optional<EndToEnd> measure_end_to_end(int pushes_per_code, bool each_push, int seconds) {
  const auto codes = bench::hk_codes(kCodes);
  const int rate = kCodes * pushes_per_code;
  // A fifth of a second each in quick mode.
  const auto skip = static_cast<size_t>(bench::samples(rate, rate / 5));
  const auto keep = static_cast<size_t>(bench::samples(seconds * rate, rate / 5));
  std::vector<std::string> args = {"--push-rate", std::to_string(pushes_per_code), "--stamp",
                                   "--no-rate-limits"};
  if (each_push) args.push_back("--write-each-push");
  bench::SimBrokerRun broker(codes, args);
  const auto gateway = bench::connect_gateway(broker.port(), codes);
  const auto timed = std::make_shared<TimedQuoteHandler>(*gateway, skip, keep);
  const auto sized = std::make_shared<SizedBookHandler>(*gateway);
  quayside::ContextAccess::quote(*gateway).set_handler(timed);
  quayside::ContextAccess::quote(*gateway).set_handler(sized);
  const bool full = timed->wait_until_full(std::chrono::seconds(60));
  gateway->close();
  broker.stop();
  if (!full) return std::nullopt;
  EndToEnd measured;
  measured.path = timed->samples();
  // Each step: a quote and an order book per code, in the broker's order.
  bench::StreamShape& shape = measured.shape;
  for (int c = 0; c < kCodes; ++c) {
    shape.frame_bytes.push_back(timed->packet_bytes());
    shape.timed.push_back(true);
    shape.frame_bytes.push_back(sized->packet_bytes());
    shape.timed.push_back(false);
  }
  shape.gap = timed->quote_spacing() / 2;
  shape.one_write = !each_push;
  shape.period = std::chrono::microseconds(1'000'000 / pushes_per_code);
  shape.steps = static_cast<int>(keep / kCodes);
  shape.writer_cpus = broker.broker_cpus();
  // The reader where the receiving thread mostly ran, once the writer has
  // CPUs of its own to run on.
  if (!shape.writer_cpus.empty()) shape.reader_cpus = timed->busiest_cpu();
  const bench::Waiting reader = bench::Waiting::polling(opend::receive_spin());
  measured.floor = bench::tcp_stream_latency(shape, reader);
  bench::StreamShape client = shape;
  bench::PushClient pushes;
  for (int c = 0; c < kCodes; ++c) {
    client.frame_packets.push_back(timed->packet());
    client.frame_packets.push_back(sized->packet());
  }
  client.on_frame = [&pushes](size_t frame, std::string_view bytes) {
    // A quote, then a book, per code.
    if (frame % 2 == 0) {
      pushes.quote(bytes);
    } else {
      pushes.order_book(bytes);
    }
  };
  measured.client_floor = bench::tcp_stream_latency(client, reader);
  return measured;
}

// The path and its floor in turn, twice; the lower of each figure kept.
void run_end_to_end(benchmark::State& state, int pushes_per_code, bool each_push,
                    int seconds) {
  for (auto _ : state) {
    std::vector<EndToEnd> runs;
    for (int run = 0; run < 2; ++run) {
      std::optional<EndToEnd> measured = measure_end_to_end(pushes_per_code, each_push, seconds);
      if (!measured) {
        state.SkipWithError("the quote pushes stopped arriving");
        return;
      }
      runs.push_back(std::move(*measured));
    }
    const auto lower = [&](double q, bench::Samples EndToEnd::*samples) {
      return std::min((runs[0].*samples).quantile(q), (runs[1].*samples).quantile(q));
    };
    state.counters["median_us"] = lower(0.5, &EndToEnd::path);
    state.counters["p99_us"] = lower(0.99, &EndToEnd::path);
    state.counters["samples"] = static_cast<double>(runs[0].path.size() + runs[1].path.size());
    state.counters["baseline_median_us"] = lower(0.5, &EndToEnd::floor);
    state.counters["baseline_p99_us"] = lower(0.99, &EndToEnd::floor);
    state.counters["client_floor_median_us"] = lower(0.5, &EndToEnd::client_floor);
    state.counters["client_floor_p99_us"] = lower(0.99, &EndToEnd::client_floor);
    state.counters["baseline_samples"] =
        static_cast<double>(runs[0].floor.size() + runs[1].floor.size());
    state.counters["frame_gap_us"] =
        each_push ? std::chrono::duration<double, std::micro>(runs[1].shape.gap).count() : 0.0;
    state.counters["pushes_per_second"] = 2.0 * kCodes * pushes_per_code;
    state.counters["receive_spin_us"] = static_cast<double>(opend::receive_spin().count());
    state.counters["packet_bytes"] = static_cast<double>(runs[1].shape.frame_bytes[0]);
    state.counters["book_packet_bytes"] = static_cast<double>(runs[1].shape.frame_bytes[1]);
  }
}

// 10,000 quote pushes a second, each written on its own as it is made.
void BM_QuotePushEndToEnd(benchmark::State& state) {
  run_end_to_end(state, kPushesPerCodePerSecond, true, 10);
}
BENCHMARK(BM_QuotePushEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Under load: 400,000 pushes a second (a quote and an order book for each
// of 100 codes every 500 us, about half of what the receiving thread can
// take), one write per market step as the broker writes by default; the
// latency of the quotes includes waiting behind the pushes of their step
// that came before them.
void BM_QuotePushUnderLoad(benchmark::State& state) {
  run_end_to_end(state, kLoadedPushesPerCodePerSecond, false, 3);
}
BENCHMARK(BM_QuotePushUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
