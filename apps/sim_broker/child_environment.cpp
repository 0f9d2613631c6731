// SPDX-License-Identifier: Apache-2.0
#include "child_environment.h"

#include <string_view>

// Merges overrides into the inherited environment as owned strings, then exposes such strings as a
// null-ended pointer array for a spawn call.
extern char** environ;

namespace sim_broker {

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // Comparing through the "=" keeps an override of PATH from also dropping PATHEXT=...; a
      // shorter entry just fails to match.
      replaced |= entry.substr(0, name.size() + 1) == name + "=";
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> spawn_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace sim_broker
