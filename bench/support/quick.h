// SPDX-License-Identifier: Apache-2.0
// Quick mode: `--quick` on a benchmark's command line (see bench_main.cpp)
// asks for the fewest samples that still run every step once, so that CI
// can run every benchmark in seconds. Figures from a quick run mean little.
#pragma once

namespace bench {

// True when the program was started with --quick. Any thread, after main
// has begun.
bool quick();

// `full` samples normally, `few` in quick mode.
inline int samples(int full, int few) { return quick() ? few : full; }

}  // namespace bench
