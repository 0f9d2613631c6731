// SPDX-License-Identifier: Apache-2.0
//
// Must not compile: the gateway hands out its contexts' requests only, so
// no code outside it, a derived class included, can register a handler
// that takes the gateway's pushes away. The test
// quayside.Extension.ContextHandlersStayTheGateways compiles this file and
// expects the compiler to refuse the call.
#include "quayside/futu_gateway.h"

class TakingGateway : public quayside::FutuGateway {
 public:
  using FutuGateway::FutuGateway;
  void take_quotes(std::shared_ptr<futu::PushHandler> handler) {
    quote_ctx().set_handler(std::move(handler));
  }
};
