// SPDX-License-Identifier: Apache-2.0
// Waiting on several descriptors at once, with an optional deadline: the
// broker's accept loop (listener, stop and reap pipes) and a connection
// that has not yet sent its InitConnect (socket and stop pipe, until its
// deadline). POSIX only; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>

namespace sim_broker {

// Blocks until one of `fds` is readable (or hung up) or `deadline` passes.
// The position in `fds` of the first one ready, earlier ones winning when
// several are; no value at the deadline (or should poll itself fail).
std::optional<size_t> wait_any(std::initializer_list<int> fds,
                               std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace sim_broker
