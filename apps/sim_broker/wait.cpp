// SPDX-License-Identifier: Apache-2.0
#include "wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sim_broker {

// Sleeps in poll and works out the time left afresh on each pass, so an interrupted call does not
// lengthen the wait.
std::optional<size_t> wait_any(std::initializer_list<int> fds,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so that a remaining 0.4 ms still waits instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // poll takes an int: a far deadline is waited for in slices.
      timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    }
    const int n = ::poll(polled.data(), polled.size(), timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) return i;
    }
  }
}

}  // namespace sim_broker
