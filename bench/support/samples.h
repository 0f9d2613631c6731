// SPDX-License-Identifier: Apache-2.0
// Latency samples and the figures taken from them. One thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class Samples {
 public:
  explicit Samples(size_t expected = 0) { values_.reserve(expected); }

  void add(double microseconds) { values_.push_back(microseconds); }
  size_t size() const { return values_.size(); }

  // The value below which the fraction `q` (0 to 1) of the samples lie,
  // nearest rank; 0 without samples.
  double quantile(double q) const;

  // Sets the counters `<prefix>median_us`, `<prefix>p99_us`,
  // `<prefix>min_us`, `<prefix>p10_us` and `<prefix>samples` on `state`.
  void report(benchmark::State& state, const std::string& prefix = "") const;

 private:
  std::vector<double> values_;
};

// Steady-clock nanoseconds, the clock the simulated broker stamps pushes
// with. Any thread.
int64_t steady_now_ns();

}  // namespace bench
