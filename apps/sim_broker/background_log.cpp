// SPDX-License-Identifier: Apache-2.0
#include "background_log.h"

#include <utility>

#include "lines/print_line.h"

namespace sim_broker {

BackgroundLog::BackgroundLog(Write write, size_t max_lines)
    : write_(write ? std::move(write) : Write(lines::print_line)),
      max_lines_(max_lines),
      writer_([this] { run(); }) {}

BackgroundLog::~BackgroundLog() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void BackgroundLog::post(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (queued_.size() >= max_lines_) {
      ++dropped_;
      return;
    }
    queued_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void BackgroundLog::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return !queued_.empty() || dropped_ > 0 || stopping_; });
    if (queued_.empty() && dropped_ == 0) return;  // stopping, and all written
    // Every line dropped was posted after all of those queued now, since
    // a line is dropped only while the queue is full.
    std::deque<std::string> batch = std::exchange(queued_, {});
    const size_t dropped = std::exchange(dropped_, 0);
    lock.unlock();
    for (const std::string& line : batch) write_(line);
    if (dropped > 0) {
      write_("log: dropped " + std::to_string(dropped) +
             " lines while the output was not being read");
    }
    lock.lock();
  }
}

}  // namespace sim_broker
