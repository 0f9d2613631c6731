// The CPUs a thread may run on, for benchmarks that keep the simulated
// broker and the gateway apart.
#pragma once

#include <vector>

namespace bench {

// The calling thread's CPUs, in order; empty when they cannot be read.
std::vector<int> allowed_cpus();

// Lets the calling thread (and the threads it starts afterwards) run on
// `cpus` only. Nothing happens for an empty list.
void pin_calling_thread(const std::vector<int>& cpus);

}  // namespace bench
