// Order round trip: place_order of the gateway, through the real SDK to the
// simulated broker (its own process) and back with the broker's order id,
// the order then registered. Limit orders far below the market, so that
// none fills. The floor beside it: a raw TCP round trip on loopback of the
// same request and reply sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench_gateway.h"
#include "futu/context.h"
#include "futu_wire/codec.h"
#include "futu_wire/frame.h"
#include "merrow_trader/order.h"
#include "quick.h"
#include "samples.h"
#include "sim_broker_run.h"
#include "tcp_ping_pong.h"

namespace {

namespace mt = merrow_trader;

constexpr const char* kCode = "HK.00001";
constexpr double kRestingPrice = 50.0;  // the market starts at 100

// The broker's reader polls this long after each request before it sleeps,
// as the SDK's own threads do: requests come back to back, and a reader
// that sleeps between them pays a scheduler wake-up on every placement.
constexpr const char* kBrokerReadSpinUs = "200";

mt::OrderPtr resting_buy(const mt::SecurityPtr& security) {
  return std::make_shared<mt::Order>(mt::Order::Fields{
      .security = security,
      .price = kRestingPrice,
      .quantity = 1,
      .direction = mt::Direction::LONG,
      .offset = mt::Offset::NONE,
      .order_type = mt::OrderType::LIMIT,
      .status = mt::OrderStatus::UNKNOWN,
      .create_time = mt::DateTime(),
  });
}

// The bytes of one placement on the wire, each way: the request as the SDK
// encodes it, and the broker's answer to the same order.
struct PlacementBytes {
  size_t request = 0;
  size_t reply = 0;
};

PlacementBytes placement_bytes(quayside::FutuGateway& gateway) {
  const futu::PlaceOrderArgs args{.price = kRestingPrice,
                                  .qty = 100,
                                  .code = kCode,
                                  .trd_side = futu::TrdSide::BUY,
                                  .order_type = futu::OrderType::NORMAL,
                                  .trd_env = futu::TrdEnv::SIMULATE};
  const futu::TableReply answer = gateway.trd_ctx().place_order(args);
  const futu_wire::Request request{
      "place_order",
      {{"price", futu::Cell(args.price)},
       {"qty", args.qty},
       {"code", futu::Cell(args.code)},
       {"trd_side", futu::Cell("BUY")},
       {"order_type", futu::Cell("NORMAL")},
       {"trd_env", futu::Cell("SIMULATE")}}};
  futu_wire::Reply reply;
  reply.table = answer.data;
  return {futu_wire::kHeaderSize + futu_wire::encode_request(request).size(),
          futu_wire::kHeaderSize + futu_wire::encode_reply(reply).size()};
}

void BM_PlaceOrderRoundTrip(benchmark::State& state) {
  const int warm_up = bench::samples(200, 10);
  const int count = bench::samples(5000, 100);
  for (auto _ : state) {
    bench::SimBrokerRun broker({kCode}, {"--no-rate-limits", "--push-rate", "1",
                                          "--read-spin-us", kBrokerReadSpinUs});
    const auto gateway = bench::connect_gateway(broker.port(), {kCode},
                                                mt::TradeMode::SIMULATE);
    const mt::SecurityPtr security = gateway->securities().front();
    bench::Samples round_trips(static_cast<size_t>(count));
    for (int i = 0; i < warm_up + count; ++i) {
      const mt::OrderPtr order = resting_buy(security);
      const auto sent = std::chrono::steady_clock::now();
      const std::string orderid = gateway->place_order(order);
      const std::chrono::duration<double, std::micro> took =
          std::chrono::steady_clock::now() - sent;
      if (orderid.empty()) {
        state.SkipWithError("the broker refused a placement");
        return;
      }
      if (i >= warm_up) round_trips.add(took.count());
    }
    round_trips.report(state);
    const PlacementBytes bytes = placement_bytes(*gateway);
    gateway->close();
    const bench::Samples floor =
        bench::tcp_round_trips(bytes.request, bytes.reply, count);
    state.counters["baseline_median_us"] = floor.quantile(0.5);
    state.counters["baseline_p99_us"] = floor.quantile(0.99);
    state.counters["request_bytes"] = static_cast<double>(bytes.request);
    state.counters["reply_bytes"] = static_cast<double>(bytes.reply);
  }
}
BENCHMARK(BM_PlaceOrderRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
