// SPDX-License-Identifier: Apache-2.0
// Runs futu_sim_broker as a child process, for the demo and the end-to-end
// tests: starts it with extra environment variables, reads its standard
// output on a thread of its own (so the broker never blocks on a full pipe)
// and waits, bounded, for its "listening on HOST:PORT" line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sim_broker {

class BrokerProcess {
 public:
  struct Launch {
    std::string program;                                     // path of futu_sim_broker
    std::vector<std::string> args;                           // e.g. {"--port", "0"}
    std::vector<std::pair<std::string, std::string>> env;    // added to this process's
    std::function<void(const std::string&)> on_line;         // each line, reader thread
    std::chrono::milliseconds start_limit{10000};
  };

  // Starts the broker and waits for its listening line. Throws
  // std::runtime_error with what went wrong (the child is then stopped).
  // The broker is killed when the thread that started it ends (and so when
  // this process dies): start it on a thread that outlives this object.
  explicit BrokerProcess(Launch launch);
  // Stops the broker if it still runs: SIGTERM, then SIGKILL after a bound.
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Every line printed so far. Any thread.
  std::vector<std::string> lines() const;
  // True once a line containing `text` was printed; false after `limit`.
  bool wait_for_line(std::string_view text, std::chrono::milliseconds limit) const;

  // Stops the broker (SIGSTOP) and waits, up to `limit`, until it is
  // stopped: it then answers nothing until killed. False when it did not
  // stop in time.
  bool freeze(std::chrono::milliseconds limit);
  // Kills the broker at once (SIGKILL) and reaps it.
  void kill_now();
  // SIGTERM, then waits up to `limit`: the exit status, or no value when it
  // had to be killed.
  std::optional<int> terminate(std::chrono::milliseconds limit);

 private:
  void read_output(int fd);
  // Waits up to `limit` for the child to exit; its status or no value.
  std::optional<int> reap(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int port_ = 0;
  std::function<void(const std::string&)> on_line_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_closed_ = false;
  std::thread reader_;
};

}  // namespace sim_broker
