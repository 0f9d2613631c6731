// SPDX-License-Identifier: Apache-2.0
// The one way a fuzz target reports a broken invariant.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// Prints `what` and aborts, which libFuzzer reports as a crash.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace fuzz
