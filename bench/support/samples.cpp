// SPDX-License-Identifier: Apache-2.0
#include "samples.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bench {

double Samples::quantile(double q) const {
  if (values_.empty()) return 0.0;
  std::vector<double> sorted = values_;
  // The rank counts from 1, the index from 0: for q = 0.5 and 5 samples, ceil(2.5) is rank 3,
  // index 2, the middle one. q = 0 gives rank 0, which is held at index 0, the minimum.
  const auto rank = static_cast<size_t>(
      std::ceil(q * static_cast<double>(sorted.size())));
  const size_t at = std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1);
  // Only the element at this index needs its sorted place, so a full sort is spared.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(at),
                   sorted.end());
  return sorted[at];
}

void Samples::report(benchmark::State& state, const std::string& prefix) const {
  state.counters[prefix + "median_us"] = quantile(0.5);
  state.counters[prefix + "p99_us"] = quantile(0.99);
  state.counters[prefix + "min_us"] = quantile(0.0);
  state.counters[prefix + "p10_us"] = quantile(0.1);
  state.counters[prefix + "samples"] = static_cast<double>(values_.size());
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace bench
