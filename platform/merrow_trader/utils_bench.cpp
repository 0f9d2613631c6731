// SPDX-License-Identifier: Apache-2.0
// The broker date-time reader sits on every push; it must cost well under
// 100 ns.
#include <benchmark/benchmark.h>

#include "merrow_trader/utils.h"
#include "merrow_trader/value.h"

namespace merrow_trader {
namespace {

void BM_TryParsingDatetime(benchmark::State& state) {
  const std::string_view text = "2024-06-03 09:30:00.123";
  for (auto _ : state) {
    benchmark::DoNotOptimize(try_parsing_datetime(text));
  }
}
BENCHMARK(BM_TryParsingDatetime);

void BM_TryParsingDate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(try_parsing_datetime("2024-06-03"));
  }
}
BENCHMARK(BM_TryParsingDate);

void BM_RealRepr(benchmark::State& state) {
  const Value price = 380.2;
  for (auto _ : state) benchmark::DoNotOptimize(price.repr());
}
BENCHMARK(BM_RealRepr);

}  // namespace
}  // namespace merrow_trader

BENCHMARK_MAIN();
