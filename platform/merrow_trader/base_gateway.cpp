// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/base_gateway.h"

namespace merrow_trader {

// Takes its arguments by value and moves them into the members, so a caller that passes
// temporaries pays for no copy.
BaseGateway::BaseGateway(std::vector<SecurityPtr> securities,
                         std::string gateway_name, NamedSettings settings)
    : securities_(std::move(securities)),
      gateway_name_(std::move(gateway_name)),
      settings_(std::move(settings)) {}

BaseGateway::~BaseGateway() = default;

}  // namespace merrow_trader
