// SPDX-License-Identifier: Apache-2.0
// The gateway's four push handlers. Each parses a push through its SDK base
// and forwards accepted content to the gateway; a push with a failing result
// code is answered with RET_ERROR and dropped. Errors of the gateway's
// processing are not caught here (the SDK reports them). Receiving threads.
//
// The library's own: the gateway registers them on its contexts
// (connect_quote, connect_trade), and nothing outside it needs to; a user's
// code hears pushes through a PushListener (quayside/push_listener.h).
#pragma once

#include <string_view>
#include <utility>

#include "futu/handlers.h"
#include "futu/ret.h"
#include "quayside/futu_gateway.h"

namespace quayside {

// The handler that parses a push through `Base` and hands accepted content
// to `Process` of its gateway.
template <class Base, class Content,
          void (FutuGateway::*Process)(const Content&)>
class PushHandler : public Base {
 public:
  explicit PushHandler(FutuGateway& gateway) : gateway(gateway) {}
  std::pair<futu::RetCode, Content> on_recv_rsp(
      std::string_view rsp_str) override {
    std::pair<futu::RetCode, Content> parsed = Base::on_recv_rsp(rsp_str);
    if (parsed.first != futu::RET_OK) {
      return {futu::RET_ERROR, std::move(parsed.second)};
    }
    (gateway.*Process)(parsed.second);
    return {futu::RET_OK, std::move(parsed.second)};
  }
  FutuGateway& gateway;
};

using QuoteHandler = PushHandler<futu::StockQuoteHandlerBase, futu::Table,
                                 &FutuGateway::process_quote>;
using OrderBookHandler =
    PushHandler<futu::OrderBookHandlerBase, futu::OrderBookContent,
                &FutuGateway::process_orderbook>;
using TradeOrderHandler = PushHandler<futu::TradeOrderHandlerBase, futu::Table,
                                      &FutuGateway::process_order>;
using TradeDealHandler = PushHandler<futu::TradeDealHandlerBase, futu::Table,
                                     &FutuGateway::process_deal>;

}  // namespace quayside
