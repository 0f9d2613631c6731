// SPDX-License-Identifier: Apache-2.0
// FutuFuturesGateway: the gateway for a Futu futures account. It reads the
// "Futufutures" entry for both contexts and trades through the futures trade
// context; everything else is FutuGateway's.
#pragma once

#include "quayside/futu_gateway.h"

namespace quayside {

class FutuFuturesGateway : public FutuGateway {
 public:
  static constexpr std::string_view DESCRIPTION = "Futu futures gateway";
  static constexpr std::string_view NAME = "FUTUFUTURES";
  static constexpr double SHORT_INTEREST_RATE = 0.0;

  // Caller's thread. Named settings are not passed on to the framework base
  // (a `trading_sessions` setting is still stored).
  FutuFuturesGateway(std::vector<mt::SecurityPtr> securities,
                     std::string gateway_name,
                     mt::GatewayOptions options = {});

  std::string_view name() const override { return NAME; }
  double short_interest_rate() const override { return SHORT_INTEREST_RATE; }
};

}  // namespace quayside
