// SPDX-License-Identifier: Apache-2.0
// The simulated broker process for the loopback benchmarks: started with a
// universe of Hong Kong stocks (one per code) and the benchmark's trade
// password, stopped when the object goes.
//
// The broker gets CPUs of its own, the way the broker's gateway process
// would not share a core with the strategy's: the last two CPUs this
// process may use go to the broker, and the calling thread (and every
// thread it starts afterwards, the SDK's receiving threads among them) keeps
// the others. Left on shared CPUs, the scheduler wakes the SDK's receiving
// thread on the broker's own CPU, where it waits until the broker has
// written a whole market step (about a millisecond for 100 codes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench_gateway.h"
#include "broker_process.h"

namespace bench {

class SimBrokerRun {
 public:
  // Starts futu_sim_broker on a free port listing `codes` (price 100, lot
  // size 100), with `args` added to its command line, and moves the calling
  // thread off the broker's CPUs (when there are at least four). Throws
  // std::runtime_error when it does not start. Caller's thread.
  SimBrokerRun(const std::vector<std::string>& codes,
               std::vector<std::string> args);
  // Stops the broker and gives the calling thread its CPUs back.
  ~SimBrokerRun();
  // Stops the broker and keeps the CPUs as they are: a floor measured
  // next has the broker's CPUs to itself, without the broker's market
  // steps running there. Caller's thread.
  void stop();
  SimBrokerRun(const SimBrokerRun&) = delete;
  SimBrokerRun& operator=(const SimBrokerRun&) = delete;

  // The broker's port and process; until stop().
  int port() const { return process_->port(); }
  pid_t pid() const { return process_->pid(); }
  // The CPUs given to the broker; none when it shares the caller's.
  const std::vector<int>& broker_cpus() const { return broker_cpus_; }

 private:
  std::string universe_path_;
  std::vector<int> broker_cpus_;
  std::vector<int> cpus_before_;  // the calling thread's, given back at the end
  std::unique_ptr<sim_broker::BrokerProcess> process_;
};

}  // namespace bench
