// SPDX-License-Identifier: Apache-2.0
// A manual-reset in-process signal: starts unset, stays set once set, and
// any number of threads may wait for it. What a thread wrote before Set is
// visible to every thread whose Wait has returned.
#ifndef WHEELHOUSE_SIGNAL_H_
#define WHEELHOUSE_SIGNAL_H_

#include <condition_variable>
#include <mutex>

namespace cqg {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Sets the signal and releases every waiter. Any thread.
  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  // Blocks, without time-out, until the signal is set. Any thread.
  void Wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

  // Whether the signal has been set. Any thread.
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SIGNAL_H_
