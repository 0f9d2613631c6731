// SPDX-License-Identifier: Apache-2.0
#include "quayside/plugin.h"

#include <memory>
#include <string>
#include <utility>

#include "merrow_trader/errors.h"
#include "quayside/futu_crypto_gateway.h"
#include "quayside/futu_futures_gateway.h"
#include "quayside/futu_gateway.h"

namespace quayside {
namespace {

// Offers three gateway classes to the framework through one exported function. That function
// returns a constant table holding the class names and a create function, which builds the gateway
// whose name it is given or throws a KeyError listing the names on offer. The name list ends with
// a null pointer, and code that walks it stops there.
constexpr const char* kClassNames[] = {"FutuGateway", "FutuFuturesGateway",
                                       "FutuCryptoGateway", nullptr};

// "FutuGateway, FutuFuturesGateway and FutuCryptoGateway".
std::string offered_classes() {
  std::string text;
  for (const char* const* name = kClassNames; *name; ++name) {
    // Looks one entry ahead: the second name has a follower and gets a comma, while the third sees
    // the closing null and gets "and".
    if (name != kClassNames) text += name[1] ? ", " : " and ";
    text += *name;
  }
  return text;
}

// Names must match exactly. A new class needs both a branch here and an entry in kClassNames, as
// neither is derived from the other.
std::unique_ptr<mt::BaseGateway> create(std::string_view class_name,
                                        std::vector<mt::SecurityPtr> s,
                                        std::string name,
                                        mt::GatewayOptions options) {
  if (class_name == "FutuGateway") {
    return std::make_unique<FutuGateway>(std::move(s), std::move(name),
                                         std::move(options));
  }
  if (class_name == "FutuFuturesGateway") {
    return std::make_unique<FutuFuturesGateway>(
        std::move(s), std::move(name), std::move(options));
  }
  if (class_name == "FutuCryptoGateway") {
    return std::make_unique<FutuCryptoGateway>(
        std::move(s), std::move(name), std::move(options));
  }
  throw mt::KeyError("'" + std::string(class_name) +
                     "' is not a gateway class of quayside; it offers " +
                     offered_classes());
}

constexpr mt::GatewayPlugin kPlugin{
    .abi_version = mt::kGatewayPluginAbi,
    .module_name = "quayside",
    .class_names = kClassNames,
    .create = &create,
};

}  // namespace
}  // namespace quayside

extern "C" const merrow_trader::GatewayPlugin* merrow_trader_gateway_plugin() {
  return &quayside::kPlugin;
}
