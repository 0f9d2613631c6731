// SPDX-License-Identifier: Apache-2.0
// What this process holds, as /proc/self shows it: its threads and its open
// file descriptors. Tests take a census before a gateway exists and after
// it is gone, and expect the two to agree.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>

namespace reliability {

struct Census {
  size_t threads = 0;
  size_t fds = 0;

  friend bool operator==(const Census&, const Census&) = default;
};

// Counts /proc/self/task and /proc/self/fd now (the descriptor that reads
// /proc/self/fd is not counted). Any thread.
Census take_census();

// True once take_census() equals `baseline`, polled until `limit` passes.
// A joined thread has left /proc/self/task by the time join returns; the
// wait only absorbs a kernel that is slower to show it.
bool settles_to(const Census& baseline,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

std::ostream& operator<<(std::ostream& os, const Census& census);

}  // namespace reliability
