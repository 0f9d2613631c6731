// SPDX-License-Identifier: Apache-2.0
// Order round trip: place_order of the gateway, through the real SDK to the
// simulated broker (its own process) and back with the broker's order id,
// the order then registered. Limit orders far below the market, so that
// none fills. The simulated broker runs with its defaults: its connection
// reader sleeps in poll between requests. The floors beside it: raw TCP
// round trips on loopback of the same request and reply sizes, the far end
// on the broker's CPUs, the near end polling as the SDK's receiving thread
// does; the far end polling too (the floor), and asleep in poll as the
// simulated broker's reader is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench_gateway.h"
#include "Trd_PlaceOrder.pb.h"
#include "futu_opend/codes.h"
#include "futu_opend/packet.h"
#include "futu_opend/transport.h"
#include "merrow_trader/order.h"
#include "quick.h"
#include "samples.h"
#include "sim_broker_run.h"
#include "tcp_ping_pong.h"

namespace {

namespace mt = merrow_trader;

constexpr const char* kCode = "HK.00001";
constexpr double kRestingPrice = 50.0;  // the market starts at 100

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

// The packets of one placement, each way: the request with the fields the
// SDK sets, and the simulated broker's answer with the fields it sets,
// for an order id of as many digits as `orderid`.
struct PlacementBytes {
  size_t request = 0;
  size_t reply = 0;
};

PlacementBytes placement_bytes(const std::string& orderid, uint64_t conn_id, uint32_t serial) {
  // The simulated broker's simulated securities account, which trades HK.
  constexpr uint64_t kSimulatedAccount = 2001000002;
  constexpr int32_t kTrdMarketHk = 1;
  const auto security = opend::split_code(kCode);
  Trd_PlaceOrder::Request request;
  Trd_PlaceOrder::C2S& c2s = *request.mutable_c2s();
  c2s.mutable_packetid()->set_connid(conn_id);
  c2s.mutable_packetid()->set_serialno(serial);
  c2s.mutable_header()->set_trdenv(opend::number(futu::TrdEnv::SIMULATE));
  c2s.mutable_header()->set_accid(kSimulatedAccount);
  c2s.mutable_header()->set_trdmarket(kTrdMarketHk);
  c2s.set_trdside(opend::number(futu::TrdSide::BUY));
  c2s.set_ordertype(opend::number(futu::OrderType::NORMAL));
  c2s.set_code(std::string(security->code));
  c2s.set_qty(100);
  c2s.set_price(kRestingPrice);
  c2s.set_secmarket(*opend::trd_sec_market(security->market));
  Trd_PlaceOrder::Response reply;
  reply.set_rettype(0);
  *reply.mutable_s2c()->mutable_header() = c2s.header();
  reply.mutable_s2c()->set_orderid(std::stoull(orderid));
  reply.mutable_s2c()->set_orderidex(orderid);
  return {opend::kHeaderSize + request.ByteSizeLong(), opend::kHeaderSize + reply.ByteSizeLong()};
}

void BM_PlaceOrderRoundTrip(benchmark::State& state) {
  const int warm_up = bench::samples(200, 10);
  const int count = bench::samples(5000, 100);
  for (auto _ : state) {
    bench::SimBrokerRun broker({kCode}, {"--no-rate-limits", "--push-rate", "1"});
    const auto gateway = bench::connect_gateway(broker.port(), {kCode},
                                                mt::TradeMode::SIMULATE);
    const mt::SecurityPtr security = gateway->securities().front();
    bench::Samples round_trips(static_cast<size_t>(count));
    std::string last_orderid;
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
      last_orderid = orderid;
    }
    round_trips.report(state);
    gateway->close();
    broker.stop();
    // A connection's id and the serial of a late packet: as many digits as
    // the broker's and the SDK's.
    const PlacementBytes bytes =
        placement_bytes(last_orderid, 1, static_cast<uint32_t>(warm_up + count + 10));
    const bench::Waiting sdk = bench::Waiting::polling(opend::receive_spin());
    const std::vector<int>& apart = broker.broker_cpus();
    const bench::Samples floor =
        bench::tcp_round_trips(bytes.request, bytes.reply, count, sdk, sdk, apart);
    floor.report(state, "baseline_");
    const bench::Samples asleep = bench::tcp_round_trips(
        bytes.request, bytes.reply, count, sdk, bench::Waiting::polling({}), apart);
    asleep.report(state, "broker_asleep_");
    state.counters["request_bytes"] = static_cast<double>(bytes.request);
    state.counters["reply_bytes"] = static_cast<double>(bytes.reply);
  }
}
BENCHMARK(BM_PlaceOrderRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
