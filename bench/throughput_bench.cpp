// SPDX-License-Identifier: Apache-2.0
// Pushes from the socket: the most quote (or ten-level order-book) pushes a
// second that one quote connection carries into the gateway with 100
// subscribed codes, nothing lost, and so what one push costs the receiving
// thread from the socket on (the poll, the read, the packets and their
// SHA1, the dispatch, the decoding, the gateway's handler, the record in
// its container). A raw peer (the scripted broker's send_bytes) writes
// ready-made push packets as fast as the connection takes them, far more
// than a million a second (the simulated broker's market model makes fewer
// than a million, too few to find the gateway's limit); the time runs from
// the first byte written until the last record is in its container, and
// every code's container must then hold that code's last push. The floor
// beside it: as many bytes in packet-sized frames through a raw loopback
// connection, which a reader that never sleeps takes as fast as it can.
//
// Each runs twice in one run: on a plain connection (encrypted:0) and on
// one encrypted as with an OpenD on another machine (encrypted:1; the
// broker seals each push in AES as it writes it, the SDK opens it before
// its SHA1), so that the difference is what encryption costs a push.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_gateway.h"
#include "context_access.h"
#include "futu/handlers.h"
#include "push_handlers.h"
#include "push_payloads.h"
#include "quick.h"
#include "scripted_broker.h"
#include "tcp_ping_pong.h"
#include "test_keys.h"

namespace {

constexpr int kCodes = 100;
constexpr int kRoundsPerChunk = 100;  // 10,000 pushes a chunk

using Clock = std::chrono::steady_clock;

// A handler of the gateway's (its QuoteHandler or OrderBookHandler),
// counting pushes and noting when the last expected one is through.
// Receiving thread.
template <class Handler>
class Counting : public Handler {
 public:
  Counting(quayside::FutuGateway& gateway, long expected)
      : Handler(gateway), expected_(expected) {}

  using Parsed = decltype(std::declval<Handler&>().on_recv_rsp(std::string_view()));
  Parsed on_recv_rsp(std::string_view rsp_str) override {
    auto result = Handler::on_recv_rsp(rsp_str);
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

// While it lives, the broker requires encryption and the SDK's contexts
// opened meanwhile encrypt, with an RSA key made for this run.
class Encryption {
 public:
  explicit Encryption(scripted::ScriptedBroker& broker) {
    static const opend::testing::TempDir dir;
    static const std::string path = opend::testing::write_test_key(dir.file("opend.pem"));
    broker.handshake(scripted::Handshake::encrypt(opend::RsaKey::load(path)));
    ::setenv("FUTU_SDK_RSA_KEY_FILE", path.c_str(), 1);
  }
  ~Encryption() { ::unsetenv("FUTU_SDK_RSA_KEY_FILE"); }
  Encryption(const Encryption&) = delete;
  Encryption& operator=(const Encryption&) = delete;
};

// The price `round` gives code number `c`: every round moves every price,
// so that the last chunk's pushes differ from all earlier ones.
double price_of(int round, size_t c) {
  return 100.0 + 0.001 * round + 0.1 * static_cast<double>(c);
}

// Quote pushes, and what a code's record must hold after `last_round`.
struct Quotes {
  using Handler = quayside::QuoteHandler;
  static std::string packet(const std::string& code, double price) {
    return bench::quote_packet(code, price);
  }
  static bool holds(quayside::FutuGateway& gateway, size_t c, double price) {
    const auto quote = gateway.quote.get(gateway.securities()[c]);
    return quote && quote->last_price.as_double() == price;
  }
};

// Ten-level order-book pushes, the best bid at the round's price.
struct Books {
  using Handler = quayside::OrderBookHandler;
  static std::string packet(const std::string& code, double price) {
    return bench::order_book_packet(code, 10, price);
  }
  static bool holds(quayside::FutuGateway& gateway, size_t c, double price) {
    const auto book = gateway.orderbook.get(gateway.securities()[c]);
    return book && !book->bids.empty() && book->bids.front().price.as_double() == price;
  }
};

// One round over every code per 100 pushes.
template <class Kind>
std::string packets(const std::vector<std::string>& codes, int first_round, int rounds) {
  std::string out;
  for (int round = first_round; round < first_round + rounds; ++round) {
    for (size_t c = 0; c < codes.size(); ++c) out += Kind::packet(codes[c], price_of(round, c));
  }
  return out;
}

// True when every code's record holds the last price pushed for it.
template <class Kind>
bool ends_with_last_pushes(quayside::FutuGateway& gateway, int last_round) {
  for (size_t c = 0; c < gateway.securities().size(); ++c) {
    if (!Kind::holds(gateway, c, price_of(last_round, c))) return false;
  }
  return true;
}

template <class Kind>
void run_throughput(benchmark::State& state) {
  const auto codes = bench::hk_codes(kCodes);
  const int chunks = bench::samples(60, 2);
  const long total = static_cast<long>(chunks) * kRoundsPerChunk * kCodes;
  // The same chunk again and again, then a last one with new prices.
  const std::string repeated = packets<Kind>(codes, 0, kRoundsPerChunk);
  const std::string last = packets<Kind>(codes, kRoundsPerChunk, kRoundsPerChunk);
  const int last_round = 2 * kRoundsPerChunk - 1;
  for (auto _ : state) {
    scripted::ScriptedBroker broker;
    std::optional<Encryption> encryption;
    if (state.range(0) != 0) encryption.emplace(broker);
    const auto gateway = bench::connect_gateway(broker.port(), codes);
    const auto counting = std::make_shared<Counting<typename Kind::Handler>>(*gateway, total);
    quayside::ContextAccess::quote(*gateway).set_handler(counting);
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
                          ends_with_last_pushes<Kind>(*gateway, last_round);
    gateway->close();
    if (!complete) {
      state.SkipWithError("pushes were lost or the last ones never arrived");
      return;
    }
    const std::chrono::duration<double> took = counting->finished() - started;
    const double rate = static_cast<double>(total) / took.count();
    const size_t packet_bytes = last.size() / (kRoundsPerChunk * kCodes);
    const double raw = bench::tcp_packets_per_second(packet_bytes, static_cast<int>(total));
    state.counters["pushes_per_second"] = rate;
    state.counters["us_per_push"] = 1e6 / rate;
    state.counters["baseline_pushes_per_second"] = raw;
    state.counters["baseline_us_per_push"] = 1e6 / raw;
    state.counters["packet_bytes"] = static_cast<double>(packet_bytes);
    state.counters["pushes"] = static_cast<double>(total);
  }
}

void BM_QuotePushThroughput(benchmark::State& state) { run_throughput<Quotes>(state); }
void BM_OrderBookPushThroughput(benchmark::State& state) { run_throughput<Books>(state); }

BENCHMARK(BM_QuotePushThroughput)
    ->ArgName("encrypted")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OrderBookPushThroughput)
    ->ArgName("encrypted")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
