// SPDX-License-Identifier: Apache-2.0
// Runs a program to its end with everything it writes, standard output and
// standard error together, caught; for tests that search a program's whole
// output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct Finished {
  std::optional<int> status;  // as waitpid gives it; none when it was killed at the limit
  std::string output;
};

// Starts `argv[0]` with `argv` and this process's environment with `env`
// set over it, and waits for it to end, at most `limit` (then kills it).
// Throws std::runtime_error when it cannot be started.
Finished run_to_end(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    std::chrono::seconds limit);

}  // namespace test_support
