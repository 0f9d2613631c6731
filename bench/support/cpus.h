// SPDX-License-Identifier: Apache-2.0
// The CPUs a thread may run on, for benchmarks that keep the simulated
// broker and the gateway apart.
#pragma once

#include <vector>

namespace bench {

// The calling thread's CPUs, in order; empty when they cannot be read.
std::vector<int> allowed_cpus();

// `cpus` split between the broker's side (the last two, on a machine of at
// least four) and the gateway's (the others; all of them on a smaller
// machine, where the broker's side is empty).
struct CpuSplit {
  std::vector<int> broker;
  std::vector<int> gateway;
};
CpuSplit split_cpus(const std::vector<int>& cpus);

// Lets the calling thread (and the threads it starts afterwards) run on
// `cpus` only. Nothing happens for an empty list.
void pin_calling_thread(const std::vector<int>& cpus);

}  // namespace bench
