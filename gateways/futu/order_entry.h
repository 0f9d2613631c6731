// SPDX-License-Identifier: Apache-2.0
// What FutuGateway's and FutuCryptoGateway's place_order share.
#pragma once

#include <string_view>

#include "futu/enums.h"
#include "merrow_trader/order.h"

namespace quayside {

struct PriceAndType {
  double price;
  futu::OrderType order_type;
};

// A market order is sent at 0.01 as OrderType.MARKET, a limit order at its
// own price as OrderType.NORMAL. Throws ValueError "Order type <type> is not
// supported in <gateway_class>." for any other order type. Pure.
PriceAndType price_and_type(const merrow_trader::Order& order,
                            std::string_view gateway_class);

}  // namespace quayside
