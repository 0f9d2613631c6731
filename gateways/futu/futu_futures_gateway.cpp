// SPDX-License-Identifier: Apache-2.0
#include "quayside/futu_futures_gateway.h"

#include <utility>

#include "quayside/module.h"

namespace quayside {

namespace {

// Gives the shared FutuGateway base what futures trading needs: the Futufutures entry, a futures
// trade context and plain default fees. The base keeps the state, and its open_connections does
// the connecting.
std::unique_ptr<futu::OpenTradeContextBase> open_future_trade(
    futu::ConnectArgs args) {
  return std::make_unique<futu::OpenFutureTradeContext>(std::move(args));
}

}  // namespace

FutuFuturesGateway::FutuFuturesGateway(std::vector<mt::SecurityPtr> securities,
                                       std::string gateway_name,
                                       mt::GatewayOptions options)
    : FutuGateway(std::move(securities), std::move(gateway_name), options,
                  /*pass_settings=*/false, std::make_shared<mt::BaseFees>(),
                  PushRules::EQUITY) {
  // Called from this body so that the virtual name() in the printed lines already answers for this
  // class.
  open_connections("Futufutures", module_values()->FUTUFUTURES,
                   open_future_trade);
}

}  // namespace quayside
