// SPDX-License-Identifier: Apache-2.0
#include "watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace reliability {
namespace {

// Written before the alarm is armed, read only by the signal handler.
char message[256];
size_t message_size = 0;

void on_alarm(int) {
  // Only async-signal-safe calls here.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message, message_size);
  std::abort();
}

}  // namespace

Watchdog::Watchdog(std::string_view what, std::chrono::seconds limit) {
  constexpr std::string_view prefix = "hung: ";
  // The prefix takes 6 bytes and the newline 1, so at most 256 - 6 - 1 = 249 bytes are kept.
  const size_t kept = std::min(what.size(), sizeof message - prefix.size() - 1);
  std::memcpy(message, prefix.data(), prefix.size());
  std::memcpy(message + prefix.size(), what.data(), kept);
  message[prefix.size() + kept] = '\n';
  message_size = prefix.size() + kept + 1;
  struct sigaction action {};
  action.sa_handler = on_alarm;
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(static_cast<unsigned>(std::max<int64_t>(limit.count(), 1)));
}

// Cancels the pending alarm; the handler itself stays installed.
Watchdog::~Watchdog() { ::alarm(0); }

}  // namespace reliability
