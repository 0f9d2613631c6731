// SPDX-License-Identifier: Apache-2.0
// The environment and argument vectors a child process is started with,
// shared by everything here that spawns one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim_broker {

// This process's environment as NAME=VALUE texts, with each of `extra` set
// over it (an inherited variable of the same name is dropped). Reads
// `environ`, so no thread may change the environment meanwhile.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra);

// Pointers to `texts`, ended by a null pointer, as posix_spawn takes its
// argv and envp. They stay valid while `texts` is neither changed nor gone.
std::vector<char*> spawn_pointers(std::vector<std::string>& texts);

}  // namespace sim_broker
