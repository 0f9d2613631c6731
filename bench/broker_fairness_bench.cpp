// SPDX-License-Identifier: Apache-2.0
// Fairness of the simulated broker: four clients pipeline history first
// pages of 1,000 daily bars (eight in flight each, reading as fast as they
// can) while a fifth asks for the global state every 5 ms and receives a
// code's quote pushes. The figures are the fifth client's GetGlobalState
// round trips and how far apart its quote pushes come, against the push
// period (250 ms at the broker's default four steps a second); the heavy
// clients' pages a second show they were served meanwhile. The argument is
// the number of heavy clients: 0 is the baseline, the fifth client alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GetGlobalState.pb.h"
#include "InitConnect.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_Sub.pb.h"
#include "futu_opend/packet.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"
#include "quick.h"
#include "samples.h"
#include "sim_broker_run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCode = "HK.00001";
constexpr int kInFlight = 8;
constexpr auto kAskEvery = std::chrono::milliseconds(5);
constexpr auto kPushPeriod = std::chrono::milliseconds(250);  // the broker's default rate

// A blocking loopback connection that has said InitConnect; packets are
// sent and read whole. One thread.
class RawConnection {
 public:
  explicit RawConnection(int port) : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the simulated broker");
    }
    int one = 1;
    ::setsockopt(sock_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    InitConnect::Request init;
    init.mutable_c2s()->set_clientver(100);
    init.mutable_c2s()->set_clientid("fairness-" + std::to_string(port) + "-" +
                                     std::to_string(reinterpret_cast<uintptr_t>(this)));
    init.mutable_c2s()->set_packetencalgo(-1);
    init.mutable_c2s()->set_pushprotofmt(0);
    send(opend::kInitConnect, init.SerializeAsString());
    while (next().header.proto_id != opend::kInitConnect) {
    }
  }

  void send(uint32_t proto_id, const std::string& body) {
    const std::string packet = opend::encode_packet(proto_id, ++serial_, body);
    if (::send(sock_.get(), packet.data(), packet.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(packet.size())) {
      throw std::runtime_error("the simulated broker stopped taking requests");
    }
  }

  // The next whole packet; its body is valid until the next call.
  opend::Packet next() {
    for (;;) {
      if (auto packet = reader_.next()) return *packet;
      if (reader_.read_from(sock_.get()) != opend::PacketReader::ReadStatus::OK) {
        throw std::runtime_error("the simulated broker closed the connection");
      }
    }
  }

  // Ends the connection at once, waking a thread blocked reading it.
  void shut() { ::shutdown(sock_.get(), SHUT_RDWR); }

 private:
  opend::Fd sock_;
  opend::PacketReader reader_;
  uint32_t serial_ = 0;
};

std::string history_page_body() {
  Qot_RequestHistoryKL::Request r;
  Qot_RequestHistoryKL::C2S* c2s = r.mutable_c2s();
  c2s->set_rehabtype(1);
  c2s->set_kltype(2);  // daily: ten years of bars, a full page at once
  c2s->mutable_security()->set_market(1);
  c2s->mutable_security()->set_code("00001");
  c2s->set_begintime("2000-01-01");
  c2s->set_endtime("2100-01-01");
  c2s->set_maxackklnum(1000);
  return r.SerializeAsString();
}

// Pipelines first pages until `stop`, keeping kInFlight asked; counts the
// pages answered.
void pipeline_history(RawConnection& c, const std::atomic<bool>& stop,
                      std::atomic<uint64_t>& pages) {
  const std::string body = history_page_body();
  try {
    for (int i = 0; i < kInFlight; ++i) c.send(opend::kQotRequestHistoryKL, body);
    while (!stop.load()) {
      if (c.next().header.proto_id != opend::kQotRequestHistoryKL) continue;
      pages.fetch_add(1);
      c.send(opend::kQotRequestHistoryKL, body);
    }
  } catch (const std::runtime_error&) {
    // shut() at the end
  }
}

void subscribe_quotes(RawConnection& c) {
  Qot_Sub::Request sub;
  sub.mutable_c2s()->add_securitylist()->set_market(1);
  sub.mutable_c2s()->mutable_securitylist(0)->set_code("00001");
  sub.mutable_c2s()->add_subtypelist(1);  // Basic
  sub.mutable_c2s()->set_issuborunsub(true);
  sub.mutable_c2s()->set_isregorunregpush(true);
  c.send(opend::kQotSub, sub.SerializeAsString());
}

void BM_GlobalStateBesideFourHistoryPipelines(benchmark::State& state) {
  const auto duration = std::chrono::seconds(bench::samples(10, 2));
  for (auto _ : state) {
    bench::SimBrokerRun broker({kCode}, {"--no-rate-limits"});
    RawConnection probe(broker.port());
    subscribe_quotes(probe);
    std::vector<std::unique_ptr<RawConnection>> heavy;
    for (int64_t i = 0; i < state.range(0); ++i) {
      heavy.push_back(std::make_unique<RawConnection>(broker.port()));
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pages{0};
    std::vector<std::thread> pipelines;
    for (auto& c : heavy) {
      pipelines.emplace_back([&, conn = c.get()] { pipeline_history(*conn, stop, pages); });
    }
    GetGlobalState::Request ask;
    ask.mutable_c2s()->set_userid(0);
    const std::string ask_body = ask.SerializeAsString();
    bench::Samples round_trips;
    std::vector<Clock::time_point> pushes;
    const auto start = Clock::now();
    while (Clock::now() - start < duration) {
      const auto sent = Clock::now();
      probe.send(opend::kGetGlobalState, ask_body);
      for (;;) {
        const opend::Packet packet = probe.next();
        if (packet.header.proto_id == opend::kQotUpdateBasicQot) pushes.push_back(Clock::now());
        if (packet.header.proto_id == opend::kGetGlobalState) break;
      }
      round_trips.add(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      std::this_thread::sleep_until(sent + kAskEvery);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop.store(true);
    for (auto& c : heavy) c->shut();
    for (auto& t : pipelines) t.join();
    round_trips.report(state);
    // The first push follows the registration at once, not a step.
    double worst_ms = 0;
    for (size_t i = 2; i < pushes.size(); ++i) {
      const std::chrono::duration<double, std::milli> gap = pushes[i] - pushes[i - 1];
      worst_ms = std::max(worst_ms, std::abs(gap.count() - kPushPeriod.count()));
    }
    state.counters["push_period_worst_deviation_ms"] = worst_ms;
    state.counters["pushes"] = static_cast<double>(pushes.size());
    state.counters["history_pages_per_second"] = static_cast<double>(pages.load()) / seconds;
  }
}
BENCHMARK(BM_GlobalStateBesideFourHistoryPipelines)
    ->Arg(0)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
