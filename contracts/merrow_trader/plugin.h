// SPDX-License-Identifier: Apache-2.0
// How the framework loads a gateway module at run time: the module's shared
// library exports one C symbol, merrow_trader_gateway_plugin, returning a
// description with a factory for its gateway classes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "merrow_trader/base_gateway.h"

namespace merrow_trader {

inline constexpr int kGatewayPluginAbi = 1;
inline constexpr const char* kGatewayPluginSymbol =
    "merrow_trader_gateway_plugin";

struct GatewayPlugin {
  int abi_version;
  // The module's name, such as "quayside".
  const char* module_name;
  // The gateway class names the factory knows, ending with nullptr.
  const char* const* class_names;
  // Constructs the gateway class named `class_name`; throws KeyError for a
  // name the module does not know, and whatever the constructor throws.
  std::unique_ptr<BaseGateway> (*create)(std::string_view class_name,
                                         std::vector<SecurityPtr> securities,
                                         std::string gateway_name,
                                         GatewayOptions options);
};

extern "C" {
using GatewayPluginEntry = const GatewayPlugin* (*)();
}

// A loaded gateway module; unloads it when destroyed, so every gateway it
// created must be destroyed first.
class GatewayModule {
 public:
  // Opens the shared library at `path` and finds its entry point. Throws
  // RuntimeError with the loader's message when either fails or the ABI
  // differs.
  explicit GatewayModule(const std::string& path);
  ~GatewayModule();
  GatewayModule(GatewayModule&&) noexcept;
  GatewayModule& operator=(GatewayModule&&) noexcept;

  // The module's description. Not on a moved-from module.
  const GatewayPlugin& plugin() const { return *plugin_; }
  // Forwards to the module's factory. Throws RuntimeError on a moved-from
  // module. Caller's thread.
  std::unique_ptr<BaseGateway> create(std::string_view class_name,
                                      std::vector<SecurityPtr> securities,
                                      std::string gateway_name,
                                      GatewayOptions options = {}) const;

 private:
  void* handle_ = nullptr;
  const GatewayPlugin* plugin_ = nullptr;
};

}  // namespace merrow_trader
