// SPDX-License-Identifier: Apache-2.0
#include "sim_broker_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cpus.h"

namespace bench {
namespace {

// A universe file in the temporary directory; its path.
std::string write_universe(const std::vector<std::string>& codes) {
  // An unset or empty TMPDIR falls back to /tmp. The process id in the name keeps benchmark
  // processes that run side by side from overwriting each other's universe.
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") +
                     "/quayside-bench-universe-" + std::to_string(::getpid());
  std::ofstream file(path);
  for (const std::string& code : codes) {
    file << "[" << code << "]\nkind = hk_stock\nprice = 100\nlot_size = 100\n";
  }
  // Flushing here brings out a failed open or write before the broker is pointed at the file.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace

SimBrokerRun::SimBrokerRun(const std::vector<std::string>& codes,
                           std::vector<std::string> args)
    : universe_path_(write_universe(codes)) {
  // The fixed arguments go in front, so the caller's follow them on the command line.
  args.insert(args.begin(),
              {"--port", "0", "--quiet", "--universe", universe_path_});
  // The child inherits the calling thread's CPUs when it is started.
  cpus_before_ = allowed_cpus();
  const CpuSplit split = split_cpus(cpus_before_);
  broker_cpus_ = split.broker;
  pin_calling_thread(broker_cpus_);
  try {
    process_ = std::make_unique<sim_broker::BrokerProcess>(
        sim_broker::BrokerProcess::Launch{
            .program = QUAYSIDE_SIM_BROKER_PATH,
            .args = std::move(args),
            .env = {{"FUTU_SIM_UNLOCK_PWD", kUnlockPassword}},
            .on_line = nullptr,
        });
  } catch (...) {
    // The destructor does not run when a constructor throws, so the CPUs and the file are put back
    // here.
    pin_calling_thread(cpus_before_);
    std::remove(universe_path_.c_str());
    throw;
  }
  if (!broker_cpus_.empty()) pin_calling_thread(split.gateway);
}

void SimBrokerRun::stop() { process_.reset(); }

SimBrokerRun::~SimBrokerRun() {
  // The broker goes before the file it was started with. After stop() the pointer is already null
  // and this does nothing.
  process_.reset();
  pin_calling_thread(cpus_before_);
  std::remove(universe_path_.c_str());
}

}  // namespace bench
