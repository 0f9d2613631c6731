// SPDX-License-Identifier: Apache-2.0
//
// The simulated broker's printed lines, written by a thread of their own.
// A thread that serves a client only queues its line, so a reader that
// stops draining the broker's output blocks that writer, never a client's
// thread. At most a bounded number of lines wait; a line past the bound is
// dropped and counted, and the writer says how many went after the lines
// that were queued before them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sim_broker {

class BackgroundLog {
 public:
  using Write = std::function<void(std::string_view line)>;

  // Some seconds of a busy broker's lines.
  static constexpr size_t kDefaultMaxLines = 10000;

  // Starts the writer, which hands every line to `write` (the system's line
  // printer unless given), in the order posted.
  explicit BackgroundLog(Write write = {}, size_t max_lines = kDefaultMaxLines);
  // Writes what is still queued, then ends the writer; waits while `write`
  // blocks.
  ~BackgroundLog();
  BackgroundLog(const BackgroundLog&) = delete;
  BackgroundLog& operator=(const BackgroundLog&) = delete;

  // Queues `line`, or drops it when max_lines lines are waiting. Never
  // waits for `write`. Any thread.
  void post(std::string line);

 private:
  void run();

  const Write write_;
  const size_t max_lines_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queued_;
  size_t dropped_ = 0;
  bool stopping_ = false;
  std::thread writer_;  // last: starts once the members above exist
};

}  // namespace sim_broker
