// SPDX-License-Identifier: Apache-2.0
// Watchdog: turns a hang into a named failure. While one is alive, the
// process aborts with "hung: <what>" on standard error if `limit` passes;
// destroying it in time disarms it. It uses the process's alarm timer, not
// a thread, so that it does not disturb a census; one at a time.
#pragma once

#include <chrono>
#include <string_view>

namespace reliability {

class Watchdog {
 public:
  // Caller's thread. `what` is kept up to 200 characters.
  Watchdog(std::string_view what, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

}  // namespace reliability
