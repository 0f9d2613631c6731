// SPDX-License-Identifier: Apache-2.0
// Quick and full forms of the soak checks. CTest runs the quick forms; with
// QUAYSIDE_RELIABILITY_FULL=1 in the environment the same tests run at full
// size (docs/reliability.md).
#pragma once

#include <cstddef>

namespace reliability {

// True when QUAYSIDE_RELIABILITY_FULL is set to 1. Any thread.
bool full_run();

// `full` in a full run, else `quick`.
size_t scaled(size_t quick, size_t full);

// The soak checks send far more than the broker's request limits allow,
// to brokers that keep none: turns the SDK's own waits for them off for
// the rest of the process. Before any gateway is made.
void turn_sdk_request_limits_off();

// This process's resident memory in bytes, from /proc/self/statm.
size_t resident_bytes();

// False under AddressSanitizer, whose quarantine keeps freed memory
// resident by design, so that resident memory says nothing about growth
// (its leak checker covers lost memory instead).
bool resident_memory_tells_growth();

}  // namespace reliability
