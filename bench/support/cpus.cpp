// SPDX-License-Identifier: Apache-2.0
#include "cpus.h"

#include <sched.h>

#include <cstddef>

namespace bench {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

CpuSplit split_cpus(const std::vector<int>& cpus) {
  // With CPUs 0 to 7 the broker gets 6 and 7 and the gateway 0 to 5. With three CPUs the count is
  // 0, so the broker's range starts and ends at cpus.end() and is empty.
  const auto broker = static_cast<ptrdiff_t>(cpus.size() >= 4 ? 2 : 0);
  return {{cpus.end() - broker, cpus.end()}, {cpus.begin(), cpus.end() - broker}};
}

void pin_calling_thread(const std::vector<int>& cpus) {
  // Returning here leaves the thread's CPUs as they were, which is what callers get for the empty
  // broker side of split_cpus.
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace bench
