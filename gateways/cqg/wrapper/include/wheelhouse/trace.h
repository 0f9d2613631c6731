// SPDX-License-Identifier: Apache-2.0
// The module's two free helpers for applications and the host.
#ifndef WHEELHOUSE_TRACE_H_
#define WHEELHOUSE_TRACE_H_

#include <string_view>

#include "wheelhouse/export.h"

namespace cqg {

// Writes one line to standard output: the calling thread's identifier in
// decimal, ": " and `message` (UTF-8), then flushes. Lines of concurrent
// callers never mix. Any thread.
WHEELHOUSE_API void Trace(std::string_view message);

// Throws std::runtime_error with exactly `message` when `condition` is
// false; does nothing otherwise. Any thread.
WHEELHOUSE_API void AssertMessage(bool condition, std::string_view message);

}  // namespace cqg

#endif  // WHEELHOUSE_TRACE_H_
