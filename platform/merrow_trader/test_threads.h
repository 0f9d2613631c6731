// SPDX-License-Identifier: Apache-2.0
// Runs two writers and two readers at once, as broker push threads and the
// framework's thread meet on shared records. Each writer gets its own
// offset (0 or 1) so their values differ. Returns when all have finished.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace merrow_trader {

inline void run_writers_and_readers(const std::function<void(int)>& write,
                                    const std::function<void()>& read) {
  std::vector<std::jthread> threads;
  threads.emplace_back(write, 0);
  threads.emplace_back(write, 1);
  threads.emplace_back(read);
  threads.emplace_back(read);
}

}  // namespace merrow_trader
