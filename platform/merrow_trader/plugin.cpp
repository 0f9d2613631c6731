// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/plugin.h"

#include <dlfcn.h>

#include <utility>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

// Loads a gateway module as a shared library, checks the description its entry point returns, and
// creates gateways through the factory named there. The constructor opens the library under a
// guard, has find_plugin check it, and then takes over the handle, which the destructor closes.
// The code of the gateways lives in the library, so they must be destroyed before the module that
// made them. A moved-from module has neither handle nor description, and its create() throws.
std::string loader_message() {
  const char* message = dlerror();
  return message ? message : "unknown loader error";
}

// Owns a handle while the module is checked; released once it is accepted.
struct HandleGuard {
  void* handle;
  ~HandleGuard() {
    // Closes the library when find_plugin throws; ~GatewayModule doesn't run for an object whose
    // constructor failed.
    if (handle) dlclose(handle);
  }
};

const GatewayPlugin& find_plugin(void* handle, const std::string& path) {
  dlerror();  // clear any earlier message
  void* symbol = dlsym(handle, kGatewayPluginSymbol);
  if (!symbol) {
    throw RuntimeError("Gateway module '" + path + "' has no entry point: " +
                       loader_message());
  }
  const auto entry = reinterpret_cast<GatewayPluginEntry>(symbol);
  const GatewayPlugin* plugin = entry();
  if (!plugin) {
    throw RuntimeError("Gateway module '" + path + "' gave no description");
  }
  // Checked before any other field is used, since a module with another ABI version may lay out
  // the rest differently.
  if (plugin->abi_version != kGatewayPluginAbi) {
    throw RuntimeError("Gateway module '" + path + "' has ABI version " +
                       std::to_string(plugin->abi_version) + ", expected " +
                       std::to_string(kGatewayPluginAbi));
  }
  return *plugin;
}

}  // namespace

GatewayModule::GatewayModule(const std::string& path) {
  // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps the
  // module's symbols out of the lookup for libraries loaded afterwards, so modules can all export
  // the same entry point name.
  HandleGuard guard{dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)};
  if (!guard.handle) {
    throw RuntimeError("Unable to load gateway module: " + loader_message());
  }
  plugin_ = &find_plugin(guard.handle, path);
  // Comes after the check: emptying the guard earlier would leak the library on a throw.
  handle_ = std::exchange(guard.handle, nullptr);
}

GatewayModule::~GatewayModule() {
  if (handle_) dlclose(handle_);
}

GatewayModule::GatewayModule(GatewayModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      plugin_(std::exchange(other.plugin_, nullptr)) {}

GatewayModule& GatewayModule::operator=(GatewayModule&& other) noexcept {
  if (this != &other) {
    // Unloads the current library first, so gateways made from it must be gone before the
    // assignment.
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    plugin_ = std::exchange(other.plugin_, nullptr);
  }
  return *this;
}

std::unique_ptr<BaseGateway> GatewayModule::create(
    std::string_view class_name, std::vector<SecurityPtr> securities,
    std::string gateway_name, GatewayOptions options) const {
  if (!plugin_) throw RuntimeError("Gateway module was moved from");
  return plugin_->create(class_name, std::move(securities),
                         std::move(gateway_name), std::move(options));
}

}  // namespace merrow_trader
