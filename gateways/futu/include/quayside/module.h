// SPDX-License-Identifier: Apache-2.0
// The module's configuration values, taken from the framework's
// configuration module when the module is loaded. Later changes to the
// configuration do not reach them until the module is loaded again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merrow_trader/config.h"

namespace quayside {

struct ModuleValues {
  std::optional<merrow_trader::GatewayEntry> FUTU;         // "Futu"
  std::optional<merrow_trader::GatewayEntry> FUTUFUTURES;  // "Futufutures"
  std::optional<merrow_trader::GatewayEntry> FUTUCRYPTO;   // "Futucrypto"
  int64_t TIME_STEP = 0;
  std::vector<std::string> DATA_PATH;
  // Where the configuration came from and the GATEWAYS entries it had, in
  // its order: what a message about a missing entry tells a user.
  std::string config_origin;
  std::vector<std::string> gateway_names;
};

// The values taken when the module was last loaded. Any thread.
std::shared_ptr<const ModuleValues> module_values();

// Loads the module again: takes a fresh copy of the configuration. The
// library does this once when it is loaded; a program or test that changes
// the configuration afterwards calls it to make the change reach new
// gateways. Any thread.
void load_module();

}  // namespace quayside
