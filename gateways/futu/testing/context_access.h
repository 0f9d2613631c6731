// SPDX-License-Identifier: Apache-2.0
//
// The broker contexts a gateway keeps to itself, for the benchmarks that
// time the gateway's own handlers on their receiving thread and for tests
// that check which kind of context a variant opened. Not for users: a
// handler set here takes the gateway's pushes away from it.
#pragma once

#include "quayside/futu_gateway.h"

namespace quayside {

struct ContextAccess {
  static futu::OpenQuoteContext& quote(FutuGateway& gateway) {
    return *gateway.quote_ctx_;
  }
  static futu::OpenTradeContextBase& trade(FutuGateway& gateway) {
    return *gateway.trd_ctx_;
  }
};

}  // namespace quayside
