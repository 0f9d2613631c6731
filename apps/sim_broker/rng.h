// SPDX-License-Identifier: Apache-2.0
// A small deterministic random generator (SplitMix64). The standard
// library's distributions differ between implementations, so the market
// draws its numbers from here to stay reproducible from a seed everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace sim_broker {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform whole number in [lo, hi].
  int64_t between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }

  // Standard normal (Box-Muller; one draw per call keeps the sequence simple).
  double normal() {
    double u1 = 1.0 - uniform();  // (0, 1]
    double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t state_;
};

// A seed for one purpose (a code, a day) derived from the process seed, so
// that each stream is reproducible on its own. FNV-1a over the text, mixed.
inline uint64_t derive_seed(uint64_t seed, std::string_view text, int64_t n = 0) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  Rng mix(h ^ static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull);
  return mix.next();
}

}  // namespace sim_broker
