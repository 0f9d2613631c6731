// SPDX-License-Identifier: Apache-2.0
// The push path in process: from the bytes of the broker's push packet
// through the SDK's part of the receiving thread (the packet and its SHA1,
// the dispatch by protocol, the quote split), the SDK's decoding of the
// broker's message, the gateway's handler and its processing to the record
// in the framework's container, on the calling thread. The gateway is
// constructed once against the scripted broker; the packets are handed to
// a PushReceiver that does what the SDK's receiving thread does with them.
// The floor beside each figure is a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_gateway.h"
#include "merrow_trader/order.h"
#include "push_handlers.h"
#include "push_payloads.h"
#include "push_receiver.h"
#include "scripted_broker.h"

namespace {

namespace mt = merrow_trader;

constexpr int kCodes = 100;

// The broker, the gateway and one packet per code of each push kind. One
// per program: the gateway's construction is not part of any figure.
struct PushPath {
  scripted::ScriptedBroker broker;
  std::vector<std::string> codes = bench::hk_codes(kCodes);
  std::unique_ptr<quayside::FutuGateway> gateway =
      bench::connect_gateway(broker.port(), codes);
  std::vector<std::string> quotes;
  std::vector<std::string> books;
  std::vector<std::string> orders;

  PushPath() {
    for (size_t i = 0; i < codes.size(); ++i) {
      quotes.push_back(bench::quote_packet(codes[i], 368.2 + 0.2 * i));
      books.push_back(bench::order_book_packet(codes[i]));
      const uint64_t orderid = 885100 + i;
      orders.push_back(bench::order_packet(orderid, codes[i]));
      gateway->orders.put(std::to_string(orderid), std::make_shared<mt::Order>(mt::Order::Fields{
                                       .security = gateway->securities()[i],
                                       .price = 368.2,
                                       .quantity = 10,
                                       .order_type = mt::OrderType::LIMIT,
                                       .status = mt::OrderStatus::SUBMITTED,
                                       .create_time = mt::DateTime(),
                                   }));
    }
  }
};

PushPath& push_path() {
  static PushPath instance;
  return instance;
}

// Hands every packet in turn to the gateway's handler, one per iteration.
template <class Handler>
void run_pushes(benchmark::State& state,
                const std::vector<std::string>& packets) {
  bench::PushReceiver receiver;
  receiver.set_handler(std::make_shared<Handler>(*push_path().gateway));
  size_t next = 0;
  for (auto _ : state) {
    receiver.receive(packets[next]);
    next = next + 1 == packets.size() ? 0 : next + 1;
  }
  benchmark::ClobberMemory();
}

// Copies every packet in turn into a buffer of its size.
void run_copies(benchmark::State& state,
                const std::vector<std::string>& packets) {
  std::vector<std::vector<char>> buffers;
  for (const std::string& p : packets) buffers.emplace_back(p.size());
  size_t next = 0;
  for (auto _ : state) {
    std::memcpy(buffers[next].data(), packets[next].data(),
                packets[next].size());
    benchmark::DoNotOptimize(buffers[next].data());
    benchmark::ClobberMemory();
    next = next + 1 == packets.size() ? 0 : next + 1;
  }
}

void BM_QuotePush(benchmark::State& state) {
  run_pushes<quayside::QuoteHandler>(state, push_path().quotes);
}
void BM_QuotePushMemcpy(benchmark::State& state) {
  run_copies(state, push_path().quotes);
}
void BM_OrderBookPush(benchmark::State& state) {
  run_pushes<quayside::OrderBookHandler>(state, push_path().books);
}
void BM_OrderBookPushMemcpy(benchmark::State& state) {
  run_copies(state, push_path().books);
}
void BM_OrderPush(benchmark::State& state) {
  run_pushes<quayside::TradeOrderHandler>(state, push_path().orders);
}
void BM_OrderPushMemcpy(benchmark::State& state) {
  run_copies(state, push_path().orders);
}

BENCHMARK(BM_QuotePush);
BENCHMARK(BM_QuotePushMemcpy);
BENCHMARK(BM_OrderBookPush);
BENCHMARK(BM_OrderBookPushMemcpy);
BENCHMARK(BM_OrderPush);
BENCHMARK(BM_OrderPushMemcpy);

}  // namespace
