// SPDX-License-Identifier: Apache-2.0
// Reconnection: from OpenD's return to the first quote delivered again.
// The simulated broker (its own process) restarts on SIGUSR1 with no pause
// (--restart-pause-ms 0): every connection is dropped and new ones are
// taken at once, so OpenD is back the moment the drop is sent. The SDK
// waits its backoff step in force (its first: 500 ms, the wait drawn
// between 400 and 500 ms), connects, says InitConnect and subscribes again;
// the broker pushes the code's current quote right after the subscription,
// and the time runs until that quote is in the gateway's container. A
// gateway of its own each round, so that each starts from the first step.
// Target: the step plus 50 ms.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bench_gateway.h"
#include "futu/context.h"
#include "quick.h"
#include "samples.h"
#include "sim_broker_run.h"

namespace {

namespace mt = merrow_trader;
using Clock = std::chrono::steady_clock;

constexpr const char* kCode = "HK.00001";
constexpr auto kLimit = std::chrono::seconds(20);

// Polls `done` every 50 us; false after kLimit.
template <class Done>
bool poll_until(Done done) {
  for (const auto until = Clock::now() + kLimit; !done();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void BM_ReturnToFirstQuote(benchmark::State& state) {
  const int rounds = bench::samples(10, 1);
  for (auto _ : state) {
    // One market step a second: no scheduled quote falls into the outage
    // unnoticed, the first one after it is the subscription's.
    bench::SimBrokerRun broker({kCode}, {"--no-rate-limits", "--push-rate", "1",
                                         "--restart-pause-ms", "0"});
    bench::Samples took(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
      const auto gateway = bench::connect_gateway(broker.port(), {kCode});
      const mt::SecurityPtr security = gateway->securities().front();
      if (!poll_until([&] { return gateway->get_quote(security) != nullptr; })) {
        state.SkipWithError("no quote arrived");
        return;
      }
      const auto returned = Clock::now();
      ::kill(broker.pid(), SIGUSR1);
      if (!poll_until([&] {
            return gateway->connection_states().quote.link ==
                   futu::ConnectionState::Link::RECONNECTING;
          })) {
        state.SkipWithError("the connection was not lost");
        return;
      }
      const auto before = gateway->get_quote(security);
      if (!poll_until([&] { return gateway->get_quote(security) != before; })) {
        state.SkipWithError("no quote after the return");
        return;
      }
      const std::chrono::duration<double, std::micro> elapsed = Clock::now() - returned;
      took.add(elapsed.count());
      gateway->close();
    }
    took.report(state);
    state.counters["step_us"] = 500000;
  }
}
BENCHMARK(BM_ReturnToFirstQuote)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
