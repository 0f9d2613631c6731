// The push path in process: from the raw push bytes through the SDK's
// decoding, the gateway's handler and its processing to the record in the
// framework's container, on the calling thread. The gateway is constructed
// once against the scripted broker; pushes are handed straight to the
// handlers' on_recv_rsp, as the SDK's receiving thread would. The floor
// beside each figure is a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_gateway.h"
#include "merrow_trader/order.h"
#include "push_payloads.h"
#include "quayside/handlers.h"
#include "scripted_broker.h"

namespace {

namespace mt = merrow_trader;

constexpr int kCodes = 100;

// The broker, the gateway and one payload per code of each push kind. One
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
      quotes.push_back(bench::quote_push(codes[i], 368.2 + 0.2 * i));
      books.push_back(bench::order_book_push(codes[i]));
      const std::string orderid = "88510" + std::to_string(i);
      orders.push_back(bench::order_push(orderid, codes[i]));
      gateway->orders.put(orderid, std::make_shared<mt::Order>(mt::Order::Fields{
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

// Hands every payload in turn to the handler, one per iteration.
template <class Handler>
void run_pushes(benchmark::State& state,
                const std::vector<std::string>& payloads) {
  Handler handler(*push_path().gateway);
  size_t next = 0;
  for (auto _ : state) {
    auto result = handler.on_recv_rsp(payloads[next]);
    benchmark::DoNotOptimize(result);
    next = next + 1 == payloads.size() ? 0 : next + 1;
  }
}

// Copies every payload in turn into a buffer of its size.
void run_copies(benchmark::State& state,
                const std::vector<std::string>& payloads) {
  std::vector<std::vector<char>> buffers;
  for (const std::string& p : payloads) buffers.emplace_back(p.size());
  size_t next = 0;
  for (auto _ : state) {
    std::memcpy(buffers[next].data(), payloads[next].data(),
                payloads[next].size());
    benchmark::DoNotOptimize(buffers[next].data());
    benchmark::ClobberMemory();
    next = next + 1 == payloads.size() ? 0 : next + 1;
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
