// SPDX-License-Identifier: Apache-2.0
// Reading a configuration takes time linear in its size: a file of N
// sections of 20 settings, and one section of N settings, each with the
// complexity it fits.
#include <benchmark/benchmark.h>

#include <string>

#include "merrow_trader/config.h"

namespace merrow_trader {
namespace {

std::string config_text(int64_t sections, int64_t settings) {
  std::string text;
  for (int64_t g = 0; g < sections; ++g) {
    text += "[Gateway" + std::to_string(g) + "]\nhost = 127.0.0.1\n";
    for (int64_t k = 0; k < settings; ++k) text += "key" + std::to_string(k) + " = 1\n";
  }
  return text;
}

void parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(config::parse(text));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseManySections(benchmark::State& state) {
  parse(state, config_text(state.range(0), 20));
}
BENCHMARK(BM_ParseManySections)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

void BM_ParseManySettings(benchmark::State& state) {
  parse(state, config_text(1, state.range(0)));
}
BENCHMARK(BM_ParseManySettings)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

}  // namespace
}  // namespace merrow_trader
