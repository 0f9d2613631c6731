// SPDX-License-Identifier: Apache-2.0
// The module's copy of the configuration. It is taken when the library is
// loaded, so that later changes to the configuration do not reach gateways
// constructed afterwards, and again on every explicit load_module().
#include "quayside/module.h"

#include <exception>
#include <mutex>
#include <utility>

namespace quayside {

namespace mt = merrow_trader;

namespace {

struct Loaded {
  std::shared_ptr<const ModuleValues> values;
  // Why the copy taken when the library was loaded failed (an unreadable
  // configuration file); raised to the first reader instead of ending the
  // program inside the loader.
  std::exception_ptr failure;
};

std::mutex loaded_mu;
Loaded loaded;  // guarded by loaded_mu

std::shared_ptr<const ModuleValues> take_values() {
  mt::ConfigValues config = mt::config::snapshot();
  auto values = std::make_shared<ModuleValues>();
  values->FUTU = config.gateway("Futu");
  values->FUTUFUTURES = config.gateway("Futufutures");
  values->FUTUCRYPTO = config.gateway("Futucrypto");
  values->TIME_STEP = config.TIME_STEP;
  values->DATA_PATH = std::move(config.DATA_PATH);
  values->config_origin = std::move(config.origin);
  for (const auto& [name, entry] : config.GATEWAYS) {
    values->gateway_names.push_back(name);
  }
  return values;
}

void store(Loaded next) {
  std::lock_guard lock(loaded_mu);
  loaded = std::move(next);
}

// Runs when the shared library is loaded.
const bool loaded_with_library = [] {
  try {
    store({take_values(), nullptr});
  } catch (...) {
    store({nullptr, std::current_exception()});
  }
  return true;
}();

}  // namespace

std::shared_ptr<const ModuleValues> module_values() {
  std::lock_guard lock(loaded_mu);
  if (loaded.failure) std::rethrow_exception(loaded.failure);
  return loaded.values;
}

void load_module() { store({take_values(), nullptr}); }

}  // namespace quayside
