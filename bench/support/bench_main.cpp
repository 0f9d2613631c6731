// SPDX-License-Identifier: Apache-2.0
// main() of the gateway benchmarks: Google Benchmark's own, after taking
// out --quick (quick.h), which Google Benchmark would refuse.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "quick.h"

namespace bench {
namespace {
bool quick_mode = false;
}  // namespace

bool quick() { return quick_mode; }

}  // namespace bench

int main(int argc, char** argv) {
  // Benchmarks send far more than the broker's request limits allow, to a
  // broker that keeps none.
  ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1);
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--quick") == 0) {
      bench::quick_mode = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
